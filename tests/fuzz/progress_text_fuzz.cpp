// Arbitrary figures through the progress line texts: byte counts, lengths and
// speeds of any value, including the ones no engine reports (negative, NaN,
// infinite). Nothing may overflow a conversion or come out malformed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "update/progress_text_rule.h"

// UBSan's findings end the run, as ASan's do.
extern "C" const char* __ubsan_default_options() {  // NOLINT(bugprone-reserved-identifier): the name UBSan's runtime calls
    return "halt_on_error=1:print_stacktrace=1";
}

namespace {
using namespace corvalen;

void require(bool holds) {
    if (!holds) std::abort();
}

template <typename T>
T take(const std::uint8_t*& data, std::size_t& size) {
    T value{};
    std::size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto done = take<std::int64_t>(data, size);
    auto total = take<double>(data, size);
    auto speed = take<std::int64_t>(data, size);
    auto decimals = take<std::uint8_t>(data, size) % 4;
    auto ticks = static_cast<std::int32_t>(take<std::uint16_t>(data, size) % 4000u);

    require(!sizeText(done).empty());
    require(!numberText(total).empty());
    roundTo(total, decimals);
    int position = progressPosition(done, total);
    require(position >= 0 && position <= 100);
    require(startsWith(percentLine(done, total), "正在下载...已完成："));
    require(startsWith(speedLine(speed), "下载速度："));
    require(startsWith(bytesLine(done, total), "已经下载："));
    require(startsWith(remainingLine(total, done, speed), "剩余时间："));

    std::int32_t hours = 0, minutes = 0, seconds = 0;
    for (std::int32_t i = 0; i < ticks; ++i) advanceElapsed(hours, minutes, seconds);
    require(hours * 3600 + minutes * 60 + seconds == ticks);
    require(minutes <= 60 && seconds <= 60);
    require(startsWith(elapsedLine(hours, minutes, seconds), "已用时间："));
    return 0;
}
