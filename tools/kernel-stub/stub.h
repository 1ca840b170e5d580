// Pieces of the test kernel shared between its source files.
#pragma once

#include <stdint.h>

extern "C" {
void stub_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
// Ends the run: the emulator exits (it runs with -no-reboot); on the board
// the processor spins.
[[noreturn]] void stub_power_off();
}
