#pragma once
// Clicks that no hand made: posted mouse messages straight into a window's
// queue (the cursor stays put; the window need not be in front), or button
// events fed into the system's input stream at the cursor.
#include <windows.h>

#include <cstdint>
#include <optional>

namespace corvalen {

// Codes are plain integers: a caller may pass any value, and an unknown one does less.
namespace MouseButton {
enum : std::int32_t { Default = 0, Left = 1, Right = 2, Middle = 3, WheelUp = 4, WheelDown = 5 };
}
namespace ClickAction {
enum : std::int32_t { Default = 0, Click = 1, DoubleClick = 2, Press = 3, Release = 4 };
}

// An omitted coordinate comes from the cursor relative to the target's client
// origin; a given one (0 included) is used as it is. A null window is the desktop.
void postMouseClick(HWND window, std::optional<std::int32_t> x = std::nullopt,
                    std::optional<std::int32_t> y = std::nullopt, std::int32_t button = MouseButton::Default,
                    std::int32_t action = ClickAction::Default);

void injectMouseClick(std::int32_t button = MouseButton::Default, std::int32_t action = ClickAction::Default);

}  // namespace corvalen
