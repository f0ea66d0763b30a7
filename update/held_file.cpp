#include "update/held_file.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/wide_text.h"

namespace corvalen {

HeldFile HeldFile::open(std::string_view path) noexcept {
    HeldFile held;
    try {
        // No FILE_SHARE_WRITE and no FILE_SHARE_DELETE: see the class comment.
        held.file_.reset(::CreateFileW(widen(path).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    } catch (...) {
        // Out of memory for the wide path: nothing is opened.
    }
    return held;
}

bool HeldFile::renameTo(std::string_view path) noexcept {
    if (!file_) return false;
    try {
        const std::wstring target = widen(path);
        // FILE_RENAME_INFO ends in a name of variable length.
        const std::size_t nameBytes = target.size() * sizeof(wchar_t);
        std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        info->ReplaceIfExists = TRUE;
        info->RootDirectory = nullptr;
        info->FileNameLength = static_cast<DWORD>(nameBytes);
        std::memcpy(info->FileName, target.data(), nameBytes);
        return ::SetFileInformationByHandle(file_.get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
    } catch (...) {
        return false;
    }
}

}  // namespace corvalen
