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

namespace {

std::uint64_t hexValue64(std::wstring_view digits) noexcept {
    std::uint64_t value = 0;
    for (wchar_t c : digits) value = value * 16 + static_cast<std::uint64_t>(c <= L'9' ? c - L'0' : c - L'a' + 10);
    return value;
}

struct AsideName {
    std::wstring_view stem;
    std::uint32_t owner = 0;
    std::optional<std::uint64_t> started;
};

// "<stem>.old-" + id + "-" + start + "-" + try + ".exe", or the earlier
// "<stem>.old-" + id + moment + ".exe"; a stem is needed before the mark.
std::optional<AsideName> readAsideName(std::wstring_view name) noexcept {
    if (!name.ends_with(kProgramEnd)) return std::nullopt;
    name.remove_suffix(kProgramEnd.size());
    constexpr std::size_t kNewDigits = kAsideIdDigits + 1 + kAsideStartDigits + 2;
    if (name.size() > kAsideMark.size() + kNewDigits) {
        const std::wstring_view tail = name.substr(name.size() - kNewDigits);
        const std::wstring_view head = name.substr(0, name.size() - kNewDigits);
        const std::wstring_view id = tail.substr(0, kAsideIdDigits);
        const std::wstring_view start = tail.substr(kAsideIdDigits + 1, kAsideStartDigits);
        const std::wstring_view attempt = tail.substr(kNewDigits - 1);
        if (tail[kAsideIdDigits] == L'-' && tail[kNewDigits - 2] == L'-' && isHexDigits(id) && isHexDigits(start) &&
            isHexDigits(attempt) && head.ends_with(kAsideMark) && head.size() > kAsideMark.size())
            return AsideName{head.substr(0, head.size() - kAsideMark.size()), hexValue(id), hexValue64(start)};
    }
    if (name.size() <= kAsideMark.size() + kAsideEarlierDigits) return std::nullopt;
    const std::wstring_view digits = name.substr(name.size() - kAsideEarlierDigits);
    name.remove_suffix(kAsideEarlierDigits);
    if (!isHexDigits(digits) || !name.ends_with(kAsideMark) || name.size() == kAsideMark.size()) return std::nullopt;
    return AsideName{name.substr(0, name.size() - kAsideMark.size()), hexValue(digits.substr(0, kAsideIdDigits)),
                     std::nullopt};
}

}  // namespace

std::optional<std::uint32_t> movedAsideOwner(std::wstring_view name) noexcept {
    const std::optional<AsideName> aside = readAsideName(name);
    if (!aside) return std::nullopt;
    return aside->owner;
}

std::optional<std::uint64_t> movedAsideOwnerStart(std::wstring_view name) noexcept {
    const std::optional<AsideName> aside = readAsideName(name);
    if (!aside) return std::nullopt;
    return aside->started;
}

std::optional<std::wstring_view> movedAsideStem(std::wstring_view name) noexcept {
    const std::optional<AsideName> aside = readAsideName(name);
    if (!aside) return std::nullopt;
    return aside->stem;
}

}  // namespace corvalen
