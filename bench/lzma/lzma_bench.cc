// Boot decoder throughput against liblzma on the same stream, in one run:
// the kernel stream as the image composer makes it (lc 1, lp 2, pb 2, 2 MiB
// dictionary, exact size, no end marker), decoded by each several times; the
// best time of each gives the ratio. The same program runs on the host and,
// cross-built around the boot stage's own decoder object, under qemu-user.
//
//   lzma_bench STREAM PAYLOAD LABEL [ROUNDS]

#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "lzma_decode.h"
#include "lzma_fixtures.h"

using namespace boot_fixtures;
using Clock = std::chrono::steady_clock;

namespace {

double best_seconds(int rounds, auto&& fn) {
  double best = 1e9;
  for (int i = 0; i < rounds; i++) {
    auto t0 = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: lzma_bench STREAM PAYLOAD LABEL [ROUNDS]\n");
    return 2;
  }
  const char* label = argv[3];
  const int rounds = argc == 5 ? std::atoi(argv[4]) : 5;
  Bytes stream, payload;
  try {
    stream = read_file(argv[1]);
    payload = read_file(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lzma_bench: %s\n", e.what());
    return 1;
  }
  if (stream.size() < kBootLzmaHeaderSize || rounds < 1) {
    std::fprintf(stderr, "lzma_bench: %s: not a kernel stream\n", argv[1]);
    return 1;
  }

  Bytes out(payload.size());
  boot_lzma_props props{};
  boot_lzma_split_props(stream[0], &props);
  std::vector<uint32_t> probs(boot_lzma_probs_count(props.lc, props.lp));
  props.probs = probs.data();
  int status = -1;
  const double ours = best_seconds(rounds, [&] {
    boot_lzma_reset_probs(&props);
    status = boot_lzma_decode(&props, stream.data() + kBootLzmaHeaderSize,
                              stream.data() + stream.size(), out.data(),
                              static_cast<uint32_t>(out.size()), nullptr);
  });
  if (status != BOOT_LZMA_OK || out != payload) {
    std::fprintf(stderr, "%s: boot decoder: wrong result\n", label);
    return 1;
  }

  Bytes ref(payload.size());
  lzma_ret ret = LZMA_OK;
  const double theirs = best_seconds(rounds, [&] {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK)
      return;
    s.next_in = stream.data();
    s.avail_in = stream.size();
    s.next_out = ref.data();
    s.avail_out = ref.size();
    ret = lzma_code(&s, LZMA_FINISH);
    lzma_end(&s);
  });
  if (ret != LZMA_STREAM_END || ref != payload) {
    std::fprintf(stderr, "%s: liblzma: wrong result (%d)\n", label, ret);
    return 1;
  }

  const double mb = payload.size() / 1e6;
  std::printf("%s: payload %zu bytes, stream %zu bytes (%.1f %%), best of %d\n", label,
              payload.size(), stream.size(), 100.0 * stream.size() / payload.size(), rounds);
  std::printf("%s: boot decoder %8.1f MB/s, liblzma %8.1f MB/s, ratio boot/liblzma %.3f\n",
              label, mb / ours, mb / theirs, theirs / ours);
  return 0;
}
