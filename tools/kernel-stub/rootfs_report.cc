#include "rootfs_report.h"

#include "console.h"
#include "fdt_bootargs.h"
#include "lzma_decode.h"
#include "newc_scan.h"

// From the link script: the first byte after the raw image (where the tree is
// appended), the start of the zero-initialised data and the top of the stack
// above it, where free memory begins. From initramfs.S, when the image links it in (weak: the kernel
// without an archive reports none): the archive stream and its length word.
extern "C" const uint8_t stub_appended_dtb[];
extern "C" const uint8_t stub_bss_start[];
extern "C" const uint8_t stub_stack_top[];
extern "C" const uint8_t stub_initramfs_start[] __attribute__((weak));
extern "C" const uint8_t stub_initramfs_end[] __attribute__((weak));
extern "C" const uint32_t stub_initramfs_size __attribute__((weak));

namespace {

// The tree arrives either appended to the image or, when a0 is -2, at a1.
constexpr uint32_t kTreeInRegisterA0 = 0xfffffffe;
// The first word of a tree as a little-endian processor reads it.
constexpr uint32_t kFdtMagicLe = 0xedfe0dd0;
// The kernel copies at most this much of bootargs.
constexpr uint32_t kCmdlineMax = 4096;
// The unpacked archive goes to the RAM above the kernel, up to the end of
// the emulator's (and the smallest board's) 128 MiB.
constexpr uintptr_t kWorkAreaEnd = 0x88000000;
constexpr uintptr_t kWorkAlign = 0x1000;

char cmdline[kCmdlineMax + 1 + 64];

uint32_t le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

uint32_t append(uint32_t at, const char* text, uint32_t max) {
  while (*text && at < max) cmdline[at++] = *text++;
  return at;
}

void report_cmdline(const uint8_t* tree, uint32_t room) {
  const char* bootargs = tree ? fdt_chosen_bootargs(tree, room) : nullptr;
  uint32_t n = 0;
  if (bootargs && *bootargs) {
    n = append(0, bootargs, kCmdlineMax);
    n = append(n, " ", sizeof cmdline - 1);
  }
  n = append(n, kStubBuiltinCmdline, sizeof cmdline - 1);
  cmdline[n] = 0;
  boot_printf("Kernel command line: %s\n", cmdline);
}

const uint8_t* find_tree(uint32_t a0, uint32_t a1, uint32_t* room) {
  const uint8_t* appended = stub_appended_dtb;
  if (le32(appended) == kFdtMagicLe) {
    uint32_t size = fdt_total_size(appended);
    uint32_t limit = uint32_t(stub_bss_start - appended);
    boot_printf("device tree: appended at %08x, %u bytes\n", uintptr_t(appended), size);
    if (size <= limit)
      boot_printf("device tree: fits before the zero-initialised data at %08x\n",
                  uintptr_t(stub_bss_start));
    else
      boot_printf("device tree: runs %u bytes into the zero-initialised data at %08x\n",
                  size - limit, uintptr_t(stub_bss_start));
    *room = limit;
    return appended;
  }
  if (a0 == kTreeInRegisterA0) {
    const uint8_t* given = reinterpret_cast<const uint8_t*>(uintptr_t(a1));
    if (le32(given) == kFdtMagicLe) {
      boot_printf("device tree: passed in a1 at %08x\n", a1);
      *room = fdt_total_size(given);
      return given;
    }
  }
  boot_printf("device tree: none\n");
  return nullptr;
}

void report_archive() {
  if (!stub_initramfs_start || !stub_initramfs_end || !&stub_initramfs_size) {
    boot_printf("initramfs: none\n");
    return;
  }
  const uint8_t* stream = stub_initramfs_start;
  uint32_t len = uint32_t(stub_initramfs_end - stub_initramfs_start);
  boot_printf("initramfs: %u bytes compressed, length word %s\n", len,
              stub_initramfs_size == len ? "matches" : "does not match");
  boot_lzma_props props;
  if (len < kBootLzmaHeaderSize || !boot_lzma_split_props(stream[0], &props)) {
    boot_printf("initramfs: not an LZMA-alone stream\n");
    return;
  }
  uint32_t size = le32(stream + 5);  // all ones: given by the end marker

  uintptr_t work = (uintptr_t(stub_stack_top) + kWorkAlign - 1) & ~(kWorkAlign - 1);
  props.probs = reinterpret_cast<uint32_t*>(work);
  uintptr_t out = work + 4 * boot_lzma_probs_count(props.lc, props.lp);
  out = (out + kWorkAlign - 1) & ~(kWorkAlign - 1);
  uint32_t capacity = uint32_t(kWorkAreaEnd - out);
  if (size < capacity) capacity = size;
  boot_lzma_reset_probs(&props);

  uint32_t written = 0;
  int status = boot_lzma_decode(&props, stream + kBootLzmaHeaderSize, stream + len,
                                reinterpret_cast<uint8_t*>(out), capacity, &written);
  if (status != BOOT_LZMA_OK) {
    boot_printf("initramfs: data error after %u bytes\n", written);
    return;
  }
  boot_printf("initramfs: %u bytes unpacked at %08x\n", written, out);
  newc_summary s = newc_scan(reinterpret_cast<const uint8_t*>(out), written);
  boot_printf("initramfs: %u members, trailer %s\n", s.members, s.trailer ? "found" : "missing");
}

}  // namespace

extern "C" void stub_report_rootfs(uint32_t a0, uint32_t a1) {
  uint32_t room = 0;
  const uint8_t* tree = find_tree(a0, a1, &room);
  report_cmdline(tree, room);
  report_archive();
}
