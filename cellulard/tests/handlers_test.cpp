// What each status command's handler stores from one answer line.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "status_commands.h"

namespace {

// A record whose every field holds a value that no handler would store, so
// that a case can tell "left alone" from "overwritten".
modem_status earlier()
{
    // The record's present, device and port members keep their defaults here, and the handler
    // cases do not compare them.
    modem_status m;
    m.imei = "earlier";
    m.net_type = "earlier";
    // 7 is no result that a case below expects from handle_csq: those are -71, -113, -51 and 85.
    m.rssi = 7;
    m.registration = "earlier";
    m.registration_code = 7;
    m.plmn_code = "earlier";
    m.band = "earlier";
    m.plmn_description = "earlier";
    m.roaming = "earlier";
    m.data_connectivity = "earlier";
    m.sim_status = "earlier";
    return m;
}

// One row of the table. The row states only the change it expects, so an empty lambda means that
// the handler must store nothing.
struct handler_case {
    const char *name;
    at_line_handler handler;
    // Handed over whole, with its prefix and any trailing carriage return, so a row can show
    // whether that ends up in the stored text.
    std::string line;
    std::function<void(modem_status &)> expect;  // applied to earlier()
    // The exact standard output. A line that stores nothing may still be logged, as the refused
    // IMEI rows show; an empty text means that nothing may be printed.
    std::string log;
};

// Each row runs its handler on a fresh record, then compares the captured output and the fields
// with those the row describes.
TEST(Handlers, StoreTheirFields)
{
    // The signal rows follow 2 * n - 113 for the first field: 21 gives -71, 0 gives -113 and 31
    // gives -51. 99 gets no special treatment and gives 2 * 99 - 113 = 85. The IMEI rows accept a
    // line with text before the digits and keep all of it, but refuse ten digits that start with 0
    // and a run of only nine.
    const handler_case cases[] = {
        {"cpin ready", handle_cpin, "+CPIN: READY", [](modem_status &m) { m.sim_status = " READY"; },
         "SIM Status:  READY\n"},
        {"cpin ready with cr", handle_cpin, "+CPIN: READY\r", [](modem_status &m) { m.sim_status = " READY\r"; },
         "SIM Status:  READY\r\n"},
        {"imei", handle_imei, "866758042187530", [](modem_status &m) { m.imei = "866758042187530"; },
         "IMEI: 866758042187530\n"},
        {"imei line kept whole", handle_imei, "IMEI 866758042187530\r",
         [](modem_status &m) { m.imei = "IMEI 866758042187530\r"; }, "IMEI: IMEI 866758042187530\r\n"},
        {"ok line is no imei", handle_imei, "OK\r", [](modem_status &) {}, "IMEI: OK\r\nError in reading IMEI\n"},
        {"leading zero is no imei", handle_imei, "0123456789", [](modem_status &) {},
         "IMEI: 0123456789\nError in reading IMEI\n"},
        {"nine digits are too few", handle_imei, "123456789", [](modem_status &) {},
         "IMEI: 123456789\nError in reading IMEI\n"},
        {"error line is no imei", handle_imei, "+CME ERROR: 10", [](modem_status &) {},
         "IMEI: +CME ERROR: 10\nError in reading IMEI\n"},
        {"csq 21", handle_csq, "+CSQ: 21,99", [](modem_status &m) { m.rssi = -71; }, "RSSI: -71\n"},
        {"csq 0", handle_csq, "+CSQ: 0,99", [](modem_status &m) { m.rssi = -113; }, "RSSI: -113\n"},
        {"csq 31", handle_csq, "+CSQ: 31,0", [](modem_status &m) { m.rssi = -51; }, "RSSI: -51\n"},
        {"csq 99 not apart", handle_csq, "+CSQ: 99,99\r", [](modem_status &m) { m.rssi = 85; }, "RSSI: 85\n"},
        {"csq without field", handle_csq, "+CSQ:,,", [](modem_status &) {}, ""},
        {"creg home", handle_creg, "+CREG: 2,1,\"1A2B\",\"01C3D05\",7",
         [](modem_status &m) {
             // The state is the second field of "2,1,...", not the first. Text and roaming flag
             // are those that registration_for(1) gives.
             m.registration_code = 1;
             m.registration = "registered home";
             m.roaming = "false";
         },
         "CREG Response is  2,1,\"1A2B\",\"01C3D05\",7\nReg Code: 1\n"},
        {"creg roaming with five fields", handle_creg, "+CREG: 2,5,\"1A2B\",\"01C3D05\",7",
         [](modem_status &m) {
             // Same line as the home row but for the state, so the location, cell and technology
             // after it must not affect the result.
             m.registration_code = 5;
             m.registration = "registered roaming";
             m.roaming = "true";
         },
         "CREG Response is  2,5,\"1A2B\",\"01C3D05\",7\nReg Code: 5\n"},
        {"creg other code", handle_creg, "+CREG: 2,11",
         [](modem_status &m) {
             // 11 must be read as a whole number: taking only its first digit would give 1,
             // "registered home". The unknown code is itself stored, with "error" as its text.
             m.registration_code = 11;
             m.registration = "error";
             m.roaming = "false";
         },
         "CREG Response is  2,11\nReg Code: 11\n"},
        {"creg single field", handle_creg, "+CREG: 2", [](modem_status &) {}, "CREG Response is  2\n"},
        {"creg state before a carriage return", handle_creg, "+CREG: 0,5\r",
         [](modem_status &m) {
             // The last field is "5\r" and must still count as 5. The carriage return shows up in
             // the logged response but not in the logged code.
             m.registration_code = 5;
             m.registration = "registered roaming";
             m.roaming = "true";
         },
         "CREG Response is  0,5\r\nReg Code: 5\n"},
        // Unsolicited reports (state, location area, cell, technology) are no answer.
        {"creg report with location", handle_creg, "+CREG: 1,\"1A2B\",\"01C3D05\",7",
         [](modem_status &) {}, "CREG Response is  1,\"1A2B\",\"01C3D05\",7\n"},
        {"creg report without technology", handle_creg, "+CREG: 5,\"1A2C\",\"0A1B2C3E\"\r",
         [](modem_status &) {}, "CREG Response is  5,\"1A2C\",\"0A1B2C3E\"\r\n"},
        {"cops operator", handle_cops, "+COPS: 0,0,\"Vamo Net\",7",
         [](modem_status &m) { m.plmn_description = "\"Vamo Net\""; }, "COPS: \"Vamo Net\"\n"},
        {"cops without operator", handle_cops, "+COPS: 0", [](modem_status &m) { m.plmn_description = ""; },
         "COPS: (null)\n"},
        {"cgatt attached", handle_cgatt, "+CGATT: 1", [](modem_status &m) { m.data_connectivity = "connected"; },
         "Data:  1\n"},
        {"cgatt detached", handle_cgatt, "+CGATT: 0",
         [](modem_status &m) { m.data_connectivity = "disconnected"; }, "Data:  0\n"},
        {"cgatt 1 anywhere", handle_cgatt, "+CGATT: 01", [](modem_status &m) { m.data_connectivity = "connected"; },
         "Data:  01\n"},
        {"cgatt no field", handle_cgatt, "+CGATT:,", [](modem_status &m) { m.data_connectivity = "disconnected"; },
         "Data: (null)\n"},
        {"qnwinfo lte", handle_qnwinfo, "+QNWINFO: \"FDD LTE\",\"46001\",\"LTE BAND 3\",1650",
         [](modem_status &m) {
             // The blank after the colon stays in the first field, while the fields after a comma
             // have none. The quotes are kept in all three, and the fourth field, 1650, is not
             // stored.
             m.net_type = " \"FDD LTE\"";
             m.plmn_code = "\"46001\"";
             m.band = "\"LTE BAND 3\"";
         },
         "Network type:  \"FDD LTE\"\nPLMN: \"46001\"\nBand: \"LTE BAND 3\"\n"},
        {"qnwinfo no service", handle_qnwinfo, "+QNWINFO: No Service", [](modem_status &) {}, ""},
        {"qnwinfo two fields", handle_qnwinfo, "+QNWINFO: \"GSM\",\"46001\"", [](modem_status &) {}, ""},
        {"ignore", at_ignore_line, "+CPIN: READY", [](modem_status &) {}, ""},
    };
    for (const auto &c : cases) {
        // A new record for every row, so that no row depends on what an earlier one stored.
        modem_status got = earlier();
        modem_status want = earlier();
        // Only the row's own changes go into the expected record; every other compared field must
        // still hold its earlier value.
        c.expect(want);
        // Capturing starts right before the call and ends right after it, so the log holds this
        // handler's output alone. GoogleTest allows one capture of stdout at a time, so each start
        // needs its GetCapturedStdout.
        testing::internal::CaptureStdout();
        c.handler(got, c.line);
        // Moves what the handler left in the stdio buffer into the captured stream before that is
        // read back.
        fflush(stdout);
        std::string log = testing::internal::GetCapturedStdout();
        // EXPECT rather than ASSERT lets the remaining fields and rows run after a mismatch; the
        // row's name tells which one failed.
        EXPECT_EQ(log, c.log) << c.name;
        EXPECT_EQ(got.imei, want.imei) << c.name;
        EXPECT_EQ(got.net_type, want.net_type) << c.name;
        EXPECT_EQ(got.rssi, want.rssi) << c.name;
        EXPECT_EQ(got.registration, want.registration) << c.name;
        EXPECT_EQ(got.registration_code, want.registration_code) << c.name;
        EXPECT_EQ(got.plmn_code, want.plmn_code) << c.name;
        EXPECT_EQ(got.band, want.band) << c.name;
        EXPECT_EQ(got.plmn_description, want.plmn_description) << c.name;
        EXPECT_EQ(got.roaming, want.roaming) << c.name;
        EXPECT_EQ(got.data_connectivity, want.data_connectivity) << c.name;
        EXPECT_EQ(got.sim_status, want.sim_status) << c.name;
    }
}

// Checks the mapping behind the CREG rows directly. Codes 0 to 5 have texts of their own, 6 and -1
// lie just outside that range and give "error", and only 5 counts as roaming.
TEST(Handlers, RegistrationTable)
{
    // The roaming flag is the text "true" or "false", not a bool, just as the record stores it.
    const std::tuple<int32_t, std::string, std::string> rows[] = {
        {0, "not registered", "false"}, {1, "registered home", "false"},   {2, "searching", "false"},
        {3, "denied", "false"},         {4, "unknown", "false"},           {5, "registered roaming", "true"},
        {6, "error", "false"},          {-1, "error", "false"},
    };
    for (const auto &[code, text, roaming] : rows) {
        EXPECT_EQ(registration_for(code).registration, text) << code;
        EXPECT_EQ(registration_for(code).roaming, roaming) << code;
    }
}

} // namespace
