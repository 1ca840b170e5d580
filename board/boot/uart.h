// The boot console's UART: a 16550-compatible port used through uncached,
// 32-bit accesses. Base and register spacing are build settings
// (BOOT_UART_BASE, BOOT_UART_SHIFT: register n lies at base + (n << shift)).
#pragma once

#include <stdint.h>

#if !defined(BOOT_HOST)
#if !defined(BOOT_UART_BASE) || !defined(BOOT_UART_SHIFT)
#error "BOOT_UART_BASE and BOOT_UART_SHIFT select the console's UART"
#endif

constexpr uintptr_t kUartBase = BOOT_UART_BASE;
constexpr uint32_t kUartShift = BOOT_UART_SHIFT;
constexpr uint32_t kUartTxHolding = 0;
constexpr uint32_t kUartLineStatus = 5;
constexpr uint32_t kUartTxEmpty = 0x40;  // line status: transmitter empty

inline volatile uint32_t* uart_reg(uint32_t n) {
  return reinterpret_cast<volatile uint32_t*>(kUartBase + (n << kUartShift));
}

inline void uart_wait_tx_empty() {
  while (!(*uart_reg(kUartLineStatus) & kUartTxEmpty)) {
  }
}

inline void uart_send(uint8_t c) {
  uart_wait_tx_empty();
  *uart_reg(kUartTxHolding) = c;
  uart_wait_tx_empty();
}
#endif
