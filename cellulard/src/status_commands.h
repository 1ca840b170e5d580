// The status commands of a poll cycle and the handlers that read their answers.
#pragma once

#include <array>
#include <string_view>

#include "at_exchange.h"
#include "modem_status.h"

// Every command expects this final result.
constexpr const char *at_ok = "OK";

// Budgets of the two kinds of command, in milliseconds.
constexpr int at_short_timeout = 1500;
constexpr int at_long_timeout = 5000;

struct status_command {
    const char *command;
    int timeout_ms;
    const char *prefix;
    at_line_handler handler;
};

void at_ignore_line(modem_status &m, std::string_view line);
void handle_cpin(modem_status &m, std::string_view line);
void handle_imei(modem_status &m, std::string_view line);
void handle_csq(modem_status &m, std::string_view line);
void handle_creg(modem_status &m, std::string_view line);
void handle_cops(modem_status &m, std::string_view line);
void handle_cgatt(modem_status &m, std::string_view line);
void handle_qnwinfo(modem_status &m, std::string_view line);

// Sent once, when the port has just been opened: echo off, then registration
// reports with location information.
constexpr std::array<status_command, 2> port_setup_commands{{
    {"ATE0", at_short_timeout, "", at_ignore_line},
    {"AT+CREG=2", at_short_timeout, "", at_ignore_line},
}};

// Sent at every cycle, in this order, each to its end before the next.
constexpr std::array<status_command, 7> status_commands{{
    {"AT+CPIN?", at_long_timeout, "+CPIN: ", handle_cpin},
    {"AT+GSN", at_short_timeout, "", handle_imei},
    {"AT+CSQ", at_short_timeout, "+CSQ: ", handle_csq},
    {"AT+CREG?", at_short_timeout, "+CREG: ", handle_creg},
    {"AT+COPS?", at_long_timeout, "+COPS: ", handle_cops},
    {"AT+CGATT?", at_long_timeout, "+CGATT: ", handle_cgatt},
    {"AT+QNWINFO", at_short_timeout, "+QNWINFO: ", handle_qnwinfo},
}};

// One modem's part of a poll cycle: opens the port the first time, then runs
// the status commands.
void update_modem(modem_status &m);
