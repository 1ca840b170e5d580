// LZMA decoder of the boot stage: one pass, all in memory, output written
// straight to its final place (no dictionary buffer: matches copy from the
// output already written).
//
// The same source builds freestanding for the boot stage and natively for the
// host (tests, fuzzing, the stand-in kernel's tools), so it uses nothing but
// fixed-width integers.
#pragma once

#include <stdint.h>

// Largest properties byte: pb 4, lp 4, lc 8 is 4 * 45 + 4 * 9 + 8 = 224.
constexpr uint32_t kBootLzmaPropsLimit = 225;
// Probability words before the literal coders, and the size of one coder.
constexpr uint32_t kBootLzmaBaseProbs = 1846;
constexpr uint32_t kBootLzmaLiteralProbs = 0x300;
constexpr uint32_t kBootLzmaHeaderSize = 13;

// The decoder's properties and its workspace, in the order the boot stage
// keeps them in its zero-initialised data.
struct boot_lzma_props {
  uint32_t lc;      // literal context bits, 0..8
  uint32_t lp;      // literal position bits, 0..4
  uint32_t pb;      // position bits, 0..4
  uint32_t* probs;  // boot_lzma_probs_count() words
};

enum boot_lzma_status : int {
  BOOT_LZMA_OK = 0,
  BOOT_LZMA_DATA_ERROR = 1,
};

// Splits a properties byte by repeated subtraction; false (props untouched)
// for a byte of 225 or more.
bool boot_lzma_split_props(uint32_t byte, boot_lzma_props* props);

// Words of probability workspace for the given lc and lp.
constexpr uint32_t boot_lzma_probs_count(uint32_t lc, uint32_t lp) {
  return kBootLzmaBaseProbs + (kBootLzmaLiteralProbs << (lc + lp));
}

// Sets every probability of the workspace to one half (1024 of 2048).
void boot_lzma_reset_probs(const boot_lzma_props* props);

// Decodes the range-coded data [in, in_end) (the stream after its 13-byte
// header) to out[0, out_size). Decoding stops at out_size or at an end marker;
// *out_len (if not null) receives the bytes written. Returns
// BOOT_LZMA_DATA_ERROR when the input runs out, a match reaches back before
// out[0], or the range coder still owes a byte at the input's end. Never
// reads outside [in, in_end) or writes outside [out, out + out_size).
// The workspace must have been reset.
extern "C" int boot_lzma_decode(const boot_lzma_props* props, const uint8_t* in,
                     const uint8_t* in_end, uint8_t* out, uint32_t out_size,
                     uint32_t* out_len);
