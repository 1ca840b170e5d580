// LZMA decoding: range decoder, bit trees, literal and match coders, and the
// symbol loop. Written for a single call over a whole stream in memory.
//
// Performance notes (kept because they were measured against liblzma on an
// 11 MB kernel-like payload, bench/lzma):
// - The range decoder lives in locals of one function (a struct that never
//   escapes), so range, code and the input pointer stay in registers.
// - Running out of input does not unwind from inside a bit decode: the
//   decoder feeds zero bytes, raises a flag and the symbol loop checks it once
//   per symbol. No byte beyond the input end is read, output writes stay
//   inside the output area, and the result is the data error either way.
// - Probabilities are 32-bit words: a load/store without zero-extension on the
//   boot stage's processor, at twice the cache footprint of 16-bit ones.

#include "lzma_decode.h"

// The host build inlines the coder into the symbol loop for speed; the boot
// stage, built for size, leaves the choice to the compiler (one out-of-line
// bit decoder instead of dozens of copies) and keeps the reverse bit tree,
// used by the rarer long distances only, out of line. Tried for size as well
// and dropped: distance() and direct() out of line, a single translation
// unit for the whole boot stage (each a few bytes larger or no gain).
#if defined(BOOT_HOST)
#define BOOT_LZMA_HOT __attribute__((always_inline))
#define BOOT_LZMA_RARE __attribute__((always_inline))
#else
#define BOOT_LZMA_HOT
#define BOOT_LZMA_RARE __attribute__((noinline))
#endif

namespace {

// Range coder: 32-bit range renormalised below 2^24, 11-bit probabilities
// adapted by 1/32 of the distance to the bound.
constexpr uint32_t kTopValue = 1u << 24;
constexpr uint32_t kProbBits = 11;
constexpr uint32_t kProbOne = 1u << kProbBits;  // probabilities are in (0, kProbOne)
constexpr uint32_t kProbInit = kProbOne / 2;
constexpr uint32_t kMoveBits = 5;

// State machine: 0..6 after a literal, 7..11 after a match or repeat.
constexpr uint32_t kStates = 12;
constexpr uint32_t kLiteralStates = 7;
constexpr uint32_t kPosStatesMax = 1u << 4;  // pb <= 4

// Lengths: 2..9 low coder (3 bits), 10..17 mid (3 bits), 18..273 high (8 bits).
constexpr uint32_t kMatchMinLen = 2;
constexpr uint32_t kLenLowBits = 3;
constexpr uint32_t kLenHighBits = 8;
constexpr uint32_t kLenLowSymbols = 1u << kLenLowBits;
constexpr uint32_t kLenChoice = 0;
constexpr uint32_t kLenChoice2 = 1;
constexpr uint32_t kLenLow = 2;
constexpr uint32_t kLenMid = kLenLow + (kPosStatesMax << kLenLowBits);
constexpr uint32_t kLenHigh = kLenMid + (kPosStatesMax << kLenLowBits);
constexpr uint32_t kLenProbs = kLenHigh + (1u << kLenHighBits);  // 514
static_assert(kLenProbs == 514);

// Distances: a 6-bit slot per length state (lengths 2, 3, 4, 5+); slots 4..13
// have their low bits in reverse bit trees (the special positions), slots 14+
// take direct bits and then 4 align bits.
constexpr uint32_t kLenStates = 4;
constexpr uint32_t kPosSlotBits = 6;
constexpr uint32_t kStartPosModel = 4;
constexpr uint32_t kEndPosModel = 14;
constexpr uint32_t kFullDistances = 1u << (kEndPosModel / 2);  // 128
constexpr uint32_t kAlignBits = 4;
constexpr uint32_t kEndMarker = 0xFFFFFFFFu;

// Workspace groups, one after the other.
constexpr uint32_t kIsMatch = 0;
constexpr uint32_t kIsRep = kIsMatch + (kStates << 4);
constexpr uint32_t kIsRepG0 = kIsRep + kStates;
constexpr uint32_t kIsRepG1 = kIsRepG0 + kStates;
constexpr uint32_t kIsRepG2 = kIsRepG1 + kStates;
constexpr uint32_t kIsRep0Long = kIsRepG2 + kStates;
constexpr uint32_t kPosSlot = kIsRep0Long + (kStates << 4);
constexpr uint32_t kSpecPos = kPosSlot + (kLenStates << kPosSlotBits);
constexpr uint32_t kAlign = kSpecPos + kFullDistances - kEndPosModel;
constexpr uint32_t kLenMatch = kAlign + (1u << kAlignBits);
constexpr uint32_t kLenRep = kLenMatch + kLenProbs;
constexpr uint32_t kLiteral = kLenRep + kLenProbs;
static_assert(kPosSlot == 432 && kSpecPos == 688 && kAlign == 802 &&
              kLenMatch == 818 && kLenRep == 1332 && kLiteral == 1846);
static_assert(kLiteral == kBootLzmaBaseProbs);

inline uint32_t state_after_literal(uint32_t s) { return s < 4 ? 0 : (s < 10 ? s - 3 : s - 6); }
inline uint32_t state_after_match(uint32_t s) { return s < kLiteralStates ? 7 : 10; }
inline uint32_t state_after_rep(uint32_t s) { return s < kLiteralStates ? 8 : 11; }
inline uint32_t state_after_short_rep(uint32_t s) { return s < kLiteralStates ? 9 : 11; }

// ---- range decoder ----------------------------------------------------------

struct RangeDecoder {
  const uint8_t* in;      // next input byte; in <= end
  const uint8_t* end;     // input end
  uint32_t range;         // >= kTopValue after normalize()
  uint32_t code;          // < range for a well-formed stream
  bool exhausted;         // a byte was needed at the input end

  BOOT_LZMA_HOT void take_byte() {
    uint32_t b = 0;
    if (in != end) [[likely]]
      b = *in++;
    else
      exhausted = true;
    code = (code << 8) | b;
  }

  BOOT_LZMA_HOT void normalize() {
    if (range < kTopValue) {
      range <<= 8;
      take_byte();
    }
  }

  BOOT_LZMA_HOT uint32_t bit(uint32_t* p) {
    normalize();
    uint32_t prob = *p;
    uint32_t bound = (range >> kProbBits) * prob;
    if (code < bound) {
      range = bound;
      *p = prob + ((kProbOne - prob) >> kMoveBits);
      return 0;
    }
    range -= bound;
    code -= bound;
    *p = prob - (prob >> kMoveBits);
    return 1;
  }

  // Bits with probability one half, most significant first.
  BOOT_LZMA_HOT uint32_t direct(uint32_t count, uint32_t value) {
    do {
      normalize();
      range >>= 1;
      uint32_t one = code >= range;
      code -= range & (0u - one);
      value = (value << 1) | one;
    } while (--count);
    return value;
  }

  // Bit tree of `bits` levels, most significant bit first.
  BOOT_LZMA_HOT uint32_t tree(uint32_t* probs, uint32_t bits) {
    uint32_t m = 1;
    for (uint32_t i = 0; i < bits; i++)
      m = (m << 1) | bit(probs + m);
    return m - (1u << bits);
  }

  // Bit tree read least significant bit first.
  BOOT_LZMA_RARE uint32_t reverse_tree(uint32_t* probs, uint32_t bits) {
    uint32_t m = 1, value = 0;
    for (uint32_t i = 0; i < bits; i++) {
      uint32_t b = bit(probs + m);
      m = (m << 1) | b;
      value |= b << i;
    }
    return value;
  }

  BOOT_LZMA_HOT uint32_t length(uint32_t* probs, uint32_t pos_state) {
    if (!bit(probs + kLenChoice))
      return kMatchMinLen + tree(probs + kLenLow + (pos_state << kLenLowBits), kLenLowBits);
    if (!bit(probs + kLenChoice2))
      return kMatchMinLen + kLenLowSymbols +
             tree(probs + kLenMid + (pos_state << kLenLowBits), kLenLowBits);
    return kMatchMinLen + 2 * kLenLowSymbols + tree(probs + kLenHigh, kLenHighBits);
  }

  // Distance minus one of a new match of length `len`.
  BOOT_LZMA_HOT uint32_t distance(uint32_t* probs, uint32_t len) {
    uint32_t len_state = len - kMatchMinLen;
    if (len_state > kLenStates - 1)
      len_state = kLenStates - 1;
    uint32_t slot = tree(probs + kPosSlot + (len_state << kPosSlotBits), kPosSlotBits);
    if (slot < kStartPosModel)
      return slot;
    uint32_t direct_bits = (slot >> 1) - 1;
    uint32_t dist = (2 | (slot & 1)) << direct_bits;
    if (slot < kEndPosModel)
      return dist + reverse_tree(probs + kSpecPos + dist - slot - 1, direct_bits);
    dist = direct(direct_bits - kAlignBits, 2 | (slot & 1)) << kAlignBits;
    return dist + reverse_tree(probs + kAlign, kAlignBits);
  }
};

}  // namespace

bool boot_lzma_split_props(uint32_t byte, boot_lzma_props* props) {
  if (byte >= kBootLzmaPropsLimit)
    return false;
  uint32_t pb = 0, lp = 0;
  while (byte >= 45) {
    byte -= 45;
    pb++;
  }
  while (byte >= 9) {
    byte -= 9;
    lp++;
  }
  props->lc = byte;
  props->lp = lp;
  props->pb = pb;
  return true;
}

void boot_lzma_reset_probs(const boot_lzma_props* props) {
  uint32_t* p = props->probs;
  uint32_t* end = p + boot_lzma_probs_count(props->lc, props->lp);
  while (p != end)
    *p++ = kProbInit;
}

int boot_lzma_decode(const boot_lzma_props* props, const uint8_t* in,
                     const uint8_t* in_end, uint8_t* out, uint32_t out_size,
                     uint32_t* out_len) {
  uint32_t* const probs = props->probs;
  const uint32_t lc = props->lc;
  const uint32_t lp_mask = (1u << props->lp) - 1;
  const uint32_t pb_mask = (1u << props->pb) - 1;

  RangeDecoder rc{in, in_end, 0xFFFFFFFFu, 0, false};
  // Five bytes: the first is shifted out again by the other four. A loop,
  // not five calls: the boot stage is built for size.
#pragma GCC unroll 1
  for (int i = 0; i < 5; i++)
    rc.take_byte();

  uint32_t pos = 0;    // bytes written; pos <= out_size
  uint32_t state = 0;  // 0..11
  uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;  // distances minus one
  int status = BOOT_LZMA_OK;

  while (pos < out_size && !rc.exhausted) {
    const uint32_t pos_state = pos & pb_mask;
    if (!rc.bit(probs + kIsMatch + (state << 4) + pos_state)) {
      // ---- literal ----
      const uint32_t prev = pos ? out[pos - 1] : 0;
      uint32_t* lit = probs + kLiteral +
                      kBootLzmaLiteralProbs * (((pos & lp_mask) << lc) + (prev >> (8 - lc)));
      uint32_t sym = 1;
      if (state >= kLiteralStates) {
        // After a match the byte at rep0 steers the coder until a bit differs.
        uint32_t match = out[pos - rep0 - 1];
        do {
          uint32_t match_bit = (match >> 7) & 1;
          match <<= 1;
          uint32_t b = rc.bit(lit + 0x100 + (match_bit << 8) + sym);
          sym = (sym << 1) | b;
          if (b != match_bit)
            break;
        } while (sym < 0x100);
      }
      while (sym < 0x100)
        sym = (sym << 1) | rc.bit(lit + sym);
      out[pos++] = static_cast<uint8_t>(sym);
      state = state_after_literal(state);
      continue;
    }

    uint32_t len;
    if (!rc.bit(probs + kIsRep + state)) {
      // ---- match with a new distance ----
      len = rc.length(probs + kLenMatch, pos_state);
      state = state_after_match(state);
      uint32_t dist = rc.distance(probs, len);
      if (dist == kEndMarker)
        break;
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = dist;
    } else {
      // ---- repeated match ----
      if (!rc.bit(probs + kIsRepG0 + state)) {
        if (!rc.bit(probs + kIsRep0Long + (state << 4) + pos_state)) {
          // One byte at rep0.
          if (rep0 >= pos) {
            status = BOOT_LZMA_DATA_ERROR;
            break;
          }
          state = state_after_short_rep(state);
          out[pos] = out[pos - rep0 - 1];
          pos++;
          continue;
        }
      } else {
        uint32_t dist;
        if (!rc.bit(probs + kIsRepG1 + state)) {
          dist = rep1;
        } else {
          if (!rc.bit(probs + kIsRepG2 + state)) {
            dist = rep2;
          } else {
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = dist;
      }
      len = rc.length(probs + kLenRep, pos_state);
      state = state_after_rep(state);
    }

    // ---- copy from the output already written ----
    if (rep0 >= pos) {
      status = BOOT_LZMA_DATA_ERROR;
      break;
    }
    uint32_t left = out_size - pos;
    if (len > left)
      len = left;
    const uint8_t* src = out + pos - rep0 - 1;
    uint8_t* dst = out + pos;
    pos += len;
    // Byte by byte: the source may overlap what this copy writes (rep0 < len).
    do
      *dst++ = *src++;
    while (--len);
  }

  if (rc.exhausted || (rc.range < kTopValue && rc.in == rc.end))
    status = BOOT_LZMA_DATA_ERROR;
  if (out_len)
    *out_len = pos;
  return status;
}
