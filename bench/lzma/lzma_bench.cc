// Boot decoder throughput against liblzma on the same stream, in one run:
// an 11 MB kernel-like payload compressed as the image's kernel stream is
// (lc 1, lp 2, pb 2, 2 MiB dictionary, exact size, no end marker), decoded
// by each several times; the best time of each gives the ratio.

#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "lzma_decode.h"
#include "lzma_fixtures.h"

using namespace boot_fixtures;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kPayloadSize = 11235844;  // the image's payload size
constexpr int kRounds = 5;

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

int main() {
  const Bytes payload = kernel_like_payload(kPayloadSize);
  const Bytes stream = encode_liblzma(payload, 1, 2, 2, 2u << 20, false);
  std::printf("payload %zu bytes, stream %zu bytes (%.1f %%)\n", payload.size(), stream.size(),
              100.0 * stream.size() / payload.size());

  Bytes out(payload.size());
  boot_lzma_props props{};
  boot_lzma_split_props(stream[0], &props);
  std::vector<uint32_t> probs(boot_lzma_probs_count(props.lc, props.lp));
  props.probs = probs.data();
  int status = -1;
  const double ours = best_seconds(kRounds, [&] {
    boot_lzma_reset_probs(&props);
    status = boot_lzma_decode(&props, stream.data() + kBootLzmaHeaderSize,
                              stream.data() + stream.size(), out.data(),
                              static_cast<uint32_t>(out.size()), nullptr);
  });
  if (status != BOOT_LZMA_OK || out != payload) {
    std::fprintf(stderr, "boot decoder: wrong result\n");
    return 1;
  }

  Bytes ref(payload.size());
  lzma_ret ret = LZMA_OK;
  const double theirs = best_seconds(kRounds, [&] {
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
    std::fprintf(stderr, "liblzma: wrong result (%d)\n", ret);
    return 1;
  }

  const double mb = payload.size() / 1e6;
  std::printf("boot decoder  %8.1f MB/s\n", mb / ours);
  std::printf("liblzma       %8.1f MB/s\n", mb / theirs);
  std::printf("throughput ratio boot/liblzma: %.3f (aim: at least 0.9)\n", theirs / ours);
  return 0;
}
