#pragma once
// The arithmetic of a paced wait: how long a unit is, and the due time of the
// waitable timer that ends the wait.
#include <cstdint>

namespace corvalen {

namespace WaitUnit {
enum : std::int32_t { Milliseconds = 0, Seconds = 1, Minutes = 2, Hours = 3 };
}

// 1, 1000, 60000 or 3600000 for the four WaitUnit codes; any other code is
// itself the number of milliseconds per unit.
std::int64_t millisecondsPerUnit(std::int32_t unit) noexcept;

// amount x milliseconds per unit x -10000, in 100-nanosecond units, worked out
// in double precision and truncated toward zero. Negative means "relative to
// now"; 0 or positive (a zero or negative product) is due at once. Products
// beyond the 64-bit range saturate.
std::int64_t waitDueTime(std::int32_t amount, std::int32_t unit) noexcept;

}  // namespace corvalen
