// One AT command exchange with a modem, and the dispatch of its answer.
#pragma once

#include <cstddef>
#include <string_view>

#include "modem_status.h"

// Reads one answer line (line feed removed, a passed-on carriage return kept).
using at_line_handler = void (*)(modem_status &m, std::string_view line);

// Sizes of the exchange's buffers; each ends in a zero byte.
constexpr std::size_t at_command_size = 100;  // command, "\r\n", zero: 97 characters at most
constexpr std::size_t at_expected_size = 100;
constexpr std::size_t at_reply_size = 100;    // 99 bytes of answer at most
constexpr std::size_t at_read_max = 100;      // bytes asked for by one read

// Results of send_at_command.
constexpr int at_answered = 0;     // final result seen, answer dispatched
constexpr int at_timed_out = 1;    // budget spent, or the answer outgrew the buffer
                                   // (its whole lines dispatched)
constexpr int at_port_failed = -1; // waiting for or reading from the port failed

// Writes command to the modem's port and collects its answer until a final
// result code arrives or timeout_ms is spent, then hands the answer to
// parse_at_reply. The whole exchange shares the one budget. Input waiting
// before the write is dispatched ahead of the answer, in a buffer of its
// own, but only a final result read after the write ends the exchange; an
// answer that outgrows its buffer ends the exchange, its whole lines are
// dispatched and the input still pending is dropped. Waiting input that
// alone fills its buffer is dropped before the write, and the exchange goes
// on.
int send_at_command(modem_status &m, const char *command, const char *expected, int timeout_ms,
                    const char *prefix, at_line_handler handler);

// Cuts answer into lines and gives each to handler (lines containing prefix)
// or to the mobile-error handlers.
void parse_at_reply(modem_status &m, std::string_view answer, const char *prefix,
                    at_line_handler handler);

// Whether an answer collected so far holds a final result code.
bool has_final_result(std::string_view answer, std::string_view expected);
