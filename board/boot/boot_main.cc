// The boot stage's main routine: banner, kernel stream header, decoding to
// the kernel's place, cache maintenance and the jump into the kernel.

#include <stdint.h>

#include "console.h"
#include "halt.h"
#include "lzma_decode.h"

// Placed by the link script: the stream follows the messages and ends with
// the boot image; the probability workspace starts at the top of the stack.
extern "C" const uint8_t _boot_stream_start[];
extern "C" const uint8_t _boot_stream_end[];
extern "C" uint32_t _boot_workspace[];

namespace {

constexpr uintptr_t kKernelAddress = 0x80001000;
constexpr uintptr_t kLinkAddress = 0x82000000;  // the link script checks it
constexpr uintptr_t kCacheLine = 32;
constexpr uint32_t kCacheHitWritebackInvD = 0x15;
constexpr uint32_t kCacheHitInvI = 0x10;

// The eight words of zero-initialised data, in this order.
struct BootVars {
  uint32_t remaining;      // stream bytes not yet taken by boot_lzma_read_byte
  const uint8_t* input;    // next stream byte
  boot_lzma_props props;   // lc, lp, pb, workspace
  uint32_t kernel_size;    // low 32 bits of the header's size
  uintptr_t kernel_address;
};
static_assert(sizeof(BootVars) == 8 * 4);

BootVars boot_vars;

[[noreturn]] void halt_system() {
  boot_printf("\nSystem halted!\n");
  boot_halt();
}

[[noreturn]] void data_error() {
  boot_printf("failed, ");
  boot_printf("data error!\n");
  halt_system();
}

// Write back and invalidate [start, end] line by line, data side first.
void sync_caches(uintptr_t start, uintptr_t last) {
  for (uintptr_t line = start & ~(kCacheLine - 1); line <= (last & ~(kCacheLine - 1));
       line += kCacheLine) {
    asm volatile("cache %0, 0(%1)" ::"i"(kCacheHitWritebackInvD), "r"(line) : "memory");
    asm volatile("cache %0, 0(%1)" ::"i"(kCacheHitInvI), "r"(line) : "memory");
  }
}

[[noreturn]] void enter_kernel(uintptr_t entry, uint32_t a0, uint32_t a1, uint32_t a2,
                               uint32_t a3) {
  register uint32_t r4 asm("$4") = a0;
  register uint32_t r5 asm("$5") = a1;
  register uint32_t r6 asm("$6") = a2;
  register uint32_t r7 asm("$7") = a3;
  asm volatile(".set push\n.set noreorder\njr %4\nnop\n.set pop"
               :: "r"(r4), "r"(r5), "r"(r6), "r"(r7), "r"(entry) : "memory");
  __builtin_unreachable();
}

}  // namespace

extern "C" uint8_t boot_lzma_read_byte() {
  boot_vars.remaining--;
  return *boot_vars.input++;
}

extern "C" [[noreturn]] void boot_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  // The monitor's arguments wait in this frame until the kernel gets them.
  volatile uint32_t monitor_args[4] = {a0, a1, a2, a3};
  boot_printf("\n\nTolvane kernel loader for MIPS based SoC\n");
  boot_printf("LH-62 \"Vamo\" boot stage\n");

  boot_vars.kernel_address = kKernelAddress;
  boot_vars.input = _boot_stream_start;
  boot_vars.remaining = static_cast<uint32_t>(_boot_stream_end - _boot_stream_start);

  // Header: properties, dictionary size (not needed: the output is its own
  // dictionary), kernel size low and high halves, all little-endian.
  const uint32_t props = boot_lzma_read_byte();
  uint32_t size = 0;
  for (uint32_t i = 1; i < kBootLzmaHeaderSize; i++) {
    // Shifted in from the top: after byte 8 the dictionary size has gone
    // and the four size bytes remain.
    const uint32_t byte = boot_lzma_read_byte();
    if (i < 9)
      size = (size >> 8) | (byte << 24);
  }
  boot_vars.kernel_size = size;

  if (!boot_lzma_split_props(props, &boot_vars.props)) {
    boot_printf("Incorrect LZMA stream properties!\n");
    halt_system();
  }

  boot_printf("Decompressing kernel... ");

  // Nothing may be decoded over the boot stage itself; and a stream shorter
  // than its header has left `remaining` wrapped below zero, so the input
  // end computed from it would lie before the input pointer.
  if (size == 0 || size > kLinkAddress - kKernelAddress ||
      static_cast<int32_t>(boot_vars.remaining) < 0)
    data_error();

  boot_vars.props.probs = _boot_workspace;
  boot_lzma_reset_probs(&boot_vars.props);

  const uint8_t* in_end = boot_vars.input + boot_vars.remaining;
  uint8_t* kernel = reinterpret_cast<uint8_t*>(boot_vars.kernel_address);
  if (boot_lzma_decode(&boot_vars.props, boot_vars.input, in_end, kernel, size, nullptr) !=
      BOOT_LZMA_OK)
    data_error();
  boot_printf("done!\n");

  sync_caches(boot_vars.kernel_address, boot_vars.kernel_address + size - 1);

  boot_printf("Starting kernel at %08x...\n\n", boot_vars.kernel_address);
  enter_kernel(boot_vars.kernel_address, monitor_args[0], monitor_args[1], monitor_args[2],
               monitor_args[3]);
}
