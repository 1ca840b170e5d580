// Boot console: UART byte output, line-end handling and the print core.

#include "console.h"

#include "halt.h"
#include "uart.h"

#if defined(BOOT_HOST)
void (*boot_host_uart_hook)(uint8_t c) = nullptr;
void (*boot_host_halt_hook)() = nullptr;
#endif

namespace {

const char kFatal[] = "fatal error in lp_Print!";

[[noreturn]] void print_fatal() {
  boot_uart_write(nullptr, kFatal, sizeof kFatal - 1);
  boot_halt();
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes `text` (n bytes) as a field of at least `width` bytes: pad
// characters before it, or spaces after it when left-justified. Returns the
// field's length, the larger of n and width.
int lay_out(char* field, const char* text, uint32_t n, uint32_t width, int left, char pad) {
  const uint32_t len = n > width ? n : width;
  char* p = field;
  if (!left)
    while (p < field + (len - n))
      *p++ = pad;
  for (uint32_t i = 0; i < n; i++)
    *p++ = text[i];
  while (p < field + len)
    *p++ = ' ';
  return static_cast<int>(len);
}

// Numeric conversion characters and their bases; 'd' and 'D' are signed.
const char kNumeric[] = "dDuUoOxXb";
const uint8_t kNumericBase[] = {10, 10, 10, 10, 8, 8, 16, 16, 2};

}  // namespace

extern "C" {

// Not inlined: the UART's two polling loops exist once.
__attribute__((noinline)) void boot_uart_putc(uint8_t c) {
#if defined(BOOT_HOST)
  boot_host_uart_hook(c);
#else
  uart_send(c);
#endif
}

void boot_uart_write(void*, const char* buf, int count) {
  // A single NUL is the print core's end-of-output signal.
  if (count == 1 && buf[0] == '\0')
    return;
  for (int i = 0; i < count; i++) {
    const uint8_t c = static_cast<uint8_t>(buf[i]);
    boot_uart_putc(c);
    if (c == '\n')
      boot_uart_putc('\r');
  }
}

int boot_format_number(char* buf, uint32_t value, uint32_t base, int negative,
                       int width, int left, char pad, int upper) {
  // Digits least significant first, from the end of the scratch buffer
  // backwards, then the sign: the text ends up in reading order.
  char text[33];
  char* p = text + sizeof text;
  const char letter = upper ? 'A' : 'a';
  do {
    uint32_t digit = value % base;
    value /= base;
    *--p = static_cast<char>(digit < 10 ? '0' + digit : letter + digit - 10);
  } while (value != 0);
  if (negative)
    *--p = '-';
  uint32_t n = static_cast<uint32_t>(text + sizeof text - p);
  uint32_t w = static_cast<uint32_t>(width);
  int sign = 0;
  if (!left && negative && pad == '0') {
    // "-0042": the sign goes before the zeros.
    *buf++ = '-';
    p++;
    n--;
    w = w ? w - 1 : 0;
    sign = 1;
  }
  return sign + lay_out(buf, p, n, w, left, pad);
}

void lp_Print(const char* fmt, const boot_word* args) {
  char field[kBootFieldSize];
  for (;;) {
    // Plain text up to the next conversion or the end.
    const char* run = fmt;
    while (*fmt != '\0' && *fmt != '%')
      fmt++;
    if (fmt - run > kBootFieldSize)
      print_fatal();
    boot_uart_write(nullptr, run, static_cast<int>(fmt - run));
    if (*fmt == '\0')
      break;

    fmt++;  // the '%'
    if (*fmt == 'l')
      fmt++;
    int left = 0;
    char pad = ' ';
    if (*fmt == '-') {
      left = 1;
      fmt++;
    }
    if (*fmt == '0') {
      pad = '0';
      fmt++;
    }
    uint32_t width = 0;
    while (is_digit(*fmt))
      width = width * 10 + static_cast<uint32_t>(*fmt++ - '0');
    if (*fmt == '.') {
      fmt++;
      while (is_digit(*fmt))
        fmt++;
    }

    const char conv = *fmt;
    if (conv == '\0')
      break;
    fmt++;

    int k = 0;
    while (kNumeric[k] != '\0' && kNumeric[k] != conv)
      k++;
    int len;
    if (kNumeric[k] != '\0') {
      uint32_t value = static_cast<uint32_t>(*args++);
      const int negative = k < 2 && static_cast<int32_t>(value) < 0;  // 'd', 'D'
      if (negative)
        value = 0u - value;
      if (width > kBootFieldSize)
        print_fatal();
      len = boot_format_number(field, value, kNumericBase[k], negative,
                               static_cast<int>(width), left, pad, conv == 'X');
    } else if (conv != 'c' && conv != 's') {
      // Any other character stands for itself ("%%" prints "%"); flags and
      // width are ignored.
      field[0] = conv;
      len = 1;
    } else {
      // One character or a text, padded with spaces to the width; a text
      // longer than the width is kept whole, the pad character is not used.
      const char ch = static_cast<char>(*args);
      const char* text = conv == 'c' ? &ch : reinterpret_cast<const char*>(*args);
      args++;
      uint32_t n = 1;
      if (conv == 's')
        for (n = 0; n <= kBootFieldSize && text[n] != '\0';)
          n++;
      if ((n > width ? n : width) > kBootFieldSize)
        print_fatal();
      len = lay_out(field, text, n, width, left, ' ');
    }
    boot_uart_write(nullptr, field, len);
  }
  // End of output: the writer drops a lone NUL.
  boot_uart_write(nullptr, "", 1);
}

#if !defined(BOOT_HOST)
void boot_printf(const char* fmt, ...) {
  // The calling convention stores every variadic argument as consecutive
  // 32-bit words; the list starts at the first of them.
  __builtin_va_list ap;
  __builtin_va_start(ap, fmt);
  lp_Print(fmt, reinterpret_cast<const boot_word*>(ap));
  __builtin_va_end(ap);
}
#endif

}  // extern "C"
