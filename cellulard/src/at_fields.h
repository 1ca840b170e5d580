// How the handlers pick fields out of one modem answer line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The second piece of the line cut at every colon, empty pieces dropped:
// "+CSQ: 21,99" gives " 21,99". Absent when the line has fewer pieces.
std::optional<std::string_view> field_after_colon(std::string_view line);

// At most this many comma-separated fields are read from a value.
constexpr std::size_t max_fields = 4;

// The value cut at every comma, empty pieces dropped, at most max_fields kept.
struct fields {
    std::array<std::string_view, max_fields> item{};
    std::size_t count = 0;
    // Field n counted from 1, absent when the value has fewer.
    std::optional<std::string_view> operator[](std::size_t n) const
    {
        if (n < 1 || n > count)
            return std::nullopt;
        return item[n - 1];
    }
};
fields split_commas(std::string_view value);

// A number read the way atoi does: leading white space, an optional sign, the
// digits up to the first other character; no digits read as 0. Out-of-range
// values saturate at the 32-bit range, as the device's atoi does.
int32_t read_number(std::string_view text);

// Whether text is a number and nothing else: leading white space, an
// optional sign, at least one digit, then white space only (a carriage
// return that the port passed on).
bool is_number(std::string_view text);
