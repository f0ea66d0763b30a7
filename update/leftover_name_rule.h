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

// "<stem>.old-<8 hex digits><16 hex digits>.exe": "<stem>.exe" moved aside by
// the process of the first eight digits, at a moment the other sixteen hold.
std::optional<std::uint32_t> movedAsideOwner(std::wstring_view fileName) noexcept;

// The parts of those names, for the code that makes them.
inline constexpr std::wstring_view kStagingEnd = L".download";
inline constexpr std::size_t kStagingIdDigits = 8;
inline constexpr std::wstring_view kAsideMark = L".old-";
inline constexpr std::size_t kAsideIdDigits = 24;
inline constexpr std::wstring_view kProgramEnd = L".exe";

}  // namespace corvalen
