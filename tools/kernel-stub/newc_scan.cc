#include "newc_scan.h"

namespace {

constexpr uint32_t kHeaderSize = 110;  // "070701" and 13 fields of 8 hex digits
constexpr uint32_t kNameSizeField = 11, kFileSizeField = 6;

// Field n (0-based after the magic) as a number; false if not 8 hex digits.
bool field(const uint8_t* header, uint32_t n, uint32_t* out) {
  uint32_t v = 0;
  const uint8_t* p = header + 6 + 8 * n;
  for (int i = 0; i < 8; ++i) {
    uint8_t c = p[i];
    uint32_t d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v << 4 | d;
  }
  *out = v;
  return true;
}

bool is_magic(const uint8_t* p) {
  const char* m = "070701";
  for (int i = 0; i < 6; ++i)
    if (p[i] != uint8_t(m[i])) return false;
  return true;
}

bool is_trailer(const uint8_t* name, uint32_t namesize) {
  const char* t = "TRAILER!!!";
  if (namesize != 11) return false;
  for (uint32_t i = 0; i < 11; ++i)
    if (name[i] != uint8_t(t[i])) return false;  // includes the NUL
  return true;
}

uint32_t align4(uint32_t v) { return (v + 3) & ~3u; }

}  // namespace

newc_summary newc_scan(const uint8_t* archive, uint32_t size) {
  newc_summary s{0, false};
  uint32_t at = 0;
  while (size - at >= kHeaderSize) {
    const uint8_t* h = archive + at;
    uint32_t namesize, filesize;
    if (!is_magic(h) || !field(h, kNameSizeField, &namesize) ||
        !field(h, kFileSizeField, &filesize))
      return s;
    if (namesize == 0 || namesize > size - at - kHeaderSize) return s;
    if (is_trailer(h + kHeaderSize, namesize)) {
      s.trailer = true;
      return s;
    }
    uint32_t data = align4(at + kHeaderSize + namesize);
    if (data > size || filesize > size - data) return s;
    ++s.members;
    at = align4(data + filesize);
    if (at > size) return s;
  }
  return s;
}
