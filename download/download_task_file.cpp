#include "download/download_task_file.h"

#include <algorithm>

#include "toolkit/wide_text.h"

namespace corvalen {

TaskFile::Opening TaskFile::create(const std::string& path, std::int64_t length) noexcept {
    // Under the lock, so that a stop either comes before (and nothing is
    // created) or waits until the file exists (and is then shut).
    std::lock_guard<std::mutex> guard(mutex_);
    if (shut_) return Opening::Shut;
    // Shared for deleting: whoever asked for the file may remove it while a
    // stopped task's connections are still being let go.
    KernelHandle file(::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Opening::Failed;
    // The file gets its whole length at once: each part is then written where
    // it belongs, whatever order the parts arrive in.
    LARGE_INTEGER end;
    end.QuadPart = length;
    if (!::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.get()))
        return Opening::Failed;
    file_ = std::move(file);
    return Opening::Created;
}

bool TaskFile::writeAt(std::int64_t position, const char* bytes, std::int64_t count, std::int64_t& written) noexcept {
    written = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (shut_ || !file_) return false;
        ++writers_;
    }
    bool ok = true;
    while (ok && count > 0) {
        // A position in the OVERLAPPED makes each write land where it belongs,
        // so the connections share one handle without a shared file pointer.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD wrote = 0;
        DWORD size = static_cast<DWORD>(std::min<std::int64_t>(count, 1 << 30));
        ok = ::WriteFile(file_.get(), bytes, size, &wrote, &at) && wrote > 0;
        position += wrote;
        bytes += wrote;
        count -= wrote;
        written += wrote;
    }
    if (!ok) writeFailed_ = true;
    bool last;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        last = --writers_ == 0 && shut_;
    }
    if (last) idle_.notify_all();
    return ok;
}

void TaskFile::shut() noexcept {
    std::unique_lock<std::mutex> guard(mutex_);
    shut_ = true;
    idle_.wait(guard, [this] { return writers_ == 0; });
}

void TaskFile::close() noexcept {
    shut();
    file_.reset();
}

}  // namespace corvalen
