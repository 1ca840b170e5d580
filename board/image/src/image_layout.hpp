// Addresses and limits that the boot monitor, the boot stage and the kernel
// agree on. Everything the composer checks is derived from these.
#pragma once

#include <cstdint>

namespace vamo::image {

// The boot monitor loads the one segment here and jumps to its first byte;
// the kernel is decompressed to the same place and entered there too.
inline constexpr uint32_t kLoadAddress = 0x80001000;

// The boot stage runs from here once it has moved itself (linked address).
inline constexpr uint32_t kBootLinkAddress = 0x82000000;

// The decoded kernel must end at or below the boot stage's link address, and
// the boot stage refuses a size of 0: 1 .. 0x1fff000 bytes.
inline constexpr uint32_t kMaxPayloadSize = kBootLinkAddress - kLoadAddress;

// The boot stage copies itself up to the start of its zero-initialised data,
// which lies this far past the boot image's end rounded up to a cache line.
inline constexpr uint32_t kBootCacheLine = 32;
inline constexpr uint32_t kBootReserve = 0x80000;

// Where the platform kernel's zero-initialised data begins; an appended tree
// must end at or below it, since the kernel clears that region at entry.
inline constexpr uint32_t kPlatformKernelBssStart = 0x80bc0000;

// Flattened device tree header (all fields big-endian).
inline constexpr uint32_t kFdtMagic = 0xd00dfeed;
inline constexpr uint32_t kFdtHeaderSize = 40;

}  // namespace vamo::image
