// The status text, byte for byte as the bus object answers it.
#include <gtest/gtest.h>

#include <array>

#include "status_json.h"

namespace {

std::array<modem_status, modem_slots> detected(bool first, bool second)
{
    // The elements are default-initialised, so the zeros and empty texts in lte1_fresh rely on
    // modem_status initialising its own members.
    std::array<modem_status, modem_slots> table;
    if (first) {
        table[0].present = true;
        table[0].port = "/dev/ttyUSB3";
        table[0].device = "LTE1";
    }
    // Independent of the first flag, so a table with a gap in front can be built. This needs
    // modem_slots to be at least 2.
    if (second) {
        table[1].present = true;
        table[1].port = "/dev/ttyUSB7";
        table[1].device = "LTE2";
    }
    return table;
}

// Pins key order, spacing and the escaped slashes of one element. Fields that are not yet known
// appear as "" or 0 instead of being left out.
const std::string lte1_fresh =
    "{ \"imei\": \"\", \"rssi\": 0, \"net_type\": \"\", \"registration\": \"\", \"registration_code\": 0, "
    "\"data_connectivity\": \"\", \"roaming\": \"\", \"plmn_description\": \"\", \"plmn_code\": \"\", "
    "\"device\": \"LTE1\", \"port\": \"\\/dev\\/ttyUSB3\", \"band\": \"\", \"sim_status\": \"\" }";

TEST(StatusJson, BeforeFirstCycle)
{
    EXPECT_EQ(build_status_json(detected(true, false)), "[ " + lte1_fresh + " ]");
}

TEST(StatusJson, StopsAtFirstAbsentSlot)
{
    EXPECT_EQ(build_status_json(detected(false, false)), "[ ]");
    // A present modem behind an absent slot is not listed: the first gap ends the array.
    EXPECT_EQ(build_status_json(detected(false, true)), "[ ]");
    std::string both = build_status_json(detected(true, true));
    // The lengths are those of "[ ", the first element and ", ", so this compares everything up to
    // the start of the second element.
    EXPECT_EQ(both.substr(0, 2 + lte1_fresh.size() + 2), "[ " + lte1_fresh + ", ");
    EXPECT_NE(both.find("\"device\": \"LTE2\", \"port\": \"\\/dev\\/ttyUSB7\""), std::string::npos);
    // No comma may follow the last element.
    EXPECT_TRUE(both.ends_with("\"sim_status\": \"\" } ]")) << both;
}

TEST(StatusJson, EscapesStoredTexts)
{
    auto table = detected(true, false);
    table[0].sim_status = " READY\r";
    table[0].plmn_description = "\"A/B\\C\"\t\b\f\n\x01\x1f\x7f";
    table[0].rssi = -71;
    table[0].registration_code = 5;
    std::string text = build_status_json(table);
    EXPECT_NE(text.find("\"sim_status\": \" READY\\r\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"plmn_description\": \"\\\"A\\/B\\\\C\\\"\\t\\b\\f\\n\\u0001\\u001f\x7f\""),
              std::string::npos)
        << text;
    // The comma is part of the search, so a longer number such as -710 would not match.
    EXPECT_NE(text.find("\"rssi\": -71, "), std::string::npos) << text;
    EXPECT_NE(text.find("\"registration_code\": 5, "), std::string::npos) << text;
}

// What a modem sent as operator name, and the JSON string it becomes.
struct StrayBytes {
    // Also serves as the test's name suffix, so it must be unique and hold only letters, digits
    // and underscores.
    const char *what;
    // Built from a literal, so a zero byte would end it early.
    std::string sent;
    std::string json;
};

// GoogleTest finds this through the type's namespace and prints the short name in place of the raw
// bytes.
void PrintTo(const StrayBytes &c, std::ostream *os)
{
    *os << c.what;
}

class StatusJsonBytes : public ::testing::TestWithParam<StrayBytes> {};

TEST_P(StatusJsonBytes, OnlyWellFormedUtf8StaysAsSent)
{
    auto table = detected(true, false);
    table[0].plmn_description = GetParam().sent;
    std::string text = build_status_json(table);
    // Including both quotes makes the whole value count, not just a part of it.
    EXPECT_NE(text.find("\"plmn_description\": \"" + GetParam().json + "\", "), std::string::npos)
        << text;
}

// Limits are tried from both sides: ed 9f bf (U+D7FF) stays, but ed a0 80 would be the surrogate
// U+D800 and is escaped; f4 8f bf bf (U+10FFFF) stays, f4 90 80 80 does not. In truncated_by_lead
// only e7 is escaped, and c3 a9 after it is still recognised as a sequence.
INSTANTIATE_TEST_SUITE_P(Cases, StatusJsonBytes, ::testing::Values(
    StrayBytes{"reported", "\"Op\xff\xfe\x01\x1b[31m\"", "\\\"Op\\u00ff\\u00fe\\u0001\\u001b[31m\\\""},
    StrayBytes{"valid", "\xc3\xa9 \xe7\xb6\xb2 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xed\x9f\xbf \x7f",
               "\xc3\xa9 \xe7\xb6\xb2 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xed\x9f\xbf \x7f"},
    StrayBytes{"latin1", "Caf\xe9 Net", "Caf\\u00e9 Net"},
    StrayBytes{"continuation", "\x80\xbf", "\\u0080\\u00bf"},
    StrayBytes{"overlong", "\xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x8f\xbf\xbf",
               "\\u00c0\\u00af \\u00c1\\u00bf \\u00e0\\u0080\\u00af \\u00f0\\u008f\\u00bf\\u00bf"},
    StrayBytes{"surrogate", "\xed\xa0\x80\xed\xbf\xbf", "\\u00ed\\u00a0\\u0080\\u00ed\\u00bf\\u00bf"},
    StrayBytes{"above_10ffff", "\xf4\x90\x80\x80 \xf5\x80\x80\x80",
               "\\u00f4\\u0090\\u0080\\u0080 \\u00f5\\u0080\\u0080\\u0080"},
    // Cut short by the end of the text, by an ASCII byte, or by a new lead.
    StrayBytes{"truncated_at_end", "Op\xe7\xb6", "Op\\u00e7\\u00b6"},
    StrayBytes{"truncated_by_ascii", "\xf0\x9f\x98\"x", "\\u00f0\\u009f\\u0098\\\"x"},
    StrayBytes{"truncated_by_lead", "\xe7\xc3\xa9", "\\u00e7\xc3\xa9"},
    StrayBytes{"control_bytes", "\r\n\t\x1f/", "\\r\\n\\t\\u001f\\/"}),
    [](const auto &info) { return std::string(info.param.what); });

} // namespace
