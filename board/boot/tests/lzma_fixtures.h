// Reference streams for the boot decoder's tests and benchmark: a
// kernel-like payload, and LZMA-alone streams of it made by liblzma and by
// Debian's xz, plus liblzma's own decoding for comparison.
#pragma once

#include <lzma.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "lzma_decode.h"

namespace boot_fixtures {

using Bytes = std::vector<uint8_t>;

// Deterministic generator (xorshift32).
struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

// Roughly what a kernel image with a built-in compressed archive holds:
// instruction words from a small set of shapes, text with repeated words,
// zero-filled and small-integer tables, and incompressible runs (the
// archive) making up about a third of the bytes; it compresses to about the
// real payload's 62 %.
inline Bytes kernel_like_payload(size_t size, uint32_t seed = 0x5eed1234) {
  static const char* const kWords[] = {
      "kernel", "device", "driver", "memory", "%s: failed to %s (%d)\n", "irq", "<6>",
      "mt7621", "ethernet", "pci", "usb", "spi", "flash", "partition", "ubi", "jffs2",
      "squashfs", "console=ttyS1,115200", "0x%08lx", "init", "module", "timer"};
  Rng r{seed};
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    uint32_t kind = r.next() % 100;
    size_t chunk = 256 + r.next() % 8192;
    if (kind < 48) {  // code
      for (size_t i = 0; i < chunk / 4; i++) {
        uint32_t op = (r.next() % 6) << 26;
        uint32_t regs = (r.next() % 8 + 16) << 21 | (r.next() % 8 + 2) << 16;
        uint32_t imm = (r.next() % 4 == 0) ? r.next() & 0xffff : (r.next() % 64) * 4;
        uint32_t w = op | regs | imm;
        for (int b = 0; b < 4; b++)
          out.push_back(static_cast<uint8_t>(w >> (8 * b)));
      }
    } else if (kind < 62) {  // text
      for (size_t n = 0; n < chunk;) {
        const char* w = kWords[r.next() % (sizeof kWords / sizeof kWords[0])];
        for (; *w; w++, n++)
          out.push_back(static_cast<uint8_t>(*w));
        out.push_back(r.next() % 3 ? ' ' : 0);
        n++;
      }
    } else if (kind < 70) {  // tables
      for (size_t i = 0; i < chunk; i++)
        out.push_back(r.next() % 5 ? 0 : static_cast<uint8_t>(r.next() % 16));
    } else {  // already compressed
      for (size_t i = 0; i < chunk; i++)
        out.push_back(static_cast<uint8_t>(r.next() >> 24));
    }
  }
  out.resize(size);
  return out;
}

// `size` usable bytes ending right at an inaccessible page, with another
// inaccessible page in front of the first page.
class GuardedArea {
 public:
  explicit GuardedArea(size_t size) : size_(size) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t body = (size + page_ - 1) / page_ * page_;
    total_ = body + 2 * page_;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED)
      throw std::runtime_error("mmap");
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + page_ + body, page_, PROT_NONE);
    data_ = base_ + page_ + body - size;
    std::memset(base_ + page_, 0xa5, body);
  }
  GuardedArea(const GuardedArea&) = delete;
  GuardedArea& operator=(const GuardedArea&) = delete;
  ~GuardedArea() { munmap(base_, total_); }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  // Bytes in front of the area (within its page) are untouched.
  bool front_untouched() const {
    for (uint8_t* p = base_ + page_; p < data_; p++)
      if (*p != 0xa5)
        return false;
    return true;
  }

 private:
  size_t size_, page_, total_;
  uint8_t* base_;
  uint8_t* data_;
};

inline void put_le(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; i++)
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// LZMA-alone stream by liblzma's raw LZMA1 encoder: the header carries the
// exact size; with end_marker the data ends with the marker as well.
inline Bytes encode_liblzma(const Bytes& data, uint32_t lc, uint32_t lp, uint32_t pb,
                            uint32_t dict, bool end_marker, uint32_t preset = 6) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, preset))
    throw std::runtime_error("lzma preset");
  opt.lc = lc;
  opt.lp = lp;
  opt.pb = pb;
  opt.dict_size = dict;
  opt.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK)
    throw std::runtime_error("lzma_raw_encoder");
  Bytes out;
  out.push_back(static_cast<uint8_t>((pb * 5 + lp) * 9 + lc));
  put_le(out, dict, 4);
  put_le(out, data.size(), 8);
  size_t header = out.size();
  out.resize(header + data.size() + data.size() / 2 + 4096);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out.data() + header;
  s.avail_out = out.size() - header;
  lzma_ret ret = lzma_code(&s, LZMA_FINISH);
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  if (ret != LZMA_STREAM_END)
    throw std::runtime_error("lzma_code");
  return out;
}

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// LZMA-alone stream by Debian's xz. xz writes "size unknown" and an end
// marker; the header's size is set to the real size here, as the boot
// stage needs it.
inline Bytes encode_xz(const Bytes& data, const std::string& lzma1_options) {
  char in_path[] = "/tmp/boot-xz-in-XXXXXX";
  int fd = mkstemp(in_path);
  if (fd < 0)
    throw std::runtime_error("mkstemp");
  if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
    throw std::runtime_error("write");
  close(fd);
  std::string out_path = std::string(in_path) + ".lzma";
  std::string cmd = "xz --format=lzma --lzma1=" + lzma1_options + " -c -T1 '" + in_path +
                    "' > '" + out_path + "'";
  int rc = std::system(cmd.c_str());
  unlink(in_path);
  if (rc != 0)
    throw std::runtime_error("xz failed: " + cmd);
  Bytes s = read_file(out_path);
  unlink(out_path.c_str());
  if (s.size() < 13)
    throw std::runtime_error("xz: short output");
  for (int i = 0; i < 8; i++)
    s[5 + i] = static_cast<uint8_t>(static_cast<uint64_t>(data.size()) >> (8 * i));
  return s;
}

// liblzma's decoding of an LZMA-alone stream: the bytes it produced, and
// whether it reached the stream's end without an error.
struct Decoded {
  Bytes data;
  bool ok;
};

inline Decoded decode_liblzma(const Bytes& stream, size_t limit = size_t(1) << 28) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK)
    throw std::runtime_error("lzma_alone_decoder");
  Decoded d{Bytes(limit), false};
  s.next_in = stream.data();
  s.avail_in = stream.size();
  s.next_out = d.data.data();
  s.avail_out = d.data.size();
  lzma_ret ret = lzma_code(&s, LZMA_FINISH);
  d.data.resize(d.data.size() - s.avail_out);
  d.ok = ret == LZMA_STREAM_END;
  lzma_end(&s);
  return d;
}

// A range encoder over the decoder's probability model, for streams that no
// real encoder writes.
class TestEncoder {
 public:
  explicit TestEncoder(uint32_t lc = 3, uint32_t lp = 0)
      : probs_(boot_lzma_probs_count(lc, lp), 1024) {}

  void bit(uint32_t index, uint32_t b) {
    uint32_t& p = probs_.at(index);
    uint32_t bound = (range_ >> 11) * p;
    if (!b) {
      range_ = bound;
      p += (2048 - p) >> 5;
    } else {
      low_ += bound;
      range_ -= bound;
      p -= p >> 5;
    }
    normalize();
  }
  void tree(uint32_t base, uint32_t bits, uint32_t value) {
    uint32_t m = 1;
    for (int i = bits - 1; i >= 0; i--) {
      uint32_t b = (value >> i) & 1;
      bit(base + m, b);
      m = (m << 1) | b;
    }
  }
  void reverse_tree(uint32_t base, uint32_t bits, uint32_t value) {
    uint32_t m = 1;
    for (uint32_t i = 0; i < bits; i++) {
      uint32_t b = (value >> i) & 1;
      bit(base + m, b);
      m = (m << 1) | b;
    }
  }
  void direct(uint32_t bits, uint32_t value) {
    for (int i = bits - 1; i >= 0; i--) {
      range_ >>= 1;
      if ((value >> i) & 1)
        low_ += range_;
      normalize();
    }
  }
  Bytes finish(uint32_t size, uint8_t props = 0x5d) {
    for (int i = 0; i < 5; i++)
      shift_low();
    Bytes s{props};
    put_le(s, 4096, 4);
    put_le(s, size, 8);
    s.insert(s.end(), out_.begin(), out_.end());
    return s;
  }

 private:
  void normalize() {
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      shift_low();
    }
  }
  void shift_low() {
    if (static_cast<uint32_t>(low_) < 0xff000000u || (low_ >> 32) != 0) {
      uint8_t carry = static_cast<uint8_t>(low_ >> 32);
      uint8_t temp = cache_;
      do {
        out_.push_back(static_cast<uint8_t>(temp + carry));
        temp = 0xff;
      } while (--cache_size_ != 0);
      cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    cache_size_++;
    low_ = (low_ & 0x00ffffffu) << 8;
  }

  std::vector<uint32_t> probs_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xffffffffu;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  Bytes out_;
};

// Indices of the model's groups (lc 3, lp 0, pb 2 streams).
constexpr uint32_t kIsMatch = 0, kIsRep = 192, kIsRepG0 = 204, kIsRep0Long = 240,
                   kPosSlot = 432, kAlign = 802, kLenMatch = 818, kLenRep = 1332,
                   kLiteral = 1846;

inline void literal(TestEncoder& e, uint32_t state, uint32_t pos, uint8_t prev, uint8_t byte) {
  e.bit(kIsMatch + (state << 4) + (pos & 3), 0);
  e.tree(kLiteral + 0x300 * (prev >> 5), 8, byte);
}

// A new match of length 2 at distance dist + 1 (dist < 4: slot = dist).
inline void short_match(TestEncoder& e, uint32_t state, uint32_t pos, uint32_t dist) {
  e.bit(kIsMatch + (state << 4) + (pos & 3), 1);
  e.bit(kIsRep + state, 0);
  e.bit(kLenMatch + 0, 0);
  e.tree(kLenMatch + 2 + ((pos & 3) << 3), 3, 0);
  e.tree(kPosSlot + (0 << 6), 6, dist);
}

inline void end_marker(TestEncoder& e, uint32_t state, uint32_t pos) {
  e.bit(kIsMatch + (state << 4) + (pos & 3), 1);
  e.bit(kIsRep + state, 0);
  e.bit(kLenMatch + 0, 0);
  e.tree(kLenMatch + 2 + ((pos & 3) << 3), 3, 0);
  e.tree(kPosSlot, 6, 63);
  e.direct(26, 0x3ffffff);
  e.reverse_tree(kAlign, 4, 0xf);
}

// Streams that no real encoder writes: the first symbol a match or a
// repeat, a distance just beyond the output, an end marker first, a match
// cut at the size.
struct HandMade {
  const char* name;
  Bytes stream;
};

inline std::vector<HandMade> hand_made_streams() {
  std::vector<HandMade> v;
  {
    TestEncoder e;
    literal(e, 0, 0, 0, 'a');
    literal(e, 0, 1, 'a', 'b');
    short_match(e, 0, 2, 1);  // distance 2 = everything output so far
    v.push_back({"literals, then a match at the full distance", e.finish(4)});
  }
  {
    TestEncoder e;
    short_match(e, 0, 0, 0);
    v.push_back({"first symbol a match", e.finish(8)});
  }
  for (uint32_t long_repeat : {0, 1}) {
    // A repeat of rep0 first: one byte, or a length of 2.
    TestEncoder e;
    e.bit(kIsMatch, 1);
    e.bit(kIsRep, 1);
    e.bit(kIsRepG0, 0);
    e.bit(kIsRep0Long, long_repeat);
    if (long_repeat) {
      e.bit(kLenRep, 0);
      e.tree(kLenRep + 2, 3, 0);
    }
    v.push_back({long_repeat ? "first symbol a long repeat" : "first symbol a one-byte repeat",
                 e.finish(8)});
  }
  {
    TestEncoder e;
    literal(e, 0, 0, 0, 'a');
    literal(e, 0, 1, 'a', 'b');
    short_match(e, 0, 2, 2);  // distance 3 with 2 bytes output
    v.push_back({"a distance one beyond the output", e.finish(4)});
  }
  {
    TestEncoder e;
    end_marker(e, 0, 0);
    v.push_back({"end marker first", e.finish(8)});
  }
  {
    TestEncoder e;
    literal(e, 0, 0, 0, 'z');
    short_match(e, 0, 1, 0);  // 2 bytes, only 1 fits
    v.push_back({"a match running past the size", e.finish(2)});
  }
  return v;
}

}  // namespace boot_fixtures
