// The boot stage's console: polled UART output and a small printf.
#pragma once

#include <stdint.h>

// One argument word of lp_Print: 32 bits on the boot stage's processor, wide
// enough for a pointer in the host build that runs the same source in tests.
using boot_word = uintptr_t;

// Size of lp_Print's field buffer: the longest plain run or formatted field.
constexpr int kBootFieldSize = 256;

extern "C" {
void boot_uart_putc(uint8_t c);
void boot_uart_write(void* ctx, const char* buf, int count);
int boot_format_number(char* buf, uint32_t value, uint32_t base, int negative,
                       int width, int left, char pad, int upper);
void lp_Print(const char* fmt, const boot_word* args);
#if !defined(BOOT_HOST)
void boot_printf(const char* fmt, ...);
#endif
}

#if defined(BOOT_HOST)
// Host build: where the UART's bytes go, and what stands for the endless loop
// of a halt (it must not return; a test throws or longjmps out of it).
extern void (*boot_host_uart_hook)(uint8_t c);
extern void (*boot_host_halt_hook)();
#endif
