#pragma once
// The file-system and process calls of the update's completion. Paths are GBK
// texts and go through the wide API as code page 936, the way the download
// engine writes its file, so both sides mean the same file on any system.
#include <optional>
#include <string>
#include <string_view>

namespace corvalen {

// The full path of our own executable; empty when it cannot be read.
std::string programPath();
// The folder of our own executable, without a trailing backslash.
std::string programDirectory();
// The last part of a path (after its last "\").
std::string_view fileNameOf(std::string_view path) noexcept;
// True when the two names are the same file name to Windows (letter case ignored).
bool sameFileName(std::string_view a, std::string_view b);
// Deletes the file; true when it is gone afterwards (or was never there).
bool removeFile(std::string_view path) noexcept;

// Moves our own running executable aside within its folder, under a name
// that holds our process id and a moment of this run, so that no earlier
// update can hold it (a copy moved aside before may still be running). The
// name still ends in ".exe": should the process be killed before the new
// version takes our name, the folder still holds a program that starts.
// The moved-aside path, or nothing when Windows refused.
std::optional<std::string> moveProgramAside();
// Puts a moved-aside executable back under `path`.
bool moveBack(std::string_view movedAside, std::string_view path) noexcept;
// At start: removes the copies that earlier updates moved aside from our own
// name. A copy that still runs stays; a later start removes it.
void removeMovedAsideCopies() noexcept;

// Starts the program at `path`, with the path itself, quoted, as its whole
// command line, and waits at most a second for it to be ready for input.
// True when the process was created.
bool runProgram(std::string_view path);

}  // namespace corvalen
