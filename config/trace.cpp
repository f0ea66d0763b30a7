#include "config/trace.h"

#include <windows.h>

#include <string>

#include "toolkit/unique_handle.h"

namespace corvalen {

void trace([[maybe_unused]] std::string_view line) noexcept {
#if CORVALEN_TEST_BUILD
    wchar_t path[MAX_PATH];
    DWORD n = ::GetEnvironmentVariableW(L"CORVALEN_TRACE", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    KernelHandle file(::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    std::string text(line);
    text += "\r\n";
    DWORD written = 0;
    ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
#endif
}

}  // namespace corvalen
