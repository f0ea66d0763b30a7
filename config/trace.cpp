/*
 * Appends one time-stamped line to the file named by CORVALEN_TRACE, opening and closing it on
 * each call; outside the test build it does nothing.
 */
#include "config/trace.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "toolkit/unique_handle.h"

namespace corvalen {

void trace([[maybe_unused]] std::string_view line) noexcept {
#if CORVALEN_TEST_BUILD
    wchar_t path[MAX_PATH];
    DWORD n = ::GetEnvironmentVariableW(L"CORVALEN_TRACE", path, MAX_PATH);
    // Zero means unset or empty, and a path too long for the buffer yields the size needed;
    // neither is traced.
    if (n == 0 || n >= MAX_PATH) return;
    // Append access alone puts each write at the file's current end, so earlier lines stay.
    KernelHandle file(::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    // Each line carries the time since the process began, so that a start's
    // steps can be timed from the trace alone.
    FILETIME created{}, exited{}, kernel{}, user{}, now{};
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    char stamp[32];
    // FILETIME counts 100 ns units: a difference of 2,500,000 prints as 250 ms.
    std::snprintf(stamp, sizeof stamp, "[%6llu ms] ", (ticks(now) - ticks(created)) / 10000);
    std::string text = stamp;
    text += line;
    text += "\r\n";
    DWORD written = 0;
    ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
#endif
}

}  // namespace corvalen
