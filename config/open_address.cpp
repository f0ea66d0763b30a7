#include "config/open_address.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <string>

#include "toolkit/system_library.h"
#include "toolkit/unique_handle.h"
#include "toolkit/wide_text.h"

namespace corvalen {

void openAddress(std::string_view address) noexcept {
    // Both libraries load on first use, from the system folder; without
    // them no link can be opened.
    if (!systemLibraryReady("shell32.dll") || !systemLibraryReady("shlwapi.dll")) return;
    std::wstring target = widen(address);
    auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return;
    wchar_t exe[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (FAILED(::AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, L".htm", L"open", exe, &size))) return;
    // Quoted, so that spaces in either part cannot start something else.
    std::wstring commandLine = L"\"" + std::wstring(exe) + L"\" \"" + target + L"\"";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(exe, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        KernelHandle process(pi.hProcess), thread(pi.hThread);
    }
}

}  // namespace corvalen
