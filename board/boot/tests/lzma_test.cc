// The boot decoder against streams of liblzma and xz, against xz's own test
// files, and against damaged and hand-made streams. Input and output areas
// sit between inaccessible pages, so a stray read or write faults.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lzma_alone.h"
#include "lzma_decode.h"
#include "lzma_fixtures.h"

using namespace boot_fixtures;

namespace {

struct Outcome {
  int status;
  uint32_t size;
  uint32_t written;
  Bytes out;
};

// Decodes with the stream and the output area both guarded; the area is as
// large as the header's size (clamped), or `capacity` when given.
Outcome decode_guarded(const Bytes& stream, size_t capacity = 0) {
  GuardedArea in(stream.size());
  std::memcpy(in.data(), stream.data(), stream.size());
  if (capacity == 0) {
    uint32_t size = 0;
    for (int i = 0; i < 4 && stream.size() >= 9; i++)
      size |= static_cast<uint32_t>(stream[5 + i]) << (8 * i);
    capacity = size == 0 || size > (64u << 20) ? 4096 : size;
  }
  GuardedArea out(capacity);
  boot_lzma_alone_result r =
      boot_lzma_alone_decode(in.data(), in.size(), out.data(), static_cast<uint32_t>(capacity));
  EXPECT_TRUE(out.front_untouched());
  return {r.status, r.size, r.written, Bytes(out.data(), out.data() + r.written)};
}

const Bytes& payload() {
  static const Bytes p = kernel_like_payload(600 * 1024);
  return p;
}

// ---- streams of the reference encoders ---------------------------------------

TEST(BootLzma, DecodesReferenceStreamsExactly) {
  struct Params {
    uint32_t lc, lp, pb, dict;
  };
  const std::vector<Params> params = {
      {1, 2, 2, 2u << 20},  // the image's kernel stream
      {3, 0, 2, 1u << 20},  // xz's defaults
      {0, 0, 0, 4096},      // smallest dictionary: distances stay short
      {4, 0, 4, 64u << 10},
      {0, 4, 0, 32u << 10},
      {2, 2, 1, 16u << 20},
  };
  for (const Params& p : params) {
    const std::string what = "lc=" + std::to_string(p.lc) + ",lp=" + std::to_string(p.lp) +
                             ",pb=" + std::to_string(p.pb) + ",dict=" + std::to_string(p.dict);
    for (bool marker : {false, true}) {
      Outcome r = decode_guarded(encode_liblzma(payload(), p.lc, p.lp, p.pb, p.dict, marker));
      EXPECT_EQ(r.status, BOOT_LZMA_OK) << "liblzma " << what << " marker " << marker;
      EXPECT_TRUE(r.out == payload()) << "liblzma " << what << " marker " << marker;
    }
    Outcome r = decode_guarded(encode_xz(payload(), what));
    EXPECT_EQ(r.status, BOOT_LZMA_OK) << "xz " << what;
    EXPECT_TRUE(r.out == payload()) << "xz " << what;
  }
}

TEST(BootLzma, SmallAndRepetitiveInputs) {
  const std::vector<Bytes> inputs = {
      Bytes{'x'},
      Bytes(1, 0),
      Bytes(100000, 'a'),  // long repeats at distance 1
      [] {
        Bytes b;
        for (int i = 0; i < 50000; i++)
          b.push_back(static_cast<uint8_t>("abcabd"[i % 6]));
        return b;
      }(),
  };
  for (const Bytes& in : inputs) {
    for (bool marker : {false, true}) {
      Outcome r = decode_guarded(encode_liblzma(in, 3, 0, 2, 1u << 16, marker));
      EXPECT_EQ(r.status, BOOT_LZMA_OK) << in.size();
      EXPECT_TRUE(r.out == in) << in.size();
    }
  }
}

TEST(BootLzma, HeaderFieldsThatDoNotMatter) {
  const Bytes good = encode_liblzma(payload(), 1, 2, 2, 2u << 20, false);
  for (uint32_t dict : {0u, 1u, 0xffffffffu, 4096u}) {
    for (uint32_t high : {0u, 1u, 0xffffffffu}) {
      Bytes s = good;
      for (int i = 0; i < 4; i++) {
        s[1 + i] = static_cast<uint8_t>(dict >> (8 * i));
        s[9 + i] = static_cast<uint8_t>(high >> (8 * i));
      }
      Outcome r = decode_guarded(s, payload().size());
      EXPECT_EQ(r.status, BOOT_LZMA_OK) << dict << " " << high;
      EXPECT_TRUE(r.out == payload()) << dict << " " << high;
    }
  }
}

TEST(BootLzma, EndMarkerBeforeTheSizeEndsDecoding) {
  Bytes s = encode_liblzma(payload(), 1, 2, 2, 2u << 20, true);
  const uint32_t bigger = static_cast<uint32_t>(payload().size() + 12345);
  for (int i = 0; i < 4; i++)
    s[5 + i] = static_cast<uint8_t>(bigger >> (8 * i));
  Outcome r = decode_guarded(s);
  EXPECT_EQ(r.status, BOOT_LZMA_OK);
  EXPECT_EQ(r.written, payload().size());
  EXPECT_TRUE(r.out == payload());
}

TEST(BootLzma, SizeOutsideTheOutputArea) {
  Bytes s = encode_liblzma(Bytes(100, 'q'), 3, 0, 2, 4096, true);
  for (uint32_t size : {0u, 101u, 0xffffffffu}) {
    Bytes t = s;
    for (int i = 0; i < 4; i++)
      t[5 + i] = static_cast<uint8_t>(size >> (8 * i));
    Outcome r = decode_guarded(t, 100);
    EXPECT_EQ(r.status, BOOT_LZMA_DATA_ERROR) << size;
    EXPECT_EQ(r.written, 0u) << size;
  }
}

// ---- properties -----------------------------------------------------------

TEST(BootLzma, PropertiesByte) {
  boot_lzma_props p{};
  ASSERT_TRUE(boot_lzma_split_props(0x6d, &p));
  EXPECT_EQ(p.lc, 1u);
  EXPECT_EQ(p.lp, 2u);
  EXPECT_EQ(p.pb, 2u);
  EXPECT_EQ(boot_lzma_probs_count(p.lc, p.lp), 7990u);
  ASSERT_TRUE(boot_lzma_split_props(224, &p));
  EXPECT_EQ(p.lc, 8u);
  EXPECT_EQ(p.lp, 4u);
  EXPECT_EQ(p.pb, 4u);
  EXPECT_EQ(boot_lzma_probs_count(p.lc, p.lp) * 4, 12590296u);
  boot_lzma_props untouched{7, 7, 7, nullptr};
  EXPECT_FALSE(boot_lzma_split_props(225, &untouched));
  EXPECT_FALSE(boot_lzma_split_props(255, &untouched));
  EXPECT_EQ(untouched.lc, 7u);
}

// A range-coded stream of zero bytes decodes to literal zeros under any
// properties: every bit is 0. With 224 this walks the largest workspace.
Bytes zero_stream(uint8_t props, uint32_t size, size_t data_bytes) {
  Bytes s{props};
  put_le(s, 1u << 20, 4);
  put_le(s, size, 8);
  s.resize(s.size() + data_bytes, 0);
  return s;
}

TEST(BootLzma, Properties224AcceptedAnd225Refused) {
  Outcome r = decode_guarded(zero_stream(224, 70000, 4096));
  EXPECT_EQ(r.status, BOOT_LZMA_OK);
  EXPECT_TRUE(r.out == Bytes(70000, 0));
  // liblzma agrees on what such a stream holds (with properties it accepts).
  Decoded ref = decode_liblzma(zero_stream(0x5d, 70000, 4096));
  EXPECT_TRUE(ref.data == Bytes(70000, 0));

  Outcome bad = decode_guarded(zero_stream(225, 70000, 4096));
  EXPECT_EQ(bad.status, BOOT_LZMA_ALONE_BAD_PROPS);
  EXPECT_EQ(bad.written, 0u);
}

// ---- damaged streams ------------------------------------------------------------

TEST(BootLzma, CutStreamsAreDataErrors) {
  const Bytes good = encode_liblzma(payload(), 1, 2, 2, 2u << 20, false);
  std::vector<size_t> cuts = {1, 2, 3, 4, 5, 17, 1000, good.size() / 2,
                              good.size() - 13 - 5, good.size() - 13 - 4, good.size() - 13};
  for (size_t cut : cuts) {
    Bytes s(good.begin(), good.end() - cut);
    Outcome r = decode_guarded(s, payload().size());
    EXPECT_EQ(r.status, BOOT_LZMA_DATA_ERROR) << "cut " << cut;
  }
  // Streams whose last symbol leaves the range decoder owing a byte: that
  // byte is the stream's last, and without it the size is reached but the
  // final check fails. Small streams of varied lengths hit that often.
  for (uint32_t n = 1; n <= 64; n++) {
    const Bytes data = kernel_like_payload(n * 37, n);
    const Bytes full = encode_liblzma(data, 3, 0, 2, 4096, false);
    ASSERT_EQ(decode_guarded(full).status, BOOT_LZMA_OK) << n;
    Outcome r = decode_guarded(Bytes(full.begin(), full.end() - 1), data.size());
    EXPECT_EQ(r.status, BOOT_LZMA_DATA_ERROR) << "small stream " << n;
  }
  for (size_t len : {0, 1, 12}) {
    Outcome r = decode_guarded(Bytes(good.begin(), good.begin() + len), 64);
    EXPECT_EQ(r.status, BOOT_LZMA_DATA_ERROR) << "header of " << len;
  }
}

TEST(BootLzma, CorruptedStreamsStayInsideTheirAreas) {
  const Bytes good = encode_liblzma(kernel_like_payload(64 * 1024, 7), 3, 0, 2, 1u << 16, false);
  Rng rng{0xc0ffee};
  int errors = 0;
  for (int round = 0; round < 300; round++) {
    Bytes s = good;
    int flips = 1 + rng.next() % 4;
    for (int i = 0; i < flips; i++) {
      size_t at = 13 + rng.next() % (s.size() - 13);
      s[at] ^= static_cast<uint8_t>(1 + rng.next() % 255);
    }
    if (round % 3 == 0)
      s.resize(13 + rng.next() % (s.size() - 13));
    Outcome r = decode_guarded(s, 64 * 1024);
    EXPECT_TRUE(r.status == BOOT_LZMA_OK || r.status == BOOT_LZMA_DATA_ERROR);
    EXPECT_LE(r.written, 64u * 1024);
    errors += r.status == BOOT_LZMA_DATA_ERROR;
  }
  // Damage mostly shows: a distance beyond the output or the input running out.
  EXPECT_GT(errors, 150);
}

// ---- hand-made streams ------------------------------------------------------------

TEST(BootLzma, HandMadeStreams) {
  // What each of hand_made_streams() gives: the status and the output.
  const struct {
    int status;
    std::string out;
  } want[] = {
      {BOOT_LZMA_OK, "abab"},          // the encoder itself
      {BOOT_LZMA_DATA_ERROR, ""},      // first symbol a match
      {BOOT_LZMA_DATA_ERROR, ""},      // ... a one-byte repeat
      {BOOT_LZMA_DATA_ERROR, ""},      // ... a long repeat
      {BOOT_LZMA_DATA_ERROR, "ab"},    // a distance one beyond the output
      {BOOT_LZMA_OK, ""},              // end marker first: nothing decoded, no error
      {BOOT_LZMA_OK, "zz"},            // a match running past the size is cut
  };
  const std::vector<HandMade> streams = hand_made_streams();
  ASSERT_EQ(streams.size(), std::size(want));
  for (size_t i = 0; i < streams.size(); i++) {
    Outcome r = decode_guarded(streams[i].stream);
    EXPECT_EQ(r.status, want[i].status) << streams[i].name;
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), want[i].out) << streams[i].name;
  }
}

// ---- xz's own test files ------------------------------------------------------------

TEST(BootLzma, XzTestFilesByOurRules) {
  const std::string dir = VAMO_XZ_TESTDATA;
  if (access(dir.c_str(), R_OK) != 0)
    GTEST_SKIP() << "xz's test files are not at " << dir;
  struct File {
    const char* name;
    int status;
    std::string text;  // what we output
    const char* why;
  };
  // Our rules: the size comes from the header and must fit the output area
  // (so "unknown size" is refused), decoding stops at that size without
  // looking for a marker, and a marker before it ends decoding early.
  const std::string hello = "Hello\nWorld!\n";
  const std::vector<File> files = {
      {"good-known_size-without_eopm.lzma", BOOT_LZMA_OK, hello, "size reached"},
      {"good-known_size-with_eopm.lzma", BOOT_LZMA_OK, hello, "size reached, marker not read"},
      {"good-unknown_size-with_eopm.lzma", BOOT_LZMA_DATA_ERROR, "", "unknown size refused"},
      {"bad-unknown_size-without_eopm.lzma", BOOT_LZMA_DATA_ERROR, "", "unknown size refused"},
      {"bad-too_big_size-with_eopm.lzma", BOOT_LZMA_OK, hello, "marker ends decoding early"},
      {"bad-too_small_size-without_eopm-1.lzma", BOOT_LZMA_OK, "Hello\nWorld!", "stops at the size"},
      {"bad-too_small_size-without_eopm-2.lzma", BOOT_LZMA_OK, "Hel", "stops in a repeat"},
      {"bad-too_small_size-without_eopm-3.lzma", BOOT_LZMA_OK, "Hello\nYel", "stops in a match"},
  };
  for (const File& f : files) {
    const Bytes s = read_file(dir + "/" + f.name);
    Outcome r = decode_guarded(s, 1u << 16);
    EXPECT_EQ(r.status, f.status) << f.name << ": " << f.why;
    if (r.status != BOOT_LZMA_OK)
      continue;
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), f.text) << f.name;
    // liblzma, whatever its verdict, output the same bytes first.
    EXPECT_TRUE(decode_liblzma(s).data == r.out) << f.name;
    if (std::string(f.name).find("too_big") != std::string::npos)
      EXPECT_LT(r.written, r.size) << f.name;
    else
      EXPECT_EQ(r.written, r.size) << f.name;
  }
}

}  // namespace
