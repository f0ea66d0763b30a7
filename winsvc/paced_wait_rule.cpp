#include "winsvc/paced_wait_rule.h"

#include <cmath>
#include <limits>

namespace corvalen {

std::int64_t millisecondsPerUnit(std::int32_t unit) noexcept {
    switch (unit) {
    case WaitUnit::Milliseconds: return 1;
    case WaitUnit::Seconds: return 1000;
    case WaitUnit::Minutes: return 60000;
    case WaitUnit::Hours: return 3600000;
    default: return unit;
    }
}

std::int64_t waitDueTime(std::int32_t amount, std::int32_t unit) noexcept {
    const double due = static_cast<double>(amount) * static_cast<double>(millisecondsPerUnit(unit)) * -10000.0;
    // Hours times a large amount leaves the 64-bit range, where the cast
    // itself would be undefined.
    constexpr double limit = 9.2e18;
    if (due <= -limit) return std::numeric_limits<std::int64_t>::min() + 1;
    if (due >= limit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::trunc(due));
}

}  // namespace corvalen
