// How an answer is cut into lines and which handler gets each line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at_exchange.h"
#include "mobile_errors.h"

namespace {

// Runs raw answers through parse_at_reply and checks both outcomes: the lines that reach the
// command's handler and the sim_status left in the record. A handler receives just the record and
// one line, so record_line collects into the shared seen, which has to be emptied before each
// case. The other tests cover has_final_result, which tells whether a collected answer is
// complete, and the lookups from error code to text.
std::vector<std::string> seen;

void record_line(modem_status &, std::string_view line)
{
    seen.emplace_back(line);
}

// The starting "unchanged" tells an untouched sim_status from an emptied one: CMS code 3 has no
// row and sets "", while a bare ERROR leaves the text alone.
struct dispatch_case {
    const char *name;
    std::string answer;
    std::string prefix;
    std::vector<std::string> lines;  // what the command's handler receives
    std::string sim_status;          // after dispatch, from "unchanged"
};

TEST(ParseAtReply, DispatchRules)
{
    // Lines under three bytes are skipped, so "OK" is dropped, but with its carriage return passed
    // on it is three bytes long and reaches a handler with an empty prefix. The verbose "SIM busy"
    // has no digits, reads as 0 and so gets the text of CME code 0, "Phone failure".
    const dispatch_case cases[] = {
        {"csq with cr passed on", "\r\n+CSQ: 21,99\r\n\r\nOK\r\n", "+CSQ: ", {"+CSQ: 21,99\r"}, "unchanged"},
        {"csq with cr as lf", "\n\n+CSQ: 21,99\n\n\nOK\n", "+CSQ: ", {"+CSQ: 21,99"}, "unchanged"},
        {"empty prefix takes every long line", "\r\n866758042187530\r\n\r\nOK\r\n", "",
         {"866758042187530\r", "OK\r"}, "unchanged"},
        {"empty prefix takes error lines too", "\n+CME ERROR: 10\n", "", {"+CME ERROR: 10"}, "unchanged"},
        {"short lines skipped", "OK\nab\n\r\nabc\n", "", {"abc"}, "unchanged"},
        {"last line without lf", "+CSQ: 1,2\nOK", "+CSQ: ", {"+CSQ: 1,2"}, "unchanged"},
        {"prefix anywhere in the line", "x+CSQ: 5,5\n", "+CSQ: ", {"x+CSQ: 5,5"}, "unchanged"},
        {"cme error", "\n+CME ERROR: 10\n", "+CPIN: ", {}, "SIM not inserted"},
        {"cme error with cr", "\r\n+CME ERROR: 30\r\n", "+COPS: ", {}, "No network service"},
        {"cms error without row", "\n+CMS ERROR: 3\n", "+CSQ: ", {}, ""},
        {"cms error", "\n+CMS ERROR: 529\n", "+CSQ: ", {}, "MO SMS is not allow"},
        {"verbose cme error", "\n+CME ERROR: SIM busy\n", "+CPIN: ", {}, "Phone failure"},
        {"cme without blank changes nothing", "\n+CME ERROR:10\n", "+CPIN: ", {}, "unchanged"},
        {"bare error changes nothing", "\r\nERROR\r\n", "+CPIN: ", {}, "unchanged"},
        {"prefixed line wins over error text", "+CPIN: CME ERROR: 10\n", "+CPIN: ", {"+CPIN: CME ERROR: 10"},
         "unchanged"},
        {"later error line overrides", "+CME ERROR: 10\n+CMS ERROR: 313\n", "+CSQ: ", {}, "SIM failure"},
        {"unsolicited line dispatched with the answer", "\n+CREG: 2\n\n+CREG: 2,1\n\nOK\n", "+CREG: ",
         {"+CREG: 2", "+CREG: 2,1"}, "unchanged"},
    };
    for (const auto &c : cases) {
        seen.clear();
        modem_status m;
        m.sim_status = "unchanged";
        parse_at_reply(m, c.answer, c.prefix.c_str(), record_line);
        EXPECT_EQ(seen, c.lines) << c.name;
        EXPECT_EQ(m.sim_status, c.sim_status) << c.name;
    }
}

TEST(FinalResult, AnyCodeAnywhere)
{
    // An answer can be final and still change nothing: "+CME ERROR:10" ends the wait here, yet
    // without the blank it leaves sim_status as it was in DispatchRules. A lone "O" is an OK still
    // arriving, so the wait goes on.
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"\n+CSQ: 21,99\n", false},
        {"\n+CSQ: 21,99\n\nOK\n", true},
        {"\n+COPS: 0,0,\"OK Net\"", true},  // the expected text inside a value ends early
        {"\n+CME ERROR: 10\n", true},
        {"\n+CME ERROR:10\n", true},
        {"\n+CMS ERROR: 500\n", true},
        {"\nERROR\n", true},
        {"\nO", false},
    };
    for (const auto &[answer, final] : cases)
        EXPECT_EQ(has_final_result(answer, "OK"), final) << answer;
}

TEST(MobileErrors, TablesAndLookup)
{
    EXPECT_EQ(cme_error_table.size(), 36u);
    EXPECT_EQ(cms_error_table.size(), 31u);
    // The two code ranges must not mix: 310 has a text as a CMS code but gives "" here, and 10 the
    // other way round.
    const std::pair<int32_t, std::string> cme[] = {
        {0, "Phone failure"}, {10, "SIM not inserted"}, {30, "No network service"},
        {32, "Network not allowed - emergency calls only"}, {47, "Corporate personalization PUK required"},
        {8, ""}, {-1, ""}, {310, ""},
    };
    for (const auto &[code, text] : cme)
        EXPECT_EQ(cme_error_text(code), text) << code;
    const std::pair<int32_t, std::string> cms[] = {
        {300, "ME failure"}, {310, "SIM not inserted"}, {500, "Unknown"}, {512, "SIM not ready"},
        {529, "MO SMS is not allow"}, {531, "ME storage full"}, {3, ""}, {10, ""}, {516, ""},
    };
    for (const auto &[code, text] : cms)
        EXPECT_EQ(cms_error_text(code), text) << code;
}

} // namespace
