#pragma once
#include <cstdint>

#include "winsvc/paced_wait_rule.h"  // WaitUnit

namespace corvalen {

// Waits the given time while the thread's pending events keep running (timer
// ticks and posted messages are handled inside the wait). Any other unit code
// is itself the number of milliseconds per unit.
void pacedWait(std::int32_t amount, std::int32_t unit = WaitUnit::Milliseconds);

}  // namespace corvalen
