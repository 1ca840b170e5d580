#include "at_fields.h"


namespace {

// The n-th (from 0) non-empty piece of text cut at sep.
std::optional<std::string_view> nth_piece(std::string_view text, char sep, std::size_t n)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(sep, pos);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > pos) {
            if (n == 0)
                return text.substr(pos, end - pos);
            --n;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::optional<std::string_view> field_after_colon(std::string_view line)
{
    return nth_piece(line, ':', 1);
}

fields split_commas(std::string_view value)
{
    fields f;
    std::size_t pos = 0;
    while (pos < value.size() && f.count < max_fields) {
        std::size_t end = value.find(',', pos);
        if (end == std::string_view::npos)
            end = value.size();
        if (end > pos)
            f.item[f.count++] = value.substr(pos, end - pos);
        pos = end + 1;
    }
    return f;
}

int32_t read_number(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // On the device long is 32 bits wide, so atoi saturates at the int range.
    const int64_t limit = negative ? -int64_t{INT32_MIN} : int64_t{INT32_MAX};
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit)
            value = limit;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

bool is_number(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == digits)
        return false;
    while (i < text.size() && is_space(text[i]))
        ++i;
    return i == text.size();
}
