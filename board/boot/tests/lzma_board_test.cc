// The board's decoder (the boot stage's own objects, assembly included)
// against the host's C++ decoder built for the same processor, under
// qemu-mipsel: for every stream both must give the same status, size,
// length and output. The streams: xz's test files, liblzma's streams of
// every lc/lp/pb the unit tests use, with and without end marker, the unit
// tests' hand-made streams, cuts (every header byte, the first data bytes,
// spread over the rest) and damaged copies, then random and mutated
// streams. Input and output areas sit between inaccessible pages, so a
// stray access of either decoder faults.
//
//   lzma_board_test ROUNDS [XZ_TEST_FILE...]

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "lzma_alone.h"
#include "lzma_fixtures.h"

// The host's decoder, compiled from the same sources under other names.
boot_lzma_alone_result host_lzma_alone_decode(const uint8_t* stream, size_t len, uint8_t* out,
                                              uint32_t capacity);

using namespace boot_fixtures;

namespace {

struct Run {
  boot_lzma_alone_result r;
  Bytes out;
};

using Decoder = boot_lzma_alone_result (*)(const uint8_t*, size_t, uint8_t*, uint32_t);

Run run(Decoder decode, const Bytes& stream, uint32_t capacity) {
  GuardedArea in(stream.size());
  if (!stream.empty())
    std::memcpy(in.data(), stream.data(), stream.size());
  GuardedArea out(capacity);
  Run run{decode(in.data(), in.size(), out.data(), capacity), {}};
  if (!out.front_untouched() || run.r.written > capacity)
    run.r.status = -1;  // never a decoder's own status
  else
    run.out.assign(out.data(), out.data() + run.r.written);
  return run;
}

int cases = 0, failures = 0, errors = 0;

// Both decoders on `stream`, into an area of the header's size (4096 when
// that is 0 or beyond 16 MiB, as the unit tests do).
void check(const std::string& what, const Bytes& stream) {
  uint32_t size = 0;
  for (int i = 0; i < 4 && stream.size() >= 9; i++)
    size |= static_cast<uint32_t>(stream[5 + i]) << (8 * i);
  const uint32_t capacity = size == 0 || size > (16u << 20) ? 4096 : size;
  const Run board = run(boot_lzma_alone_decode, stream, capacity);
  const Run host = run(host_lzma_alone_decode, stream, capacity);
  cases++;
  errors += host.r.status != BOOT_LZMA_ALONE_OK;
  if (board.r.status == host.r.status && board.r.size == host.r.size &&
      board.r.written == host.r.written && board.out == host.out)
    return;
  if (++failures <= 20)
    std::printf("MISMATCH %s: board status %d written %u, host status %d written %u\n",
                what.c_str(), board.r.status, board.r.written, host.r.status, host.r.written);
}

Bytes with_size(Bytes s, uint32_t size) {
  for (int i = 0; i < 4; i++)
    s[5 + i] = static_cast<uint8_t>(size >> (8 * i));
  return s;
}

// A few changes: a byte replaced, a bit flipped, a byte dropped or added,
// the end cut.
Bytes mutate(Bytes s, Rng& rng) {
  const int changes = 1 + rng.next() % 4;
  for (int i = 0; i < changes && !s.empty(); i++) {
    const size_t at = rng.next() % s.size();
    switch (rng.next() % 5) {
      case 0: s[at] = static_cast<uint8_t>(rng.next()); break;
      case 1: s[at] ^= static_cast<uint8_t>(1u << (rng.next() % 8)); break;
      case 2: s.erase(s.begin() + at); break;
      case 3: s.insert(s.begin() + at, static_cast<uint8_t>(rng.next())); break;
      default: s.resize(at); break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lzma_board_test ROUNDS [XZ_TEST_FILE...]\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  try {
    // xz's test files (named by the caller: qemu-user cannot list a
    // directory for every guest).
    for (int i = 2; i < argc; i++)
      check(argv[i], read_file(argv[i]));
    std::printf("xz test files: %d\n", argc - 2);

    // liblzma's streams, as the unit tests make them.
    const Bytes payload = kernel_like_payload(200 * 1024);
    struct Params {
      uint32_t lc, lp, pb, dict;
    };
    const Params params[] = {{1, 2, 2, 2u << 20}, {3, 0, 2, 1u << 20}, {0, 0, 0, 4096},
                             {4, 0, 4, 64u << 10}, {0, 4, 0, 32u << 10}, {2, 2, 1, 16u << 20}};
    std::vector<Bytes> streams;
    for (const Params& p : params)
      for (bool marker : {false, true})
        streams.push_back(encode_liblzma(payload, p.lc, p.lp, p.pb, p.dict, marker));
    const Bytes shapes[] = {Bytes{'x'}, Bytes(100000, 'a'), Bytes(5000, 0),
                            kernel_like_payload(3000, 99)};
    for (const Bytes& in : shapes)
      streams.push_back(encode_liblzma(in, 3, 0, 2, 1u << 16, true));
    for (size_t i = 0; i < streams.size(); i++)
      check("stream " + std::to_string(i), streams[i]);
    for (const HandMade& h : hand_made_streams())
      check(h.name, h.stream);
    // Size beyond an end marker, and size all ones.
    check("size past the end marker", with_size(streams[1], payload.size() + 12345));
    check("size all ones", with_size(streams[0], 0xffffffffu));

    // Cuts: every header byte and the first data bytes, then spread out.
    const Bytes& good = streams[0];
    for (size_t len = 0; len < 64; len++)
      check("cut at " + std::to_string(len), Bytes(good.begin(), good.begin() + len));
    for (size_t len = 64; len < good.size(); len += good.size() / 97)
      check("cut at " + std::to_string(len), Bytes(good.begin(), good.begin() + len));
    for (size_t back = 1; back <= 8; back++)
      check("cut " + std::to_string(back) + " before the end",
            Bytes(good.begin(), good.end() - back));

    // Properties at and past the limit, over a stream of zero bytes.
    for (int props : {0, 8, 36, 44, 180, 224, 225, 255}) {
      Bytes s{static_cast<uint8_t>(props)};
      put_le(s, 1u << 20, 4);
      put_le(s, 70000, 8);
      s.resize(s.size() + 4096, 0);
      check("properties " + std::to_string(props), s);
    }

    // Damage in the middle of each stream.
    Rng rng{0x0b0a7d};
    for (size_t i = 0; i < streams.size(); i++)
      for (int k = 0; k < 20; k++) {
        Bytes s = streams[i];
        const size_t at = 13 + rng.next() % (s.size() - 13);
        s[at] ^= static_cast<uint8_t>(1 + rng.next() % 255);
        check("stream " + std::to_string(i) + " damaged at " + std::to_string(at), s);
      }
    std::printf("reference, cut and damaged streams: %d cases\n", cases);

    // Random streams (properties with lc + lp up to 4, as encoders write
    // them, so that the workspace stays small) and mutated small streams.
    std::vector<Bytes> small;
    for (uint32_t n = 1; n <= 24; n++)
      small.push_back(encode_liblzma(kernel_like_payload(n * 97, n), n % 5, (n / 5) % (5 - n % 5),
                                     n % 5, 4096, n % 2));
    for (int round = 0; round < rounds; round++) {
      const uint32_t lc = rng.next() % 5, lp = rng.next() % (5 - lc), pb = rng.next() % 5;
      Bytes s{static_cast<uint8_t>((pb * 5 + lp) * 9 + lc)};
      put_le(s, 1u << 16, 4);
      put_le(s, 1 + rng.next() % 8192, 8);
      const size_t body = rng.next() % 600;
      for (size_t i = 0; i < body; i++)
        s.push_back(static_cast<uint8_t>(rng.next() >> (rng.next() % 2 ? 24 : 29)));
      check("random round " + std::to_string(round), s);
      check("mutated round " + std::to_string(round), mutate(small[round % small.size()], rng));
    }
  } catch (const std::exception& e) {
    std::printf("lzma_board_test: %s\n", e.what());
    return 1;
  }
  std::printf("%d cases (%d of them errors), %d mismatches\n", cases, errors, failures);
  return failures == 0 && errors < cases ? 0 : 1;
}
