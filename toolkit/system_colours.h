#pragma once
// The colours the form's own drawing takes: the designed ones in the normal
// scheme, the system's while high contrast is on.
#include <windows.h>

namespace corvalen {

// High contrast is on. Windows answers through SPI_GETHIGHCONTRAST (with
// HCF_AVAILABLE set); a system that does not keep the setting there (Wine
// answers 0) is asked through the value Windows keeps it in,
// HKCU\Control Panel\Accessibility\HighContrast, "Flags".
bool highContrastOn() noexcept;

// A label's text: `designed` (CLR_INVALID: none) in the normal scheme, the
// system's window text in high contrast or where no colour is designed.
COLORREF labelTextColour(COLORREF designed) noexcept;
// A link's text: the designed blue, or the system's link colour.
COLORREF linkColour() noexcept;

}  // namespace corvalen
