#pragma once
// The file-system and process calls of the update's completion. Paths are GBK
// texts and go through the wide API as code page 936, the way the download
// engine writes its file, so both sides mean the same file on any system.
#include <string>
#include <string_view>

namespace corvalen {

// The process's current directory, without a trailing backslash (except at
// a drive's root); empty when it cannot be read.
std::string currentDirectory();
// The folder of our own executable, without a trailing backslash.
std::string programDirectory();
// True when the path names an entry (a folder counts too).
bool fileExists(std::string_view path);
// Starts the program at `path`, with the path itself, quoted, as its whole
// command line, and waits at most a second for it to be ready for input.
// True when the process was created.
bool runProgram(std::string_view path);

}  // namespace corvalen
