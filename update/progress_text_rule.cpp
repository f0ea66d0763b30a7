#include "update/progress_text_rule.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "toolkit/number_reading_rule.h"

namespace corvalen {

namespace {
constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = KiB * 1024;
constexpr std::int64_t GiB = MiB * 1024;

std::string withUnit(double quotient, std::string_view unit) {
    std::string text = numberText(roundTo(quotient, 2));
    text += unit;
    return text;
}

// A double as a 32-bit integer the way the remaining time needs it: a value
// within 10^-12 below the next integer away from zero counts as that integer,
// then it is floored. Out of range saturates; not a number gives 0.
std::int32_t wholeSeconds(double r) noexcept {
    if (!std::isfinite(r)) return 0;
    double away = r >= 0 ? std::ceil(r) : std::floor(r);
    if (std::fabs(away - r) < 1e-12) r = away;
    r = std::floor(r);
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// A number text split at its first ".": the whole part and the rest from
// the "." on (empty when there is none).
struct SplitText {
    std::string whole;
    std::string fraction;
};
SplitText splitAtPoint(const std::string& text) {
    std::size_t dot = text.find('.');
    if (dot == std::string::npos) return {text, ""};
    return {text.substr(0, dot), text.substr(dot)};
}

// The fraction of a 60-part unit in whole units: ".08333333333" gives "5".
// The product goes through text once, which holds it to 13 digits before the rounding.
std::string sixtiethsText(const std::string& fraction) {
    double product = readNumber("0" + fraction) * 60;
    return numberText(roundTo(readNumber(numberText(product)), 0));
}

std::string decimal(std::int64_t n) { return std::to_string(n); }
}  // namespace

std::string numberText(double x) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 13);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

double roundTo(double x, int decimals) noexcept {
    if (x == 0) return 0;
    double scale = std::pow(10.0, decimals);
    double m = std::fabs(x) * scale + 1e-12;
    double whole = std::floor(m);
    if (m - whole >= 0.5) whole += 1;
    double r = whole / scale;
    return x < 0 ? -r : r;
}

std::string sizeText(std::int64_t n) {
    if (n <= 0) return decimal(n);
    if (n < KiB) return withUnit(static_cast<double>(n), "B");
    if (n < MiB) return withUnit(static_cast<double>(n) / KiB, "KB");
    if (n < GiB) return withUnit(static_cast<double>(n) / MiB, "MB");
    return withUnit(static_cast<double>(n) / GiB, "GB");
}

double donePercent(std::int64_t done, double total) noexcept {
    double percent = roundTo(static_cast<double>(done) / total * 100, 0);
    return std::isfinite(percent) ? percent : 0.0;
}

int progressPosition(std::int64_t done, double total) noexcept {
    double percent = std::trunc(donePercent(done, total));
    if (percent <= 0) return 0;
    if (percent >= 100) return 100;
    return static_cast<int>(percent);
}

std::string percentLine(std::int64_t done, double total) {
    return "正在下载...已完成：" + numberText(donePercent(done, total)) + "%";
}

std::string speedLine(std::int64_t bytesPerSecond) { return "下载速度：" + sizeText(bytesPerSecond) + "/秒"; }

std::string bytesLine(std::int64_t done, double total) {
    // A total beyond the 64-bit range is not a length any server sends;
    // it saturates rather than wrapping into a negative count.
    std::int64_t whole = 0;
    double t = std::trunc(total);
    if (t >= 9223372036854775807.0) whole = std::numeric_limits<std::int64_t>::max();
    else if (t <= -9223372036854775808.0) whole = std::numeric_limits<std::int64_t>::min();
    else if (std::isfinite(t)) whole = static_cast<std::int64_t>(t);
    return "已经下载：" + sizeText(done) + "/" + sizeText(whole);
}

void advanceElapsed(std::int32_t& hours, std::int32_t& minutes, std::int32_t& seconds) noexcept {
    seconds += 1;
    if (seconds > 60) {
        seconds = 1;
        minutes += 1;
    }
    if (minutes > 60) {
        minutes = 1;
        hours += 1;
    }
}

std::string elapsedLine(std::int32_t hours, std::int32_t minutes, std::int32_t seconds) {
    return "已用时间：" + decimal(hours) + "小时" + decimal(minutes) + "分钟" + decimal(seconds) + "秒";
}

std::string remainingLine(double total, std::int64_t done, std::int64_t bytesPerSecond) {
    double r = (total - static_cast<double>(done)) / static_cast<double>(bytesPerSecond);
    std::int32_t left = wholeSeconds(r);
    SplitText minutes = splitAtPoint(numberText(left / 60.0));
    std::string seconds = sixtiethsText(minutes.fraction);
    SplitText hours = splitAtPoint(numberText(readNumber(minutes.whole) / 60));
    return "剩余时间：" + hours.whole + "时" + sixtiethsText(hours.fraction) + "分" + seconds + "秒";
}

}  // namespace corvalen
