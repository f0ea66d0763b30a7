#include "toolkit/number_reading_rule.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "toolkit/gbk_text_rule.h"

namespace corvalen {

namespace {
bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Skips blanks and takes one sign; returns the rest and whether it was '-'.
std::string_view afterSign(std::string_view s, bool& negative) noexcept {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    return s;
}

// Whether a decimal number that a double cannot hold is too large rather
// than too small: its order of magnitude (significant digits before the point,
// or leading zeros after it, plus the exponent) says which end it fell off.
bool beyondLargest(std::string_view s) noexcept {
    std::size_t i = 0;
    long long magnitude = 0;
    bool significant = false;
    for (; i < s.size() && isDigit(s[i]); ++i)
        if (significant || s[i] != '0') {
            significant = true;
            ++magnitude;
        }
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && isDigit(s[i]); ++i)
            if (!significant) {
                if (s[i] == '0') --magnitude;
                else significant = true;
            }
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        bool negative = false;
        if (++i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        for (; i < s.size() && isDigit(s[i]); ++i) exponent = std::min(exponent * 10 + (s[i] - '0'), 1000000000LL);
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
}
}  // namespace

std::int32_t readInteger(std::string_view text) {
    std::string half = gbk::halfWidthDigits(text);
    bool negative = false;
    std::string_view s = afterSign(half, negative);
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (char c : s) {
        if (!isDigit(c)) break;
        value = value * 10 + (c - '0');
        if (value > limit) value = limit;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

double readNumber(std::string_view text) {
    std::string half = gbk::halfWidthDigits(text);
    bool negative = false;
    std::string_view s = afterSign(half, negative);
    // from_chars reads no sign of its own here, only the digits, point and exponent.
    if (s.empty() || !(isDigit(s.front()) || s.front() == '.')) return 0.0;
    double value = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // Out of range is both ends: "1e400" is infinite, "1e-400" is 0.
    if (ec == std::errc::result_out_of_range)
        value = beyondLargest(s.substr(0, static_cast<std::size_t>(end - s.data())))
                    ? std::numeric_limits<double>::infinity()
                    : 0.0;
    else if (ec != std::errc()) value = 0.0;
    return negative ? -value : value;
}

std::int32_t readNumberAsInt32(std::string_view text) {
    double v = std::trunc(readNumber(text));
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

}  // namespace corvalen
