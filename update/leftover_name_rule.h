#pragma once
// The names of the files an update leaves beside the program, and how a
// start tells them from anything else in the folder. Both names carry the id
// of the process that made them; only these names are ever swept, so a file
// of the user's that merely looks alike ("notes.20240101.download") stays.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvalen {

// "<program>.exe.<8 hex digits>.download": the download of "<program>.exe"
// by the process of that id. The program's name is any name an update page
// may give (".exe" in any letter case, a non-empty name before it).
std::optional<std::uint32_t> stagingFileOwner(std::wstring_view fileName) noexcept;

// "<stem>.old-<8 hex digits>-<16 hex digits>-<1 hex digit>.exe":
// "<stem>.exe" moved aside by the process of the first eight digits, which
// started at the time the sixteen hold (its creation time, as FILETIME), at
// its try of the last digit. Process numbers recur: the start time tells the
// process apart from a later one of the same number. Earlier versions wrote
// "<stem>.old-<8 hex digits><16 hex digits>.exe", the sixteen a moment that
// tells nothing of the process; those names are read too, without a start.
std::optional<std::uint32_t> movedAsideOwner(std::wstring_view fileName) noexcept;
// The owner's start time in a moved-aside name of the first form; none for
// the earlier form or another name.
std::optional<std::uint64_t> movedAsideOwnerStart(std::wstring_view fileName) noexcept;
// The program's own name, "<stem>.exe", of a moved-aside name of either form.
std::optional<std::wstring_view> movedAsideStem(std::wstring_view fileName) noexcept;

// The parts of those names, for the code that makes them.
inline constexpr std::wstring_view kStagingEnd = L".download";
inline constexpr std::size_t kStagingIdDigits = 8;
inline constexpr std::wstring_view kAsideMark = L".old-";
inline constexpr std::size_t kAsideIdDigits = 8;
inline constexpr std::size_t kAsideStartDigits = 16;
inline constexpr std::size_t kAsideEarlierDigits = 24;  // the earlier form's, id and moment
inline constexpr std::wstring_view kProgramEnd = L".exe";

}  // namespace corvalen
