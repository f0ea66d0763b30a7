#pragma once
// A read-only view of a whole file through a handle its caller holds.
#include <windows.h>

#include <cstdint>
#include <string_view>

#include "toolkit/unique_handle.h"

namespace corvalen {

// Mapping keeps no other opener out that the handle does not already keep
// out, and reads the very bytes the handle holds. Empty for an empty or
// unreadable file.
class FileView {
public:
    explicit FileView(HANDLE file) noexcept {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(file, &size) || size.QuadPart <= 0 || static_cast<std::uint64_t>(size.QuadPart) > SIZE_MAX)
            return;
        mapping_.reset(::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
        if (!mapping_) return;
        view_ = ::MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0);
        if (view_) size_ = static_cast<std::size_t>(size.QuadPart);
    }
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;
    ~FileView() {
        if (view_) ::UnmapViewOfFile(view_);
    }
    std::string_view bytes() const noexcept { return {static_cast<const char*>(view_), size_}; }

private:
    KernelHandle mapping_;
    void* view_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace corvalen
