#pragma once
// The file-system and process calls of the update's install. Paths are wide
// from end to end; only the page's program name starts out as GBK.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "update/file_identity.h"
#include "update/held_file.h"
#include "update/start_proof_rule.h"

namespace corvalen {

// The page's program name as a wide name: code page 936, strictly. Bytes
// that are not GBK give nothing rather than a substitute character.
std::optional<std::wstring> widenProgramName(std::string_view gbk);

// True when an open or a look-up failed with `error` because nothing is
// there (the file or its folder). Any other failure (no rights, a sharing
// violation, a folder in the way) leaves it open whether a file is there.
bool isNotFound(unsigned long error) noexcept;
// The identity of the file a path leads to (opened without access, so even
// a running program or a file held without sharing), or of an open file;
// an unknown one when it cannot be asked.
FileIdentity identityOf(const std::wstring& path) noexcept;
FileIdentity identityOf(HANDLE file) noexcept;
// True when both paths name one existing file (the same file on the same
// volume), however they are spelt: letter case, short names, links.
bool sameFile(const std::wstring& a, const std::wstring& b) noexcept;
// Writes the file's bytes through to the disk, so that a power cut after it
// takes a program's name leaves the name with them, not with zeros.
bool flushToDisk(const std::wstring& path) noexcept;
// 0 when a new file can be made at `path` (one is made and deleted at once,
// as the download would make it), otherwise the error that refused it.
unsigned long creationError(const std::wstring& path) noexcept;
// Deletes the file; true when it is gone afterwards (or was never there).
bool removeFile(const std::wstring& path) noexcept;

// Where this process downloads `programPath`: beside it, under a name that
// holds our process id, so that two copies updating at once never share one.
std::wstring stagingPathFor(const std::wstring& programPath);
// At start: removes the staging files that earlier runs left in our folder
// (leftover_name_rule.h: of any program name an update page gave). One whose
// process may still run (process_owner_rule.h) belongs to a download under
// way and stays. No other file is touched.
void removeStagingLeftovers() noexcept;

// Moves the program file `file`, open under `path`, aside within its folder
// through that very handle, under a name that holds our process id and a
// moment of this run, so that no earlier update can hold it (a copy moved
// aside before may still be running). The name still ends in ".exe": should
// the process be killed before the new version takes the name, the folder
// still holds a program that starts. The moved-aside path, or nothing when
// Windows refused (or no memory was left to name it).
std::optional<std::wstring> moveAside(HeldFile& file, const std::wstring& path) noexcept;
// At start: removes the copies that earlier updates moved aside, from our
// own name or from another program name a page gave (a copy stranded when
// its update's process was killed). A copy whose process may still run stays,
// so that an update waiting for its new version to prove its start can still
// move it back; a later start removes it. `own`, our own file, always stays
// (started as a moved-aside copy after such a kill).
void removeMovedAsideCopies(const FileIdentity& own) noexcept;

struct ProgramStart {
    bool created = false;  // Windows made the process
    bool started = false;  // and it proved its start (start_proof_rule.h)
    bool endedByUs = false;  // it showed no window in time and was ended
    std::optional<unsigned long> exitCode;  // when it ended by itself within the time
    std::optional<std::chrono::milliseconds> windowAfter;  // from its creation to its first visible window
    std::chrono::milliseconds waited{};     // from its creation to the verdict
};

// Starts the program at `path`, with the path itself, quoted, as its whole
// command line, and watches it until it has proved its start or failed it,
// at most kStartProofTime. A failed start has ended by the time this returns:
// a process that showed no window in time is ended here.
ProgramStart startProgram(const std::wstring& path) noexcept;

}  // namespace corvalen
