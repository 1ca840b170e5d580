// Host helper: a whole LZMA-alone stream decoded by the boot stage's rules
// (properties below 225, size from the header's low 32 bits, 1 to the output
// area's capacity, everything else as boot_lzma_decode).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lzma_decode.h"

enum boot_lzma_alone_status : int {
  BOOT_LZMA_ALONE_OK = BOOT_LZMA_OK,
  BOOT_LZMA_ALONE_DATA_ERROR = BOOT_LZMA_DATA_ERROR,
  BOOT_LZMA_ALONE_BAD_PROPS = 2,  // properties byte of 225 or more
};

struct boot_lzma_alone_result {
  int status;
  uint32_t size;     // the header's size, low 32 bits
  uint32_t written;  // bytes written to the output area
};

// A stream shorter than its header is a data error. The workspace is
// allocated for the call.
boot_lzma_alone_result boot_lzma_alone_decode(const uint8_t* stream, size_t len,
                                              uint8_t* out, uint32_t capacity);
