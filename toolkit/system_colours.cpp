#include "toolkit/system_colours.h"

#include <cwchar>

namespace corvalen {

namespace {

bool highContrastInRegistry() noexcept {
    wchar_t flags[16] = {};
    DWORD size = sizeof flags;
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Accessibility\\HighContrast", L"Flags", RRF_RT_REG_SZ,
                       nullptr, flags, &size) != ERROR_SUCCESS)
        return false;
    return (std::wcstoul(flags, nullptr, 10) & HCF_HIGHCONTRASTON) != 0;
}

}  // namespace

bool highContrastOn() noexcept {
    HIGHCONTRASTW hc{sizeof hc};
    if (::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) && (hc.dwFlags & HCF_AVAILABLE))
        return (hc.dwFlags & HCF_HIGHCONTRASTON) != 0;
    return highContrastInRegistry();
}

COLORREF labelTextColour(COLORREF designed) noexcept {
    if (designed == CLR_INVALID || highContrastOn()) return ::GetSysColor(COLOR_WINDOWTEXT);
    return designed;
}

COLORREF linkColour() noexcept { return highContrastOn() ? ::GetSysColor(COLOR_HOTLIGHT) : RGB(0, 0, 255); }

}  // namespace corvalen
