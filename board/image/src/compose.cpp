/*
 * Builds two byte images and checks that each fits the board's memory map. One is the raw kernel
 * with an optional device tree appended, the other a boot stage followed by a stream. Addresses
 * are computed in 64 bits from the layout constants, and a violated limit throws LayoutError, so a
 * caller gets either a complete image or none.
 */
#include "compose.hpp"

#include "image_layout.hpp"

#include <cstdio>
#include <string>

namespace vamo::image {
namespace {

std::string hex(uint64_t v) {
  // The longest result, "0x" with 16 digits and the terminator, takes 19 bytes.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Big-endian read without a bounds check: the caller ensures that at + 3 lies inside b.
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void check_tree(const Bytes& dtb) {
  // The size test comes first so that both header reads, at 0 and 4, stay inside the file.
  if (dtb.size() < kFdtHeaderSize || be32(dtb, 0) != kFdtMagic)
    throw LayoutError("device tree: not a flattened device tree (no 0xd00dfeed magic)");
  uint32_t total = be32(dtb, 4);
  // The kernel takes the tree's own size field; a file that says otherwise
  // would leave bytes the kernel ignores or make it read past the payload.
  if (total != dtb.size())
    throw LayoutError("device tree: total size field " + std::to_string(total) +
                      " differs from the file's " + std::to_string(dtb.size()) + " bytes");
}

}  // namespace

Bytes build_payload(const PayloadInputs& in) {
  if (in.kernel.empty()) throw LayoutError("kernel: empty image");
  const uint64_t tree_at = uint64_t(kLoadAddress) + in.kernel.size();
  // Ending exactly at the zero-initialised data is allowed; a tree then has a room of 0.
  if (tree_at > in.kernel_bss_start)
    throw LayoutError("kernel: the raw image ends at " + hex(tree_at) +
                      ", past the start of its zero-initialised data at " +
                      hex(in.kernel_bss_start));
  Bytes payload = in.kernel;
  if (in.dtb) {
    check_tree(*in.dtb);
    // Cannot wrap, as tree_at was checked against the same bound above.
    const uint64_t room = in.kernel_bss_start - tree_at;
    if (in.dtb->size() > room)
      throw LayoutError("device tree: " + std::to_string(in.dtb->size()) +
                        " bytes do not fit between the appended-tree location " + hex(tree_at) +
                        " and the kernel's zero-initialised data at " +
                        hex(in.kernel_bss_start) + " (at most " + std::to_string(room) +
                        " bytes)");
    // No padding goes in between: the tree must start at tree_at, the kernel's very end.
    payload.insert(payload.end(), in.dtb->begin(), in.dtb->end());
  }
  if (payload.size() > kMaxPayloadSize)
    throw LayoutError("payload: " + std::to_string(payload.size()) +
                      " bytes would be decoded past the boot stage at " + hex(kBootLinkAddress) +
                      " (at most " + std::to_string(kMaxPayloadSize) + " bytes)");
  return payload;
}

void check_boot_image(size_t boot_image_size) {
  // The copy runs from the load address up to the zero-initialised data:
  // the image rounded up to a cache line, plus the reserve.
  const uint64_t end = uint64_t(kBootLinkAddress) + boot_image_size;
  // The mask rounds up only if the line size is a power of two: with 32, an end of 0x1001 becomes
  // 0x1020.
  const uint64_t copied = ((end + kBootCacheLine - 1) & ~uint64_t(kBootCacheLine - 1)) +
                          kBootReserve - kBootLinkAddress;
  if (kLoadAddress + copied > kBootLinkAddress)
    throw LayoutError("boot image: " + std::to_string(boot_image_size) +
                      " bytes are too many for the boot stage to move itself from " +
                      hex(kLoadAddress) + " to " + hex(kBootLinkAddress) + " (at most " +
                      std::to_string(kMaxPayloadSize - kBootReserve) + " bytes)");
}

Bytes build_boot_image(const Bytes& boot_stage, const Bytes& stream) {
  if (boot_stage.empty()) throw LayoutError("boot stage: empty binary");
  Bytes image = boot_stage;
  image.insert(image.end(), stream.begin(), stream.end());
  // Checked after joining, because the stream's bytes count towards the copy too.
  check_boot_image(image.size());
  return image;
}

}  // namespace vamo::image
