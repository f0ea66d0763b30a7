#pragma once
// What a synthetic click is made of, apart from the calls that perform it:
// the mouse messages posted for a button, action and client point, and the
// input events fed for a button and action. The button and action codes are
// plain integers a caller may pass freely; an unknown code does less, never
// fails.
#include <cstdint>
#include <vector>

namespace corvalen {

namespace MouseButton {
enum : std::int32_t { Default = 0, Left = 1, Right = 2, Middle = 3, WheelUp = 4, WheelDown = 5 };
}
namespace ClickAction {
enum : std::int32_t { Default = 0, Click = 1, DoubleClick = 2, Press = 3, Release = 4 };
}

// The message numbers of the posted sequences (the values windows.h gives them).
namespace MouseMessage {
enum : std::uint32_t {
    ContextMenu = 0x007B,
    Move = 0x0200,
    LeftDown = 0x0201,
    LeftUp = 0x0202,
    LeftDoubleClick = 0x0203,
    RightDown = 0x0204,
    RightUp = 0x0205,
    RightDoubleClick = 0x0206,
    MiddleDown = 0x0207,
    MiddleUp = 0x0208,
    MiddleDoubleClick = 0x0209,
    Wheel = 0x020A,
};
}

struct PostedMouseMessage {
    std::uint32_t message = 0;
    std::uint32_t wParam = 0;
    std::uint32_t lParam = 0;
    friend bool operator==(const PostedMouseMessage&, const PostedMouseMessage&) = default;
};

// (y * 65536 + x) mod 2^32: a negative x borrows from the y half.
std::uint32_t packClickPoint(std::int32_t x, std::int32_t y) noexcept;
// The packed point plus 0x017F0249, which the wheel and context-menu messages carry.
std::uint32_t shiftClickPoint(std::uint32_t packed) noexcept;

// The messages postMouseClick posts, in order, for a client point.
std::vector<PostedMouseMessage> clickSequence(std::int32_t button, std::int32_t action, std::int32_t x,
                                              std::int32_t y);

// One step of an injected click: a mouse_event flag, or (flag 0) the pause of
// the system's double-click time.
struct InjectedStep {
    std::uint32_t eventFlag = 0;
    bool isDoubleClickPause() const noexcept { return eventFlag == 0; }
    friend bool operator==(const InjectedStep&, const InjectedStep&) = default;
};

namespace MouseEventFlag {
enum : std::uint32_t {
    LeftDown = 0x0002,
    LeftUp = 0x0004,
    RightDown = 0x0008,
    RightUp = 0x0010,
    MiddleDown = 0x0020,
    MiddleUp = 0x0040,
};
}

// The events injectMouseClick feeds, in order; empty for the wheel codes and
// for unknown buttons or actions.
std::vector<InjectedStep> injectedClickSteps(std::int32_t button, std::int32_t action);

}  // namespace corvalen
