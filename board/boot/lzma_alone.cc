/*
 * Checks the header in front of a stream, then sizes a probability workspace from its properties
 * byte and hands the remaining bytes to boot_lzma_decode.
 */
#include "lzma_alone.h"

#include <vector>

boot_lzma_alone_result boot_lzma_alone_decode(const uint8_t* stream, size_t len,
                                              uint8_t* out, uint32_t capacity) {
  boot_lzma_alone_result r{BOOT_LZMA_ALONE_DATA_ERROR, 0, 0};
  if (len < kBootLzmaHeaderSize)
    return r;
  for (int i = 0; i < 4; i++)
    r.size |= static_cast<uint32_t>(stream[5 + i]) << (8 * i);
  boot_lzma_props props{};
  if (!boot_lzma_split_props(stream[0], &props)) {
    r.status = BOOT_LZMA_ALONE_BAD_PROPS;
    return r;
  }
  // The status is still the data error set at the top, so a refused size returns before any
  // workspace is allocated.
  if (r.size == 0 || r.size > capacity)
    return r;
  std::vector<uint32_t> probs(boot_lzma_probs_count(props.lc, props.lp));
  props.probs = probs.data();
  boot_lzma_reset_probs(&props);
  r.status = boot_lzma_decode(&props, stream + kBootLzmaHeaderSize, stream + len, out, r.size,
                              &r.written);
  return r;
}
