#include "update/leftover_name_rule.h"

#include <cstddef>

namespace corvalen {

namespace {

// Lower-case only: the ids are written so.
bool isHexDigits(std::wstring_view text) noexcept {
    for (wchar_t c : text)
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    return true;
}

std::uint32_t hexValue(std::wstring_view digits) noexcept {
    std::uint32_t value = 0;
    for (wchar_t c : digits) value = value * 16 + static_cast<std::uint32_t>(c <= L'9' ? c - L'0' : c - L'a' + 10);
    return value;
}

bool endsWithProgramEnd(std::wstring_view text) noexcept {
    if (text.size() < kProgramEnd.size()) return false;
    std::wstring_view end = text.substr(text.size() - kProgramEnd.size());
    for (std::size_t i = 0; i < end.size(); ++i) {
        wchar_t c = end[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != kProgramEnd[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint32_t> stagingFileOwner(std::wstring_view name) noexcept {
    if (name.size() < kStagingEnd.size() + kStagingIdDigits + 1 || !name.ends_with(kStagingEnd)) return std::nullopt;
    name.remove_suffix(kStagingEnd.size());
    const std::wstring_view id = name.substr(name.size() - kStagingIdDigits);
    name.remove_suffix(kStagingIdDigits);
    if (!isHexDigits(id) || !name.ends_with(L'.')) return std::nullopt;
    name.remove_suffix(1);
    // The program's own name: something, then ".exe".
    if (name.size() <= kProgramEnd.size() || !endsWithProgramEnd(name)) return std::nullopt;
    return hexValue(id);
}

std::optional<std::uint32_t> movedAsideOwner(std::wstring_view name) noexcept {
    if (name.size() <= kAsideMark.size() + kAsideIdDigits + kProgramEnd.size() || !name.ends_with(kProgramEnd))
        return std::nullopt;
    name.remove_suffix(kProgramEnd.size());
    const std::wstring_view id = name.substr(name.size() - kAsideIdDigits);
    name.remove_suffix(kAsideIdDigits);
    if (!isHexDigits(id) || !name.ends_with(kAsideMark)) return std::nullopt;
    // A stem before the mark.
    if (name.size() == kAsideMark.size()) return std::nullopt;
    return hexValue(id.substr(0, kStagingIdDigits));
}

}  // namespace corvalen
