// libFuzzer target: any input is an LZMA-alone stream for the boot decoder.
// The input is copied to an allocation of its exact size and the output
// area is exactly the header's size (capped), so AddressSanitizer reports
// any read or write outside them.
#include <cstdint>
#include <cstring>
#include <memory>

#include "lzma_alone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = std::make_unique<uint8_t[]>(size ? size : 1);
  std::memcpy(in.get(), data, size);
  uint32_t want = 0;
  for (int i = 0; i < 4 && size >= 9; i++)
    want |= static_cast<uint32_t>(data[5 + i]) << (8 * i);
  const uint32_t capacity = want == 0 || want > (1u << 16) ? 1u << 16 : want;
  auto out = std::make_unique<uint8_t[]>(capacity);
  boot_lzma_alone_result r = boot_lzma_alone_decode(in.get(), size, out.get(), capacity);
  if (r.written > capacity)
    __builtin_trap();
  return 0;
}
