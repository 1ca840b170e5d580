#include "stub.h"

#include "halt.h"

namespace {
#if defined(STUB_QEMU)
// Malta FPGA software reset register: writing this value resets the board,
// which ends qemu when it runs with -no-reboot.
volatile uint32_t* const kMaltaSoftReset = reinterpret_cast<volatile uint32_t*>(0xbf000500);
constexpr uint32_t kMaltaResetValue = 0x42;
#endif
}  // namespace

extern "C" void stub_power_off() {
#if defined(STUB_QEMU)
  *kMaltaSoftReset = kMaltaResetValue;
#endif
  boot_halt();
}
