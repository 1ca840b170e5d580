// Factory data block of the hard_config partition: where the three fields
// this board publishes live, and the address arithmetic that the platform
// uses to give the LAN and WAN interfaces their addresses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace board_info {

// Only the first 4096 bytes of the partition are ever looked at.
inline constexpr std::size_t block_size = 4096;

inline constexpr std::size_t mac_offset = 0x10;
inline constexpr std::size_t mac_size = 6;
// The serial number runs up to where the board version starts (56 bytes).
inline constexpr std::size_t serial_offset = 0x5c;
inline constexpr std::size_t version_offset = 0x94;

using Block = std::array<std::uint8_t, block_size>;
using Mac = std::array<std::uint8_t, mac_size>;

// The first block of the partition and how much of it the partition gave:
// nothing when it is missing, less than the block when it is short. Bytes
// never read are zero, and no field is taken from them.
struct Partition {
	std::unique_ptr<Block> block;
	std::size_t length = 0;
};
Partition read_partition(const char *path);

// Upper-case hexadecimal, two digits per byte, high digit first.
std::string bytes_to_hex(const std::uint8_t *bytes, std::size_t count);

// Writes the text as it is (no terminator, nothing added). A file that cannot
// be opened is left as it was; the caller has nobody to tell.
void write_text_file(const char *path, const char *text);

// A text field: from begin up to the first NUL or up to end. Empty when
// the text's end (its NUL, or end) lies beyond what was read: its length is
// then unknown.
std::string text_field(const Partition &data, std::size_t begin, std::size_t end);

// The base address; none when its six bytes were not all read.
std::optional<Mac> base_mac(const Partition &data);
// Base address plus 1 on its last byte, modulo 256.
Mac mac_lan(const Mac &base);
// LAN address plus 1 on its last three bytes as one 24-bit number; the
// first three bytes (the maker's prefix) never change.
Mac mac_wan(const Mac &lan);

} // namespace board_info
