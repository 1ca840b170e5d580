// The two LZMA-alone streams of the image.
//
// Both use lc 1, lp 2, pb 2 (properties byte 0x6d). They differ in how the
// end is marked: the root file system archive gives no size and ends with the
// end marker (the kernel's unpacker expects that form); the kernel stream
// carries its exact size and no end marker, because the boot stage stops at
// the size it read from the header and rejects the "unknown size" value.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace vamo::image {

using Bytes = std::vector<uint8_t>;

struct StreamSettings {
  uint32_t dict_size;
  uint32_t preset;  // liblzma preset for the match finder and effort (0..9)
};

inline constexpr uint32_t kLc = 1, kLp = 2, kPb = 2;
inline constexpr uint8_t kPropertiesByte = (kPb * 5 + kLp) * 9 + kLc;  // 0x6d
inline constexpr uint32_t kArchiveDictSize = 1u << 20;
inline constexpr uint32_t kPayloadDictSize = 2u << 20;
inline constexpr size_t kAloneHeaderSize = 13;
inline constexpr uint64_t kUnknownSize = UINT64_MAX;

struct LzmaError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Size not given, end marker written (liblzma's .lzma encoder).
Bytes encode_with_end_marker(std::span<const uint8_t> data, StreamSettings s);

// Exact size in the header, no end marker, nothing after the range coder's
// flush. The result is decoded again and compared before it is returned.
Bytes encode_exact_size(std::span<const uint8_t> data, StreamSettings s);

// Decodes an LZMA-alone stream that must use every one of its bytes.
Bytes decode_alone(std::span<const uint8_t> stream);

}  // namespace vamo::image
