#pragma once
// Clicks that no hand made: posted mouse messages straight into a window's
// queue (the cursor stays put; the window need not be in front), or button
// events fed into the system's input stream at the cursor.
#include <windows.h>

#include <cstdint>
#include <optional>

#include "winsvc/click_sequence_rule.h"

namespace corvalen {

// MouseButton and ClickAction codes come from click_sequence_rule.h: plain
// integers a caller may pass freely; an unknown one does less.

// The window a click posted to `window` goes to: the desktop for a null handle.
HWND clickTarget(HWND window) noexcept;

// An omitted coordinate comes from the cursor relative to the target's client
// origin; a given one (0 included) is used as it is. A null window is the desktop.
void postMouseClick(HWND window, std::optional<std::int32_t> x = std::nullopt,
                    std::optional<std::int32_t> y = std::nullopt, std::int32_t button = MouseButton::Default,
                    std::int32_t action = ClickAction::Default);

// The events carry this process's mark (own_click_guard.h).
void injectMouseClick(std::int32_t button = MouseButton::Default, std::int32_t action = ClickAction::Default);

}  // namespace corvalen
