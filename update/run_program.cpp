#include "update/run_program.h"

#include <windows.h>

#include "toolkit/toolkit.h"
#include "toolkit/unique_handle.h"
#include "toolkit/wide_text.h"

namespace corvalen {

std::string currentDirectory() {
    std::wstring folder(MAX_PATH, L'\0');
    DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    if (n >= folder.size()) {  // too small: n is the size needed
        folder.resize(n);
        n = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
        if (n >= folder.size()) return {};
    }
    folder.resize(n);
    if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    return narrow(folder);
}

std::string programDirectory() { return narrow(exeFolder()); }

bool fileExists(std::string_view path) {
    WIN32_FIND_DATAW found;
    FindHandle search(::FindFirstFileW(widen(path).c_str(), &found));
    return static_cast<bool>(search);
}

bool runProgram(std::string_view path) {
    std::wstring program = widen(path);
    // Named as the application and quoted on the command line: an unquoted
    // "C:\My Tools\new.exe" would be taken as "C:\My.exe" with arguments
    // when such a file exists.
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &created))
        return false;
    KernelHandle process(created.hProcess);
    KernelHandle thread(created.hThread);
    ::WaitForInputIdle(process.get(), 1000);
    return true;
}

}  // namespace corvalen
