// Nesting of the layers, innermost first: kernel + tree = payload; payload
// compressed = kernel stream; boot stage + stream = boot image; boot image
// wrapped = program file. Every limit that the boot stage or the kernel
// would trip over at boot is checked here instead, before anything is written.
#pragma once

#include "lzma_streams.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vamo::image {

struct LayoutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PayloadInputs {
  Bytes kernel;              // raw image from the load address to the appended-tree location
  std::optional<Bytes> dtb;  // flattened device tree, appended as is
  uint32_t kernel_bss_start;  // the kernel clears from here at entry
};

// kernel + tree, after checking the tree and both limits.
Bytes build_payload(const PayloadInputs& in);

// The boot stage's code and messages followed by the kernel stream, both as
// given: the boot stage must not depend on where the stream ends (the board's
// boot stage does, and is linked with its stream instead).
Bytes build_boot_image(const Bytes& boot_stage, const Bytes& stream);

// Refuses a boot image that the boot stage cannot move to its link address
// without overwriting words it has not copied yet.
void check_boot_image(size_t boot_image_size);

}  // namespace vamo::image
