#pragma once
// The file-system and process calls of the update's install. Paths are wide
// from end to end; only the page's program name starts out as GBK.
#include <optional>
#include <string>
#include <string_view>

namespace corvalen {

// The page's program name as a wide name: code page 936, strictly. Bytes
// that are not GBK give nothing rather than a substitute character.
std::optional<std::wstring> widenProgramName(std::string_view gbk);

bool fileExists(const std::wstring& path) noexcept;
// True when both paths name one existing file (the same file on the same
// volume), however they are spelt: letter case, short names, links.
bool sameFile(const std::wstring& a, const std::wstring& b) noexcept;
// Deletes the file; true when it is gone afterwards (or was never there).
bool removeFile(const std::wstring& path) noexcept;

// Where this process downloads `programPath`: beside it, under a name that
// holds our process id, so that two copies updating at once never share one.
std::wstring stagingPathFor(const std::wstring& programPath);
// At start: removes the staging files that earlier runs left in our folder.
// One whose process still runs belongs to a download under way and stays.
void removeStagingLeftovers() noexcept;

// Moves our own running executable aside within its folder, under a name
// that holds our process id and a moment of this run, so that no earlier
// update can hold it (a copy moved aside before may still be running). The
// name still ends in ".exe": should the process be killed before the new
// version takes our name, the folder still holds a program that starts.
// The moved-aside path, or nothing when Windows refused.
std::optional<std::wstring> moveProgramAside();
// The same for another program file of ours, `path`, which an update replaces.
std::optional<std::wstring> moveAside(const std::wstring& path);
// Puts a moved-aside executable back under `path`.
bool moveBack(const std::wstring& movedAside, const std::wstring& path) noexcept;
// At start: removes the copies that earlier updates moved aside from our own
// name. A copy that still runs stays; a later start removes it.
void removeMovedAsideCopies() noexcept;

// Starts the program at `path`, with the path itself, quoted, as its whole
// command line, and waits at most a second for it to be ready for input.
// True when the process was created.
bool runProgram(const std::wstring& path);

}  // namespace corvalen
