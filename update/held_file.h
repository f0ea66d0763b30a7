#pragma once
// The downloaded program between its signature check and its start.
#include <windows.h>

#include <string>

#include "toolkit/unique_handle.h"

namespace corvalen {

// A file opened once, for reading and for renaming through this very handle,
// shared for reading only. While it is held, nobody else can open it for
// writing, delete it, rename it or replace it under its name: the handle's
// own DELETE right keeps every later opener that wants write or delete
// access out (they meet a sharing violation), and renaming through the
// handle moves this same file, not whatever a path names at that moment.
// So the bytes that the signature check reads through the handle are the
// bytes that a start by the file's (new) name loads, as long as the handle
// is held until the start has returned; and a file checked through it is
// the file that a rename through it moves. It holds no write access: Windows
// starts no program from a file that is open for writing.
class HeldFile {
public:
    // Empty when the file cannot be opened this way (missing, or already
    // open elsewhere for writing or deleting); GetLastError says why.
    static HeldFile open(const std::wstring& path) noexcept;

    explicit operator bool() const noexcept { return static_cast<bool>(file_); }
    HANDLE handle() const noexcept { return file_.get(); }
    // Gives the file the full path `path` in the same folder. A name that is
    // taken is never replaced: whatever appeared there stays, and this fails
    // (ERROR_ALREADY_EXISTS), as it does when Windows refuses or no memory
    // was left to ask.
    bool renameTo(const std::wstring& path) noexcept;
    // Has the file deleted when this handle closes (or the process ends),
    // under whatever name it then has; nobody can open it meanwhile.
    bool deleteWhenClosed() noexcept;
    void close() noexcept { file_.reset(); }

private:
    KernelHandle file_;
};

}  // namespace corvalen
