#include "fdt_bootargs.h"

namespace {

// Structure block tokens.
constexpr uint32_t kBeginNode = 1, kEndNode = 2, kProp = 3, kNop = 4, kEnd = 9;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool equal(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// A node name matches "chosen" with or without a unit address.
bool is_chosen(const char* name) {
  const char* want = "chosen";
  while (*want && *name == *want) ++name, ++want;
  return !*want && (*name == 0 || *name == '@');
}

// Length of a NUL-terminated text in [p, end), or -1 if the NUL is missing.
int32_t text_len(const uint8_t* p, const uint8_t* end) {
  for (const uint8_t* q = p; q < end; ++q)
    if (*q == 0) return int32_t(q - p);
  return -1;
}

uint32_t align4(uint32_t v) { return (v + 3) & ~3u; }

}  // namespace

uint32_t fdt_total_size(const uint8_t* fdt) {
  return be32(fdt) == kFdtMagic ? be32(fdt + 4) : 0;
}

const char* fdt_chosen_bootargs(const uint8_t* fdt, uint32_t limit) {
  if (limit < kFdtHeaderSize || be32(fdt) != kFdtMagic) return nullptr;
  uint32_t total = be32(fdt + 4);
  uint32_t off_struct = be32(fdt + 8), off_strings = be32(fdt + 12);
  uint32_t size_strings = be32(fdt + 32), size_struct = be32(fdt + 36);
  if (total > limit || total < kFdtHeaderSize) return nullptr;
  if (off_struct > total || size_struct > total - off_struct) return nullptr;
  if (off_strings > total || size_strings > total - off_strings) return nullptr;

  const uint8_t* strings = fdt + off_strings;
  const uint8_t* strings_end = strings + size_strings;
  const uint8_t* p = fdt + off_struct;
  const uint8_t* end = p + size_struct;
  int depth = 0;          // 1 inside the root node, 2 in its children
  bool in_chosen = false;  // the current depth-2 node is /chosen
  while (end - p >= 4) {
    uint32_t token = be32(p);
    p += 4;
    switch (token) {
      case kBeginNode: {
        int32_t n = text_len(p, end);
        if (n < 0) return nullptr;
        ++depth;
        if (depth == 2) in_chosen = is_chosen(reinterpret_cast<const char*>(p));
        p += align4(uint32_t(n) + 1);
        break;
      }
      case kEndNode:
        if (depth == 2) in_chosen = false;
        if (--depth < 0) return nullptr;
        break;
      case kProp: {
        if (end - p < 8) return nullptr;
        uint32_t len = be32(p), name_off = be32(p + 4);
        p += 8;
        if (len > uint32_t(end - p) || name_off >= size_strings) return nullptr;
        const uint8_t* name = strings + name_off;
        if (text_len(name, strings_end) < 0) return nullptr;
        if (depth == 2 && in_chosen && equal(reinterpret_cast<const char*>(name), "bootargs")) {
          if (len == 0 || p[len - 1] != 0) return nullptr;
          return reinterpret_cast<const char*>(p);
        }
        p += align4(len);
        break;
      }
      case kNop:
        break;
      case kEnd:
        return nullptr;
      default:
        return nullptr;
    }
  }
  return nullptr;
}
