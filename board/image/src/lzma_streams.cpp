#include "lzma_streams.hpp"

#include <lzma.h>

#include <cstring>
#include <string>

namespace vamo::image {
namespace {

// Owns one lzma_stream for the duration of a call.
struct Coder {
  lzma_stream strm = LZMA_STREAM_INIT;
  ~Coder() { lzma_end(&strm); }
};

std::string describe(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_FORMAT_ERROR: return "not an LZMA-alone stream";
    case LZMA_DATA_ERROR: return "corrupt data";
    case LZMA_BUF_ERROR: return "stream ends early";
    case LZMA_PROG_ERROR: return "invalid use of liblzma";
    default: return "liblzma error " + std::to_string(static_cast<int>(r));
  }
}

lzma_options_lzma options_for(StreamSettings s) {
  lzma_options_lzma opt{};
  if (lzma_lzma_preset(&opt, s.preset))
    throw LzmaError("LZMA preset " + std::to_string(s.preset) + " is not supported");
  opt.dict_size = s.dict_size;
  opt.lc = kLc;
  opt.lp = kLp;
  opt.pb = kPb;
  return opt;
}

// Runs a coder over the whole input; the output grows as needed.
Bytes run(Coder& c, std::span<const uint8_t> in, Bytes out = {}) {
  size_t done = out.size();
  out.resize(done + in.size() / 2 + 4096);
  c.strm.next_in = in.data();
  c.strm.avail_in = in.size();
  for (;;) {
    c.strm.next_out = out.data() + done;
    c.strm.avail_out = out.size() - done;
    lzma_ret r = lzma_code(&c.strm, LZMA_FINISH);
    done = out.size() - c.strm.avail_out;
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) throw LzmaError(describe(r));
    if (c.strm.avail_out == 0) out.resize(out.size() * 2);
  }
  out.resize(done);
  return out;
}

void put_le(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t get_le(std::span<const uint8_t> b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

}  // namespace

Bytes encode_with_end_marker(std::span<const uint8_t> data, StreamSettings s) {
  lzma_options_lzma opt = options_for(s);
  Coder c;
  lzma_ret r = lzma_alone_encoder(&c.strm, &opt);
  if (r != LZMA_OK) throw LzmaError("LZMA encoder: " + describe(r));
  return run(c, data);
}

Bytes encode_exact_size(std::span<const uint8_t> data, StreamSettings s) {
  // liblzma's .lzma encoder always writes "size unknown" and an end marker.
  // The raw LZMA1EXT filter without LZMA_LZMA1EXT_ALLOW_EOPM writes the range
  // coder's data alone, with no end marker, so the header is ours to write.
  lzma_options_lzma opt = options_for(s);
  opt.ext_flags = 0;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

  Bytes out;
  out.push_back(kPropertiesByte);
  put_le(out, s.dict_size, 4);
  put_le(out, data.size(), 8);

  Coder c;
  lzma_ret r = lzma_raw_encoder(&c.strm, filters);
  if (r != LZMA_OK) throw LzmaError("LZMA encoder: " + describe(r));
  out = run(c, data, std::move(out));

  // Read it back the way a strict decoder does: the size from our header, an
  // end marker refused, and every byte used. Anything else is our bug, and
  // the boot stage would halt on it, so it never reaches an image.
  Bytes back = decode_alone(out);
  if (back.size() != data.size() || std::memcmp(back.data(), data.data(), data.size()) != 0)
    throw LzmaError("the kernel stream does not decode to its input");
  return out;
}

Bytes decode_alone(std::span<const uint8_t> stream) {
  if (stream.size() < kAloneHeaderSize) throw LzmaError("stream shorter than its header");
  uint8_t props = stream[0];
  if (props >= 9 * 5 * 5) throw LzmaError("bad properties byte");
  lzma_options_lzma opt{};
  opt.lc = props % 9;
  opt.lp = (props / 9) % 5;
  opt.pb = props / 45;
  opt.dict_size = static_cast<uint32_t>(get_le(stream, 1, 4));
  if (opt.dict_size < LZMA_DICT_SIZE_MIN) opt.dict_size = LZMA_DICT_SIZE_MIN;
  uint64_t size = get_le(stream, 5, 8);
  opt.ext_flags = 0;  // known size: an end marker is an error
  opt.ext_size_low = static_cast<uint32_t>(size);
  opt.ext_size_high = static_cast<uint32_t>(size >> 32);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

  Coder c;
  lzma_ret r = lzma_raw_decoder(&c.strm, filters);
  if (r != LZMA_OK) throw LzmaError("LZMA decoder: " + describe(r));
  auto body = stream.subspan(kAloneHeaderSize);
  Bytes out = run(c, body);
  if (c.strm.avail_in != 0)
    throw LzmaError(std::to_string(c.strm.avail_in) + " bytes follow the end of the stream");
  if (size != kUnknownSize && out.size() != size)
    throw LzmaError("stream holds " + std::to_string(out.size()) + " bytes, header says " +
                    std::to_string(size));
  return out;
}

}  // namespace vamo::image
