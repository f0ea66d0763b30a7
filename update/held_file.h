#pragma once
// The downloaded program between its signature check and its start. Paths
// are GBK texts, widened as code page 936 like every other path of ours.
#include <windows.h>

#include <string_view>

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
// is held until the start has returned.
class HeldFile {
public:
    // Empty when the file cannot be opened this way (missing, or already
    // open elsewhere for writing or deleting).
    static HeldFile open(std::string_view path) noexcept;

    explicit operator bool() const noexcept { return static_cast<bool>(file_); }
    HANDLE handle() const noexcept { return file_.get(); }
    // Gives the file the full path `path` in the same folder; a file of that
    // name is replaced. False when Windows refuses (the file there is a
    // running program or open, or a folder).
    bool renameTo(std::string_view path) noexcept;

private:
    KernelHandle file_;
};

}  // namespace corvalen
