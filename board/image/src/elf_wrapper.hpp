// The program file: a 32-bit little-endian MIPS ELF executable whose one
// loadable segment and whose `.text` section are the boot image.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vamo::image {

// Where the segment's bytes start in the file (one page in, as the boot
// monitor's loader expects page-aligned segments).
inline constexpr uint32_t kTextFileOffset = 0x1000;

std::vector<uint8_t> wrap_boot_image(std::span<const uint8_t> boot_image);

}  // namespace vamo::image
