// The update window's progress lines, number by number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "update/progress_text_rule.h"

namespace corvalen {
namespace {

// Digits are counted from the first significant one, so 62.0833... keeps eleven decimals.
// 58.999999999998 has fourteen digits and rounds up to 59, while 4.99999999998 has only twelve and
// stays. Whole numbers too long for thirteen digits switch to exponent form.
TEST(NumberText, ThirteenSignificantDigitsWithoutTrailingZeros) {
    struct Case {
        double value;
        const char* text;
    };
    for (Case c : {Case{62.083333333333336, "62.08333333333"}, Case{10.0, "10"}, Case{0.0, "0"}, Case{1.5, "1.5"},
                   Case{-2.25, "-2.25"}, Case{117.74, "117.74"}, Case{1e15, "1e+15"}, Case{4.99999999998, "4.99999999998"},
                   Case{58.999999999998, "59"}})
        EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

// 1.005 is stored slightly below its decimal value, so plain rounding to two places would give 1.
// Expecting 1.01 means that such tiny binary errors must be absorbed before the half is judged.
TEST(RoundTo, HalvesGoAwayFromZero) {
    struct Case {
        double x;
        int decimals;
        double expected;
    };
    for (Case c : {Case{0, 2, 0}, Case{49.5, 0, 50}, Case{-2.5, 0, -3}, Case{2.4, 0, 2}, Case{-2.4, 0, -2},
                   Case{1.005, 2, 1.01}, Case{1023.9990234375, 2, 1024}, Case{117.73756885528564, 2, 117.74},
                   Case{4.9999999998, 0, 5}, Case{1.99999999998, 0, 2}, Case{0.125, 2, 0.13}})
        EXPECT_DOUBLE_EQ(roundTo(c.x, c.decimals), c.expected) << c.x << " to " << c.decimals;
}

TEST(SizeText, UnitByRangeOfTheFull64BitCount) {
    constexpr std::int64_t GiB = std::int64_t{1} << 30;
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    for (Case c : {Case{0, "0"}, Case{-1, "-1"}, Case{1, "1B"}, Case{1023, "1023B"}, Case{1024, "1KB"}, Case{1025, "1KB"},
                   Case{1536, "1.5KB"}, Case{10240, "10KB"}, Case{1048575, "1024KB"}, Case{1048576, "1MB"},
                   Case{123456789, "117.74MB"}, Case{GiB, "1GB"}, Case{5 * GiB, "5GB"}, Case{4 * GiB, "4GB"},
                   Case{std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"}})
        EXPECT_EQ(sizeText(c.bytes), c.text) << c.bytes;
}

TEST(PercentLine, RoundedPercentageAndBarPosition) {
    struct Case {
        std::int64_t done;
        double total;
        const char* line;
        int position;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Case c : {Case{495, 1000, "正在下载...已完成：50%", 50}, Case{1000, 1000, "正在下载...已完成：100%", 100},
                   Case{1500, 1000, "正在下载...已完成：150%", 100}, Case{0, 1000, "正在下载...已完成：0%", 0},
                   Case{1, 3, "正在下载...已完成：33%", 33},
                   // No length known yet: a quotient by zero shows 0.
                   Case{0, 0, "正在下载...已完成：0%", 0}, Case{500, 0, "正在下载...已完成：0%", 0},
                   Case{500, nan, "正在下载...已完成：0%", 0}})
        EXPECT_EQ(percentLine(c.done, c.total), c.line) << c.done << "/" << c.total;
    // The empty text is a filler; only the position is compared here.
    for (Case c : {Case{495, 1000, "", 50}, Case{1500, 1000, "", 100}, Case{500, 0, "", 0}, Case{-5, 1000, "", 0}})
        EXPECT_EQ(progressPosition(c.done, c.total), c.position) << c.done << "/" << c.total;
}

// The total is cut to whole bytes before its unit is chosen: 1023.9 becomes "1023B", where
// rounding would have reached "1KB".
TEST(SpeedAndBytesLines, SizesWithTheirUnits) {
    EXPECT_EQ(speedLine(0), "下载速度：0/秒");
    EXPECT_EQ(speedLine(1536), "下载速度：1.5KB/秒");
    EXPECT_EQ(bytesLine(1024, 2097152.0), "已经下载：1KB/2MB");
    EXPECT_EQ(bytesLine(1536, 0.0), "已经下载：1.5KB/0");
    EXPECT_EQ(bytesLine(0, 0.0), "已经下载：0/0");
    EXPECT_EQ(bytesLine(10, 1023.9), "已经下载：10B/1023B");
}

// A counter carries only when it passes 60, so tick 60 shows 60 seconds and tick 61 shows 1 minute
// 1 second. The caller holds the three counters, so each row starts from zero and advances tick by
// tick.
TEST(ElapsedLine, CountersRunOneToSixty) {
    struct Case {
        int ticks;
        const char* line;
    };
    for (Case c : {Case{1, "已用时间：0小时0分钟1秒"}, Case{60, "已用时间：0小时0分钟60秒"}, Case{61, "已用时间：0小时1分钟1秒"},
                   Case{3600, "已用时间：0小时59分钟60秒"}, Case{3661, "已用时间：1小时1分钟1秒"},
                   Case{7322, "已用时间：2小时2分钟2秒"}}) {
        std::int32_t hours = 0, minutes = 0, seconds = 0;
        for (int i = 0; i < c.ticks; ++i) advanceElapsed(hours, minutes, seconds);
        EXPECT_EQ(elapsedLine(hours, minutes, seconds), c.line) << c.ticks << " ticks";
        // However the carry is shown, the three counters must always add up to the ticks counted.
        EXPECT_EQ(hours * 3600 + minutes * 60 + seconds, c.ticks);
    }
}

// The remaining bytes divided by the speed are rounded to thirteen digits first and cut to whole
// seconds afterwards: 2.9999999999999 becomes 3, but 119.5 stays at 119, or 1 minute 59. Cutting
// first would lose a second. Zero speed and an infinite total show zero, and a huge total stops at
// 2147483647 seconds, which is 596523 hours, 14 minutes and 7 seconds.
TEST(RemainingLine, MinutesAndSecondsThroughThirteenDigitTexts) {
    struct Case {
        double total;
        std::int64_t done, speed;
        const char* line;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (Case c : {Case{59, 0, 1, "剩余时间：0时0分59秒"}, Case{60, 0, 1, "剩余时间：0时1分0秒"},
                   Case{3600, 0, 1, "剩余时间：1时0分0秒"}, Case{3725, 0, 1, "剩余时间：1时2分5秒"},
                   Case{3725 * 1024 + 1000, 1000, 1024, "剩余时间：1时2分5秒"}, Case{119.5, 0, 1, "剩余时间：0时1分59秒"},
                   Case{1000, 0, 0, "剩余时间：0时0分0秒"}, Case{0, 0, 0, "剩余时间：0时0分0秒"},
                   Case{0, 0, 1000, "剩余时间：0时0分0秒"},
                   // One part in 10^13 short of a whole second still counts as that second.
                   Case{2.9999999999999, 0, 1, "剩余时间：0时0分3秒"},
                   Case{inf, 0, 1, "剩余时间：0时0分0秒"},
                   Case{1e300, 0, 1, "剩余时间：596523时14分7秒"}})
        EXPECT_EQ(remainingLine(c.total, c.done, c.speed), c.line) << c.total << "-" << c.done << " at " << c.speed;
}

}  // namespace
}  // namespace corvalen
