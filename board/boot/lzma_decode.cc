// LZMA decoding: range decoder, bit trees, literal and match coders, and the
// symbol loop. Written for a single call over a whole stream in memory.
//
// The boot stage's symbol loop is lzma_decode_mips.S (its notes have the
// measurements); this file gives it the properties split and the workspace
// reset, and is the same decoder for the host (tests, fuzzing, the stand-in
// kernel's tools), which tests/lzma_board_test holds the assembly to, stream
// for stream.
// - The whole coder is inlined into the symbol loop: the coder is a local
//   struct that never escapes, so its state stays in registers.
// - One loop decodes every bit tree, literals after a match included: the
//   match byte steers the probability index through an offset that drops to
//   0 at the first bit that differs from it (0 from the start in a plain
//   tree). A reverse tree is a plain tree's path read backwards.
// - Running out of input does not unwind from inside a bit decode: the
//   decoder feeds zero bytes, raises a flag and the symbol loop checks it once
//   per symbol. No byte beyond the input end is read, output writes stay
//   inside the output area, and the result is the data error either way.
// - Probabilities are 32-bit words: a load/store without zero-extension on the
//   boot stage's processor, at twice the cache footprint of 16-bit ones.

#include "lzma_decode.h"

#define BOOT_LZMA_INLINE __attribute__((always_inline))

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

#if defined(BOOT_HOST)
// ---- range decoder ----------------------------------------------------------

struct RangeDecoder {
  const uint8_t* rc_in;   // next input byte; rc_in <= rc_end
  const uint8_t* rc_end;  // input end
  uint32_t rc_range;      // >= kTopValue after normalize()
  uint32_t rc_code;       // < rc_range for a well-formed stream
  bool rc_exhausted;      // a byte was needed at the input end

  BOOT_LZMA_INLINE void start(const uint8_t* in, const uint8_t* end) {
    rc_in = in;
    rc_end = end;
    rc_range = 0xFFFFFFFFu;
    rc_code = 0;
    rc_exhausted = false;
    // Five bytes: the first is shifted out again by the other four.
    for (int i = 0; i < 5; i++)
      take_byte();
  }

  BOOT_LZMA_INLINE bool exhausted() { return rc_exhausted; }

  // Out of input, or the last symbol still owes the range coder a byte.
  BOOT_LZMA_INLINE bool failed() {
    return rc_exhausted || (rc_range < kTopValue && rc_in == rc_end);
  }

  BOOT_LZMA_INLINE void take_byte() {
    uint32_t b = 0;
    if (rc_in != rc_end) [[likely]]
      b = *rc_in++;
    else
      rc_exhausted = true;
    rc_code = (rc_code << 8) | b;
  }

  BOOT_LZMA_INLINE void normalize() {
    if (rc_range < kTopValue) {
      rc_range <<= 8;
      take_byte();
    }
  }

  BOOT_LZMA_INLINE uint32_t decode_bit(uint32_t* p) {
    normalize();
    uint32_t prob = *p;
    uint32_t bound = (rc_range >> kProbBits) * prob;
    if (rc_code < bound) {
      rc_range = bound;
      *p = prob + ((kProbOne - prob) >> kMoveBits);
      return 0;
    }
    rc_range -= bound;
    rc_code -= bound;
    *p = prob - (prob >> kMoveBits);
    return 1;
  }

  // ---- bits and trees ----

  BOOT_LZMA_INLINE uint32_t bit(uint32_t* p) { return decode_bit(p); }

  // Bit tree with `limit` leaves, most significant bit first: the path, with
  // its leading 1. With `offs` 0x100 it is a literal after a match, steered
  // by the bits of `match` (the byte at rep0) for as long as the decoded
  // bits agree with them: each probability index then carries 0x100 plus the
  // match bit shifted up, and `offs` drops to 0 at the first bit that
  // differs. With `offs` 0 it is a plain tree.
  BOOT_LZMA_INLINE uint32_t tree_path(uint32_t* probs, uint32_t limit, uint32_t match = 0,
                                    uint32_t offs = 0) {
    uint32_t m = 1;
    do {
      match <<= 1;
      const uint32_t match_bit = match & offs;
      const uint32_t b = decode_bit(probs + offs + match_bit + m);
      m = (m << 1) | b;
      offs &= b ? match_bit : ~match_bit;
    } while (m < limit);
    return m;
  }

  // Bits with probability one half, most significant first.
  BOOT_LZMA_INLINE uint32_t direct(uint32_t count, uint32_t value) {
    do {
      normalize();
      rc_range >>= 1;
      uint32_t one = rc_code >= rc_range;
      rc_code -= rc_range & (0u - one);
      value = (value << 1) | one;
    } while (--count);
    return value;
  }

  // ---- built on them ----

  BOOT_LZMA_INLINE uint32_t tree(uint32_t* probs, uint32_t bits) {
    return tree_path(probs, 1u << bits) - (1u << bits);
  }

  // Bit tree read least significant bit first: the same path, read from the
  // last bit decoded to the first.
  BOOT_LZMA_INLINE uint32_t reverse_tree(uint32_t* probs, uint32_t bits) {
    uint32_t path = tree_path(probs, 1u << bits), value = 0;
    for (; path > 1; path >>= 1)
      value = (value << 1) | (path & 1);
    return value;
  }

  // 2..9 from the low coder, 10..17 from the mid coder (both per position
  // state), 18..273 from the high coder; one tree call for the three.
  BOOT_LZMA_INLINE uint32_t length(uint32_t* probs, uint32_t pos_state) {
    uint32_t len = kMatchMinLen, bits = kLenLowBits;
    if (!bit(probs + kLenChoice)) {
      probs += kLenLow + (pos_state << kLenLowBits);
    } else if (!bit(probs + kLenChoice2)) {
      probs += kLenMid + (pos_state << kLenLowBits);
      len += kLenLowSymbols;
    } else {
      probs += kLenHigh;
      len += 2 * kLenLowSymbols;
      bits = kLenHighBits;
    }
    return len + tree(probs, bits);
  }

  // Distance minus one of a new match of length `len`.
  BOOT_LZMA_INLINE uint32_t distance(uint32_t* probs, uint32_t len) {
    uint32_t len_state = len - kMatchMinLen;
    if (len_state > kLenStates - 1)
      len_state = kLenStates - 1;
    uint32_t slot = tree(probs + kPosSlot + (len_state << kPosSlotBits), kPosSlotBits);
    if (slot < kStartPosModel)
      return slot;
    uint32_t bits = (slot >> 1) - 1;
    uint32_t dist = (2 | (slot & 1)) << bits;
    if (slot < kEndPosModel) {
      probs += kSpecPos + dist - slot - 1;
    } else {
      dist = direct(bits - kAlignBits, 2 | (slot & 1)) << kAlignBits;
      probs += kAlign;
      bits = kAlignBits;
    }
    return dist + reverse_tree(probs, bits);
  }
};

// `len` (1 or more) bytes to `dst` from `dist` + 1 bytes before it, one by
// one: the source may overlap what this copy writes (dist < len).
BOOT_LZMA_INLINE inline void copy_match(uint8_t* dst, uint32_t dist, uint32_t len) {
  const uint8_t* src = dst - dist - 1;
  do
    *dst++ = *src++;
  while (--len);
}


#endif  // BOOT_HOST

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

#if defined(BOOT_HOST)
int boot_lzma_decode(const boot_lzma_props* props, const uint8_t* in,
                     const uint8_t* in_end, uint8_t* out, uint32_t out_size,
                     uint32_t* out_len) {
  uint32_t* const probs = props->probs;
  const uint32_t lc = props->lc;
  const uint32_t lp_mask = (1u << props->lp) - 1;
  const uint32_t pb_mask = (1u << props->pb) - 1;

  RangeDecoder rc;
  rc.start(in, in_end);

  uint32_t pos = 0;    // bytes written; pos <= out_size
  uint32_t state = 0;  // 0..11
  uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;  // distances minus one
  int status = BOOT_LZMA_OK;

  while (pos < out_size && !rc.exhausted()) {
    const uint32_t pos_state = pos & pb_mask;
    if (!rc.bit(probs + kIsMatch + (state << 4) + pos_state)) {
      // ---- literal ----
      const uint32_t prev = pos ? out[pos - 1] : 0;
      uint32_t* lit = probs + kLiteral +
                      kBootLzmaLiteralProbs * (((pos & lp_mask) << lc) + (prev >> (8 - lc)));
      // After a match the byte at rep0 steers the coder until a bit differs.
      const uint32_t sym = state >= kLiteralStates
                               ? rc.tree_path(lit, 0x100, out[pos - rep0 - 1], 0x100)
                               : rc.tree_path(lit, 0x100);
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
      bool one_byte = false;  // a single byte at rep0, without a length
      if (!rc.bit(probs + kIsRepG0 + state)) {
        one_byte = !rc.bit(probs + kIsRep0Long + (state << 4) + pos_state);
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
      if (one_byte) {
        len = 1;
        state = state_after_short_rep(state);
      } else {
        len = rc.length(probs + kLenRep, pos_state);
        state = state_after_rep(state);
      }
    }

    // ---- copy from the output already written ----
    if (rep0 >= pos) {
      status = BOOT_LZMA_DATA_ERROR;
      break;
    }
    uint32_t left = out_size - pos;
    if (len > left)
      len = left;
    copy_match(out + pos, rep0, len);
    pos += len;
  }

  if (rc.failed())
    status = BOOT_LZMA_DATA_ERROR;
  if (out_len)
    *out_len = pos;
  return status;
}
#endif  // BOOT_HOST
