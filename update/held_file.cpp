#include "update/held_file.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace corvalen {

HeldFile HeldFile::open(const std::wstring& path) noexcept {
    HeldFile held;
    // No FILE_SHARE_WRITE and no FILE_SHARE_DELETE: see the class comment.
    held.file_.reset(::CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    return held;
}

bool HeldFile::renameTo(const std::wstring& target) noexcept {
    if (!file_) return false;
    // FILE_RENAME_INFO ends in a name of variable length. Running out of
    // memory for it ends the process where it happens (toolkit/out_of_memory.h).
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.data(), nameBytes);
    return ::SetFileInformationByHandle(file_.get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

bool HeldFile::deleteWhenClosed() noexcept {
    if (!file_) return false;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    // Works because open() asked for DELETE access; the file goes only once the handle closes.
    return ::SetFileInformationByHandle(file_.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace corvalen
