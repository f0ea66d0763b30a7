#pragma once
// The texts of the update window's progress lines. Numbers are written as
// "%.13g" writes them: at most 13 significant digits, no trailing zeros.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvalen {

// x as "%.13g" writes it ("62.08333333333", "10").
std::string numberText(double x);

// x rounded to d decimals, halves away from zero. The 10^-12 nudge makes a
// quotient that lands a hair below a half (1023.999 from 1048575 / 1024)
// round the way it reads.
double roundTo(double x, int decimals) noexcept;

// A byte count with its unit: "0", "-1", "1023B", "1.5KB", "117.74MB", "5GB".
std::string sizeText(std::int64_t bytes);

// The rounded percentage done / total x 100; 0 when the quotient is not a
// number (no length known yet).
double donePercent(std::int64_t done, double total) noexcept;
// The progress bar's position for that percentage, 0 to 100.
int progressPosition(std::int64_t done, double total) noexcept;

std::string percentLine(std::int64_t done, double total);     // "正在下载...已完成：50%"
std::string speedLine(std::int64_t bytesPerSecond);            // "下载速度：1.5KB/秒"
std::string bytesLine(std::int64_t done, double total);       // "已经下载：1KB/2KB"

// One tick of the elapsed-time counters: they run 1 to 60, so that
// hours x 3600 + minutes x 60 + seconds is always the number of ticks.
void advanceElapsed(std::int32_t& hours, std::int32_t& minutes, std::int32_t& seconds) noexcept;
std::string elapsedLine(std::int32_t hours, std::int32_t minutes, std::int32_t seconds);  // "已用时间：0小时1分钟1秒"

// "剩余时间：1时2分5秒" for (total - done) / speed seconds; the minutes and
// seconds go through 13-digit texts on the way, which is what makes 3725 s
// read 1时2分5秒 rather than 1时2分4秒.
std::string remainingLine(double total, std::int64_t done, std::int64_t bytesPerSecond);

}  // namespace corvalen
