// The boot decoder against liblzma on the same stream: the kernel stream as
// the image composer makes it (lc 1, lp 2, pb 2, 2 MiB dictionary, exact
// size, no end marker). The same program runs on the host and, cross-built
// around the boot stage's own decoder object, under qemu-user.
//
//   lzma_bench count read|ours|liblzma STREAM PAYLOAD
//     one decode, for a run under the instruction-counting plugin: reads both
//     files and allocates the output, then decodes into it (`ours`, `liblzma`)
//     or only reads the payload into it (`read`, the run whose count the
//     other two less), and compares it with the payload in every case, so
//     that the comparison costs the same in all three. Exit status 1 for a
//     wrong result.
//   lzma_bench time STREAM PAYLOAD LABEL [ROUNDS]
//     processor time: each decoder in turn ROUNDS times (taking turns, so
//     that a change in the machine's load meets both); the best of each
//     gives the ratio.

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lzma_decode.h"

namespace {

// The file's bytes in a buffer of malloc's, read with one fread (glibc reads
// a large request straight into it: no copy by the program).
struct File {
  uint8_t* data = nullptr;
  size_t size = 0;
};

bool read_into(const char* path, uint8_t* buf, size_t size) {
  FILE* f = std::fopen(path, "rb");
  if (!f)
    return false;
  const bool ok = std::fread(buf, 1, size, f) == size;
  std::fclose(f);
  return ok;
}

File load(const char* path) {
  File file;
  FILE* f = std::fopen(path, "rb");
  if (!f || std::fseek(f, 0, SEEK_END) != 0) {
    std::fprintf(stderr, "lzma_bench: cannot read %s\n", path);
    std::exit(1);
  }
  file.size = static_cast<size_t>(std::ftell(f));
  std::fclose(f);
  file.data = static_cast<uint8_t*>(std::malloc(file.size ? file.size : 1));
  if (!file.data || !read_into(path, file.data, file.size)) {
    std::fprintf(stderr, "lzma_bench: cannot read %s\n", path);
    std::exit(1);
  }
  return file;
}

bool decode_ours(const File& stream, uint8_t* out, size_t out_size, uint32_t* probs) {
  boot_lzma_props props{};
  boot_lzma_split_props(stream.data[0], &props);
  props.probs = probs;
  boot_lzma_reset_probs(&props);
  return boot_lzma_decode(&props, stream.data + kBootLzmaHeaderSize, stream.data + stream.size,
                          out, static_cast<uint32_t>(out_size), nullptr) == BOOT_LZMA_OK;
}

bool decode_liblzma(const File& stream, uint8_t* out, size_t out_size) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK)
    return false;
  s.next_in = stream.data;
  s.avail_in = stream.size;
  s.next_out = out;
  s.avail_out = out_size;
  const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
  lzma_end(&s);
  return ret == LZMA_STREAM_END && s.avail_out == 0;
}

// Processor time of this process: time the machine gave to others (and,
// under qemu-user, to nothing of ours) does not count.
double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

int count(const std::string& mode, const char* stream_path, const char* payload_path) {
  const File stream = load(stream_path);
  const File payload = load(payload_path);
  if (stream.size < kBootLzmaHeaderSize) {
    std::fprintf(stderr, "lzma_bench: %s: not a kernel stream\n", stream_path);
    return 1;
  }
  uint8_t* out = static_cast<uint8_t*>(std::malloc(payload.size));
  // The largest workspace a properties byte can ask for is 12 MB; the
  // kernel stream's is 32 KB.
  boot_lzma_props props{};
  if (!out || !boot_lzma_split_props(stream.data[0], &props)) {
    std::fprintf(stderr, "lzma_bench: %s: not a kernel stream\n", stream_path);
    return 1;
  }
  uint32_t* probs =
      static_cast<uint32_t*>(std::malloc(4 * boot_lzma_probs_count(props.lc, props.lp)));
  bool ok;
  if (mode == "read")
    ok = read_into(payload_path, out, payload.size);
  else if (mode == "ours")
    ok = probs && decode_ours(stream, out, payload.size, probs);
  else if (mode == "liblzma")
    ok = decode_liblzma(stream, out, payload.size);
  else {
    std::fprintf(stderr, "lzma_bench: mode %s: not read, ours or liblzma\n", mode.c_str());
    return 2;
  }
  if (!ok || std::memcmp(out, payload.data, payload.size) != 0) {
    std::fprintf(stderr, "lzma_bench count %s: wrong result\n", mode.c_str());
    return 1;
  }
  return 0;
}

int timed(const char* stream_path, const char* payload_path, const char* label, int rounds) {
  const File stream = load(stream_path);
  const File payload = load(payload_path);
  boot_lzma_props props{};
  if (stream.size < kBootLzmaHeaderSize || !boot_lzma_split_props(stream.data[0], &props)) {
    std::fprintf(stderr, "lzma_bench: %s: not a kernel stream\n", stream_path);
    return 1;
  }
  std::vector<uint8_t> out(payload.size), ref(payload.size);
  std::vector<uint32_t> probs(boot_lzma_probs_count(props.lc, props.lp));
  bool ours_ok = true, theirs_ok = true;
  double best_ours = 1e9, best_theirs = 1e9;
  for (int i = 0; i < rounds; i++) {
    double t0 = cpu_seconds();
    ours_ok = decode_ours(stream, out.data(), out.size(), probs.data()) && ours_ok;
    best_ours = std::min(best_ours, cpu_seconds() - t0);
    t0 = cpu_seconds();
    theirs_ok = decode_liblzma(stream, ref.data(), ref.size()) && theirs_ok;
    best_theirs = std::min(best_theirs, cpu_seconds() - t0);
  }
  if (!ours_ok || std::memcmp(out.data(), payload.data, payload.size) != 0) {
    std::fprintf(stderr, "%s: boot decoder: wrong result\n", label);
    return 1;
  }
  if (!theirs_ok || std::memcmp(ref.data(), payload.data, payload.size) != 0) {
    std::fprintf(stderr, "%s: liblzma: wrong result\n", label);
    return 1;
  }
  const double mb = payload.size / 1e6;
  std::printf("%s: payload %zu bytes, stream %zu bytes (%.1f %%), best of %d\n", label,
              payload.size, stream.size, 100.0 * stream.size / payload.size, rounds);
  std::printf("%s: boot decoder %8.1f MB/s, liblzma %8.1f MB/s, ratio boot/liblzma %.3f\n",
              label, mb / best_ours, mb / best_theirs, best_theirs / best_ours);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "count" && argc == 5)
    return count(argv[2], argv[3], argv[4]);
  if (cmd == "time" && (argc == 5 || argc == 6)) {
    const int rounds = argc == 6 ? std::atoi(argv[5]) : 5;
    if (rounds >= 1)
      return timed(argv[2], argv[3], argv[4], rounds);
  }
  std::fprintf(stderr,
               "usage: lzma_bench count read|ours|liblzma STREAM PAYLOAD\n"
               "       lzma_bench time STREAM PAYLOAD LABEL [ROUNDS]\n");
  return 2;
}
