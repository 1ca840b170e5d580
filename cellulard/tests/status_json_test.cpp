// The status text, byte for byte as the bus object answers it.
#include <gtest/gtest.h>

#include <array>

#include "status_json.h"

namespace {

std::array<modem_status, modem_slots> detected(bool first, bool second)
{
    std::array<modem_status, modem_slots> table;
    if (first) {
        table[0].present = true;
        table[0].port = "/dev/ttyUSB3";
        table[0].device = "LTE1";
    }
    if (second) {
        table[1].present = true;
        table[1].port = "/dev/ttyUSB7";
        table[1].device = "LTE2";
    }
    return table;
}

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
    EXPECT_EQ(build_status_json(detected(false, true)), "[ ]");
    std::string both = build_status_json(detected(true, true));
    EXPECT_EQ(both.substr(0, 2 + lte1_fresh.size() + 2), "[ " + lte1_fresh + ", ");
    EXPECT_NE(both.find("\"device\": \"LTE2\", \"port\": \"\\/dev\\/ttyUSB7\""), std::string::npos);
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
    EXPECT_NE(text.find("\"rssi\": -71, "), std::string::npos) << text;
    EXPECT_NE(text.find("\"registration_code\": 5, "), std::string::npos) << text;
}

} // namespace
