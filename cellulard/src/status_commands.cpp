#include "status_commands.h"

#include <cstdio>
#include <fcntl.h>
#include <regex.h>
#include <string>

#include "at_fields.h"

namespace {

// printf's "%s" of a piece that is not zero-terminated.
#define PIECE(sv) static_cast<int>((sv).size()), (sv).data()

// The text printf shows for an absent field.
constexpr std::string_view absent = "(null)";

// A digit from 1 to 9 and 9 to 14 more digits, anywhere in the line.
bool looks_like_imei(std::string_view line)
{
    static regex_t imei_pattern;
    static const bool compiled =
        regcomp(&imei_pattern, "[1-9][0-9]{9,14}", REG_EXTENDED | REG_NOSUB) == 0;
    if (!compiled)
        return false;
    const std::string text(line);
    return regexec(&imei_pattern, text.c_str(), 0, nullptr, 0) == 0;
}

} // namespace

void at_ignore_line(modem_status &, std::string_view)
{
}

void handle_cpin(modem_status &m, std::string_view line)
{
    auto value = field_after_colon(line);
    if (!value)
        return;
    printf("SIM Status: %.*s\n", PIECE(*value));
    m.sim_status = *value;
}

void handle_imei(modem_status &m, std::string_view line)
{
    printf("IMEI: %.*s\n", PIECE(line));
    if (looks_like_imei(line))
        m.imei = line;
    else
        printf("Error in reading IMEI\n");
}

void handle_csq(modem_status &m, std::string_view line)
{
    auto value = field_after_colon(line);
    if (!value)
        return;
    auto first = split_commas(*value)[1];
    if (!first)
        return;
    // 99 ("not measurable") is not treated apart; it reads as 85 dBm.
    m.rssi = static_cast<int32_t>(int64_t{2} * read_number(*first) - 113);
    printf("RSSI: %d\n", m.rssi);
}

void handle_creg(modem_status &m, std::string_view line)
{
    auto value = field_after_colon(line);
    if (!value)
        return;
    printf("CREG Response is %.*s\n", PIECE(*value));
    // The answer gives first the report setting, then the state; location and
    // technology follow. An unsolicited report that arrives inside the answer
    // starts with the state, so its second field is the location area, a
    // quoted hex text: such a line leaves the record as the answer set it.
    auto state = split_commas(*value)[2];
    if (!state || !is_number(*state))
        return;
    m.registration_code = read_number(*state);
    m.roaming = "false";
    printf("Reg Code: %d\n", m.registration_code);
    const registration_state &s = registration_for(m.registration_code);
    m.registration = s.registration;
    m.roaming = s.roaming;
}

void handle_cops(modem_status &m, std::string_view line)
{
    auto value = field_after_colon(line);
    if (!value)
        return;
    auto name = split_commas(*value)[3];
    printf("COPS: %.*s\n", PIECE(name.value_or(absent)));
    m.plmn_description = name.value_or(std::string_view{});
}

void handle_cgatt(modem_status &m, std::string_view line)
{
    auto value = field_after_colon(line);
    if (!value)
        return;
    auto state = split_commas(*value)[1];
    printf("Data: %.*s\n", PIECE(state.value_or(absent)));
    bool attached = state && state->find('1') != std::string_view::npos;
    m.data_connectivity = attached ? "connected" : "disconnected";
}

void handle_qnwinfo(modem_status &m, std::string_view line)
{
    auto value = field_after_colon(line);
    if (!value)
        return;
    fields f = split_commas(*value);
    auto type = f[1], plmn = f[2], band = f[3];
    // "No Service" answers with one field; the last values then stand.
    if (!type || !plmn || !band)
        return;
    printf("Network type: %.*s\n", PIECE(*type));
    printf("PLMN: %.*s\n", PIECE(*plmn));
    printf("Band: %.*s\n", PIECE(*band));
    m.net_type = *type;
    m.plmn_code = *plmn;
    m.band = *band;
}

void update_modem(modem_status &m)
{
    if (m.fd == -1) {
        // The port's line settings are left as the kernel has them.
        m.fd = open(m.port.c_str(), O_RDWR | O_NONBLOCK | O_EXCL);
        if (m.fd != -1)
            for (const status_command &c : port_setup_commands)
                send_at_command(m, c.command, at_ok, c.timeout_ms, c.prefix, c.handler);
    }
    for (const status_command &c : status_commands) {
        // A port that failed during this cycle is closed; it opens again next time.
        if (m.fd == -1)
            break;
        send_at_command(m, c.command, at_ok, c.timeout_ms, c.prefix, c.handler);
    }
    // Unplugged (the port did not open, or failed during this cycle): the
    // last readings would show a modem that is no longer there as
    // registered and connected.
    if (m.fd == -1)
        forget_readings(m);
    printf("Finished updating\n");
}
