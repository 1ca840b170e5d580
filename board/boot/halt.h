// The end of every failure path: spin until the board is reset.
#pragma once

#if defined(BOOT_HOST)
#include <stdlib.h>
#include "console.h"
[[noreturn]] inline void boot_halt() {
  boot_host_halt_hook();
  abort();  // a hook that returns has no loop to stay in
}
#else
[[noreturn]] inline void boot_halt() {
  // A branch to itself: with interrupts off only a reset leaves it.
  asm volatile(".set push\n.set noreorder\n1: b 1b\nnop\n.set pop");
  __builtin_unreachable();
}
#endif
