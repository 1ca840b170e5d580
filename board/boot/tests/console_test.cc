// The print core and the UART writer, run on the host with the UART's bytes
// collected and the halt turned into an exception.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"

namespace {

// Global because the UART hook is a plain function pointer with no context argument to carry a
// destination.
std::string g_wire;
// Carries no data: its type alone lets print() tell a halt from a normal return.
struct Halted {};

void collect(uint8_t c) { g_wire.push_back(static_cast<char>(c)); }
// Must leave by throwing, since boot_halt() calls abort() as soon as the hook returns.
[[noreturn]] void halt() { throw Halted{}; }

class Console : public ::testing::Test {
 protected:
  // The hooks are process-wide, so they are set again before each test instead of relying on what
  // an earlier one left.
  void SetUp() override {
    g_wire.clear();
    boot_host_uart_hook = collect;
    boot_host_halt_hook = halt;
  }
};

// Runs lp_Print; the second member is true when it halted.
std::pair<std::string, bool> print(const std::string& fmt, std::vector<boot_word> args) {
  // A test calls this once per table row, so the clearing in SetUp() alone would let rows run
  // together.
  g_wire.clear();
  args.resize(args.size() + 4, 0);  // a conversion too many reads zeros, not the stack
  bool halted = false;
  try {
    lp_Print(fmt.c_str(), args.data());
  } catch (const Halted&) {
    halted = true;
  }
  // Bytes sent before a halt are kept, which lets a row expect both the earlier output and the
  // fatal message.
  return {g_wire, halted};
}

// Going through uint32_t keeps the upper half zero where boot_word has 64 bits: -42 becomes
// 0xffffffd6, not a sign-extended word.
boot_word word(int32_t v) { return static_cast<uint32_t>(v); }
// Only the address is stored, so the string must outlive the lp_Print call.
boot_word ptr(const char* s) { return reinterpret_cast<boot_word>(s); }

struct Case {
  const char* name;
  std::string fmt;
  std::vector<boot_word> args;
  std::string wire;     // every byte the UART got
  bool halted = false;  // the print core ended in its fatal loop
};

// Each row is one lp_Print call with its exact wire bytes. Width counts the sign, so -42 under
// %05d is a minus, two zeros and 42. A character that is no conversion is printed itself and the
// rest becomes plain text: in %0-5d the minus ends the conversion, which leaves -5d. An overlong
// run or field sends none of its own bytes, but text before it is already out, hence "ok" ahead of
// the fatal message for ok%257d.
TEST_F(Console, FormatTable) {
  const std::string fatal = "fatal error in lp_Print!";
  const std::string run256(256, 'x');
  // The rows hold raw pointers into these strings, so they must stay alive and unmodified while
  // the table is used.
  static const std::string long256(256, 's');
  static const std::string long257(257, 's');
  static const char kAbcdef[] = "abcdef";
  static const char kAb[] = "ab";
  static const char kEmpty[] = "";
  const std::vector<Case> cases = {
      {"line feed gets a carriage return", "a\nb", {}, "a\n\rb"},
      {"carriage return unchanged", "a\rb", {}, "a\rb"},
      {"line feed in a string argument", "%s", {ptr("x\ny")}, "x\n\ry"},
      {"empty format", "", {}, ""},
      {"NUL char alone is the end signal", "%c", {'\0'}, ""},
      {"NUL char in a field is sent", "%3c", {'\0'}, std::string("  \0", 3)},
      {"char right-justified", "%5c", {'A'}, "    A"},
      {"char left-justified", "%-5c", {'A'}, "A    "},
      {"char takes the low 8 bits", "%c", {0x1234541}, "A"},
      {"char ignores the zero flag", "%03c", {'A'}, "  A"},
      {"hex zero-padded", "%08x", {0x80001000}, "80001000"},
      {"hex space-padded", "%8x", {0x1000}, "    1000"},
      {"hex upper case", "%X", {0xabc}, "ABC"},
      {"hex lower case", "%x", {0xabcdef01}, "abcdef01"},
      {"negative zero-padded", "%05d", {word(-42)}, "-0042"},
      {"negative space-padded", "%5d", {word(-42)}, "  -42"},
      {"negative in width 6", "%6d", {word(-42)}, "   -42"},
      {"positive zero-padded", "%05d", {42}, "00042"},
      {"left-justified ignores zero pad", "%-05d", {42}, "42   "},
      {"left-justified negative", "%-6d", {word(-42)}, "-42   "},
      {"most negative", "%d", {word(INT32_MIN)}, "-2147483648"},
      {"capital D", "%D", {word(-7)}, "-7"},
      {"unsigned", "%u", {0xffffffff}, "4294967295"},
      {"capital U", "%U", {10}, "10"},
      {"binary", "%b", {5}, "101"},
      {"octal", "%o", {8}, "10"},
      {"capital O", "%O", {0777}, "777"},
      {"zero", "%d", {0}, "0"},
      {"one l skipped", "%ld", {12}, "12"},
      {"second l is a conversion", "%lld", {12}, "ld"},
      {"l after a flag is a conversion", "%-ld", {12}, "ld"},
      {"zero before minus", "%0-5d", {12}, "-5d"},
      {"precision ignored", "%5.2d", {7}, "    7"},
      {"bare precision", "%.x", {255}, "ff"},
      {"string longer than width", "%3s", {ptr(kAbcdef)}, "abcdef"},
      {"string right-justified", "%5s", {ptr(kAb)}, "   ab"},
      {"string left-justified", "%-5s", {ptr(kAb)}, "ab   "},
      {"string ignores zero pad", "%05s", {ptr(kAb)}, "   ab"},
      {"empty string padded", "%2s", {ptr(kEmpty)}, "  "},
      {"percent", "100%%", {}, "100%"},
      {"unknown conversion", "%q", {}, "q"},
      {"unknown conversion ignores width", "%-08q", {}, "q"},
      {"unknown conversion takes no argument", "%q%d", {5}, "q5"},
      {"trailing percent", "ab%", {}, "ab"},
      {"trailing flags", "ab%-0", {}, "ab"},
      {"trailing width", "ab%12", {}, "ab"},
      {"each conversion one word", "%d %x %s %c", {1, 0x2f, ptr(kAb), 'z'}, "1 2f ab z"},
      {"banner", "\n\nTolvane kernel loader for MIPS based SoC\n", {},
       "\n\r\n\rTolvane kernel loader for MIPS based SoC\n\r"},
      {"kernel line", "Starting kernel at %08x...\n\n", {0x80001000},
       "Starting kernel at 80001000...\n\r\n\r"},
      // The 256-byte field buffer: the longest plain run and field.
      {"plain run of 256", run256, {}, run256},
      {"plain run of 257", run256 + "x", {}, fatal, true},
      {"run of 257 before a conversion", run256 + "x%d", {1}, fatal, true},
      {"runs of 256 around a conversion", run256 + "%d" + run256, {1}, run256 + "1" + run256},
      {"number field of 256", "%256d", {7}, std::string(255, ' ') + "7"},
      {"number field of 257", "ok%257d", {7}, "ok" + fatal, true},
      {"zero-padded field of 256", "%0256x", {0xab}, std::string(254, '0') + "ab"},
      {"char field of 257", "%257c", {'A'}, fatal, true},
      {"char field of 256", "%-256c", {'A'}, "A" + std::string(255, ' ')},
      {"string of 256", "%s", {ptr(long256.c_str())}, long256},
      {"string of 257", "%s", {ptr(long257.c_str())}, fatal, true},
      {"string width of 257", "%257s", {ptr("a")}, fatal, true},
  };
  for (const Case& c : cases) {
    auto [wire, halted] = print(c.fmt, c.args);
    // The wire text alone could not tell a real halt from a print that sent the message and
    // returned.
    EXPECT_EQ(halted, c.halted) << c.name;
    EXPECT_EQ(wire, c.wire) << c.name;
  }
}

// The count decides what is sent, not a terminating NUL. The one exception is a single NUL byte
// with count 1, which sends nothing; two NULs go out as data.
TEST_F(Console, WriterCountsAndEndSignal) {
  struct W {
    const char* name;
    std::string bytes;
    int count;
    std::string wire;
  };
  // The NUL rows use the count constructor because a std::string made from a literal stops at the
  // first NUL.
  const std::vector<W> cases = {
      {"one NUL is dropped", std::string(1, '\0'), 1, ""},
      {"two NULs are sent", std::string(2, '\0'), 2, std::string(2, '\0')},
      {"count 0", "abc", 0, ""},
      {"negative count", "abc", -3, ""},
      {"count limits the bytes", "abc", 2, "ab"},
      {"line feed then carriage return", "\n", 1, "\n\r"},
      {"one byte", "z", 1, "z"},
  };
  for (const W& c : cases) {
    g_wire.clear();
    boot_uart_write(nullptr, c.bytes.data(), c.count);
    EXPECT_EQ(g_wire, c.wire) << c.name;
  }
}

TEST_F(Console, FormatNumberWritesOnlyTheField) {
  char buf[16];
  // The filler shows where writing stopped: a byte past the returned length must still hold what
  // was there before.
  std::fill(std::begin(buf), std::end(buf), '#');
  // The sign is passed apart from the magnitude, so 42 with the negative flag gives -0042, and the
  // returned 5 includes the minus.
  EXPECT_EQ(boot_format_number(buf, 42, 10, 1, 5, 0, '0', 0), 5);
  EXPECT_EQ(std::string(buf, 6), "-0042#");  // no terminating NUL
  EXPECT_EQ(boot_format_number(buf, 0xbeef, 16, 0, 0, 0, ' ', 1), 4);
  // The buffer is not refilled between calls. BEEF replaces the first four bytes of -0042, and the
  // 2 left in the fifth shows that nothing was written after the field.
  EXPECT_EQ(std::string(buf, 5), "BEEF2");
  // Left alignment wins over the zero pad: the value 0 in width 3 is followed by two spaces, since
  // trailing zeros would change the number read.
  EXPECT_EQ(boot_format_number(buf, 0, 2, 0, 3, 1, '0', 0), 3);
  EXPECT_EQ(std::string(buf, 3), "0  ");
}

}  // namespace
