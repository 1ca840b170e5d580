// Boot decoder throughput against liblzma on the same stream, in one run:
// the kernel stream as the image composer makes it (lc 1, lp 2, pb 2, 2 MiB
// dictionary, exact size, no end marker), decoded by each in turn several
// times (taking turns, so that a change in the machine's load meets both);
// the best processor time of each gives the ratio. The same program runs on the host and,
// cross-built around the boot stage's own decoder object, under qemu-user.
//
//   lzma_bench STREAM PAYLOAD LABEL [ROUNDS]

#include <lzma.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "lzma_decode.h"
#include "lzma_fixtures.h"

using namespace boot_fixtures;

namespace {

// Processor time of this process: time the machine gave to others (and,
// under qemu-user, to nothing of ours) does not count.
double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double seconds(auto&& fn) {
  const double t0 = cpu_seconds();
  fn();
  return cpu_seconds() - t0;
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
  auto ours = [&] {
    boot_lzma_reset_probs(&props);
    status = boot_lzma_decode(&props, stream.data() + kBootLzmaHeaderSize,
                              stream.data() + stream.size(), out.data(),
                              static_cast<uint32_t>(out.size()), nullptr);
  };

  Bytes ref(payload.size());
  lzma_ret ret = LZMA_OK;
  auto theirs = [&] {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK)
      return;
    s.next_in = stream.data();
    s.avail_in = stream.size();
    s.next_out = ref.data();
    s.avail_out = ref.size();
    ret = lzma_code(&s, LZMA_FINISH);
    lzma_end(&s);
  };

  double best_ours = 1e9, best_theirs = 1e9;
  for (int i = 0; i < rounds; i++) {
    best_ours = std::min(best_ours, seconds(ours));
    best_theirs = std::min(best_theirs, seconds(theirs));
  }
  if (status != BOOT_LZMA_OK || out != payload) {
    std::fprintf(stderr, "%s: boot decoder: wrong result\n", label);
    return 1;
  }
  if (ret != LZMA_STREAM_END || ref != payload) {
    std::fprintf(stderr, "%s: liblzma: wrong result (%d)\n", label, ret);
    return 1;
  }

  const double mb = payload.size() / 1e6;
  std::printf("%s: payload %zu bytes, stream %zu bytes (%.1f %%), best of %d\n", label,
              payload.size(), stream.size(), 100.0 * stream.size() / payload.size(), rounds);
  std::printf("%s: boot decoder %8.1f MB/s, liblzma %8.1f MB/s, ratio boot/liblzma %.3f\n",
              label, mb / best_ours, mb / best_theirs, best_theirs / best_ours);
  return 0;
}
