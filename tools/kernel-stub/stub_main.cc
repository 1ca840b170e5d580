// Test kernel: reports what the boot stage handed over, then ends the run.

#include <stdint.h>

#include "console.h"
#include "rootfs_report.h"
#include "stub.h"

extern "C" const uint32_t stub_appended_dtb[];
extern "C" const uint8_t stub_image_start[];

namespace {
// The tree's magic 0xd00dfeed is stored big-endian; read as a little-endian
// word it is 0xedfe0dd0.
constexpr uint32_t kFdtMagicLe = 0xedfe0dd0;
}  // namespace

extern "C" void stub_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  boot_printf("Test kernel running at %08x\n", reinterpret_cast<uintptr_t>(stub_image_start));
  boot_printf("a0=%08x a1=%08x a2=%08x a3=%08x\n", a0, a1, a2, a3);
  uint32_t status;
  asm volatile("mfc0 %0, $12" : "=r"(status));
  boot_printf("Status=%08x\n", status);
  const uintptr_t dtb = reinterpret_cast<uintptr_t>(stub_appended_dtb);
  if (stub_appended_dtb[0] == kFdtMagicLe)
    boot_printf("Device tree at %08x: found\n", dtb);
  else
    boot_printf("Device tree at %08x: missing\n", dtb);
  stub_report_rootfs(a0, a1);
  stub_power_off();
}
