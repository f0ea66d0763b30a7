/*
 * Two tests without side effects that decide, from text alone, whether a scanned window stays a
 * candidate.
 */
#include "automation/target_filter_rule.h"

#include "toolkit/gbk_text_rule.h"

namespace corvalen {

// The name is cut before comparing, so a filter longer than 254 bytes matches no class.
bool classPasses(std::string_view className, std::string_view classFilter) noexcept {
    return classFilter.empty() || className.substr(0, kScanTextLimit) == classFilter;
}

bool titlePasses(std::string_view title, std::string_view titleFilter) noexcept {
    return titleFilter.empty() || gbk::findIgnoreAsciiCase(title.substr(0, kScanTextLimit), titleFilter) != gbk::npos;
}

}  // namespace corvalen
