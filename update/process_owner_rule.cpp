#include "update/process_owner_rule.h"

namespace corvalen {

bool processMayRun(const ProcessLookup& lookup) noexcept {
    if (lookup.opened) return !lookup.ended && !lookup.startedOtherwise;
    // Only "no such process" says it is gone; any other failure (no rights,
    // no memory for the handle) leaves the question open, and the file stays.
    return lookup.openError != kErrorInvalidParameter;
}

}  // namespace corvalen
