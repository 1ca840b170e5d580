// Field cutting of answer lines: colon value, comma fields, numbers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "at_fields.h"

namespace {

// Checks the three steps that the status handlers build on: field_after_colon takes the value out
// of a line, split_commas cuts it into at most four fields counted from 1, and read_number turns a
// field into an integer, with is_number telling whether it really is one. Carriage returns and
// quotes must survive the cutting, since the records keep them.
struct colon_case {
    std::string line;
    std::optional<std::string> value;
};

TEST(FieldAfterColon, TakesSecondNonEmptyPiece)
{
    const colon_case cases[] = {
        {"+CSQ: 21,99", " 21,99"},
        {"+CSQ: 21,99\r", " 21,99\r"},
        {"+CPIN: READY", " READY"},
        {"+COPS: 0,0,\"A:B\",7", " 0,0,\"A"},  // stops at the next colon
        {"::+CREG:: 2,1", " 2,1"},             // empty pieces are dropped
        {"+CME ERROR: 10", " 10"},
        {"no colon", std::nullopt},
        {"trailing:", std::nullopt},
        {":", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        auto got = field_after_colon(c.line);
        // Ends the test on a mismatch, so that *c.value below is never read from an empty
        // optional.
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.line;
        if (got) {
            EXPECT_EQ(std::string(*got), *c.value) << c.line;
        }
    }
}

struct comma_case {
    std::string value;
    std::vector<std::string> fields;
};

TEST(SplitCommas, DropsEmptyPiecesAndKeepsFour)
{
    // A dropped empty piece moves the later ones up: in " 0,,\"Net\"" the name becomes field 2,
    // not 3.
    const comma_case cases[] = {
        {" 21,99", {" 21", "99"}},
        {" 2,5,\"1A2B\",\"01C3D05\",7", {" 2", "5", "\"1A2B\"", "\"01C3D05\""}},
        {" 0,,\"Net\"", {" 0", "\"Net\""}},
        {",,,", {}},
        {"", {}},
        {" \"FDD LTE\",\"46001\",\"LTE BAND 3\",1650\r", {" \"FDD LTE\"", "\"46001\"", "\"LTE BAND 3\"", "1650\r"}},
        {" No Service", {" No Service"}},
    };
    for (const auto &c : cases) {
        fields f = split_commas(c.value);
        ASSERT_EQ(f.count, c.fields.size()) << c.value;
        for (std::size_t i = 0; i < c.fields.size(); ++i)
            EXPECT_EQ(std::string(*f[i + 1]), c.fields[i]) << c.value;
        // With four fields this asks for f[5], past the last one kept, which must still come back
        // empty.
        EXPECT_FALSE(f[c.fields.size() + 1].has_value()) << c.value;
        EXPECT_FALSE(f[0].has_value());
    }
}

TEST(ReadNumber, BehavesLikeAtoi)
{
    // Text without a number gives 0, the same as a real 0, and values out of range stop at the
    // int32_t limits.
    const std::pair<std::string, int32_t> cases[] = {
        {"21", 21},        {" 21", 21},      {"\t\r\n 7x", 7},  {"-5", -5},
        {"+8", 8},         {"99\r", 99},     {"abc", 0},        {"", 0},
        {" SIM busy", 0},  {"- 3", 0},       {"1A2B", 1},       {"2147483647", 2147483647},
        {"99999999999", INT32_MAX},          {"-99999999999", INT32_MIN},
    };
    for (const auto &[text, number] : cases)
        EXPECT_EQ(read_number(text), number) << text;
}

TEST(IsNumber, DigitsWithBlanksAroundOnly)
{
    // "1A2B" must fail although read_number makes it 1: handle_creg would otherwise take an
    // unquoted location area for state 1, "registered home". A trailing carriage return is allowed
    // because a line's last field can carry one.
    const std::pair<std::string, bool> cases[] = {
        {"1", true},       {" 5", true},       {"11\r", true},    {"-1", true},
        {"\"1A2B\"", false}, {"1A2B", false},    {"", false},        {" \r", false},
        {"+", false},      {"1 2", false},
    };
    for (const auto &[text, number] : cases)
        EXPECT_EQ(is_number(text), number) << text;
}

} // namespace
