// Reads /chosen/bootargs out of a flattened device tree, walking the
// structure block directly: the test kernel has no library to lean on.
#pragma once

#include <stdint.h>

constexpr uint32_t kFdtMagic = 0xd00dfeed;
constexpr uint32_t kFdtHeaderSize = 40;

// The tree's total size field (big-endian), 0 if `fdt` has no tree magic.
uint32_t fdt_total_size(const uint8_t* fdt);

// /chosen/bootargs of the tree at `fdt`, which may span at most `limit`
// bytes. Returns the NUL-terminated value inside the tree, or null when the
// tree is malformed, has no /chosen, no bootargs, or a value without its NUL.
const char* fdt_chosen_bootargs(const uint8_t* fdt, uint32_t limit);
