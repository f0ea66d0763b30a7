/*
 * Builds two descriptions of a click as plain lists and performs neither. clickSequence packs the
 * point, answers wheel codes at once with a single message, and otherwise starts with a move and
 * adds what messagesFor and the action select. injectedClickSteps takes no point and yields only
 * event flags and a pause. Both depend on their arguments alone.
 */
#include "winsvc/click_sequence_rule.h"

namespace corvalen {

namespace {

// The wheel messages carry the middle-button flag in the low half of wParam,
// with the wheel distance (+-120) above it.
constexpr std::uint32_t kWheelForward = 0x00780010;
// The high half, 0xFF88, is -120 as a signed 16-bit number.
constexpr std::uint32_t kWheelBackward = 0xFF880010;
// A fixed number rather than the target's handle: the messages stay exactly
// what this tool has always posted, and receivers take the point from lParam.
constexpr std::uint32_t kContextMenuWParam = 132782;
// Every mouse move says "right button down", whatever the button.
constexpr std::uint32_t kMoveWParam = 0x0002;
// Adds 0x0249 (585) to the x half and 0x017F (383) to the y half: point (10, 20), packed as
// 0x0014000A, becomes 0x01930253, which is (595, 403).
constexpr std::uint32_t kShift = 0x017F0249;

struct ButtonMessages {
    std::uint32_t down, up, doubleClick;
    std::uint32_t downWParam, upWParam;
};

// The result points to a static table, so it stays valid after the return; it is null for the
// wheel codes and unknown buttons.
const ButtonMessages* messagesFor(std::int32_t button) noexcept {
    static constexpr ButtonMessages left{MouseMessage::LeftDown, MouseMessage::LeftUp, MouseMessage::LeftDoubleClick,
                                         0x0001, 0};
    static constexpr ButtonMessages right{MouseMessage::RightDown, MouseMessage::RightUp,
                                          MouseMessage::RightDoubleClick, 0x0002, 0x0002};
    static constexpr ButtonMessages middle{MouseMessage::MiddleDown, MouseMessage::MiddleUp,
                                           MouseMessage::MiddleDoubleClick, 0x0010, 0};
    switch (button) {
    case MouseButton::Default:
    case MouseButton::Left: return &left;
    case MouseButton::Right: return &right;
    case MouseButton::Middle: return &middle;
    default: return nullptr;
    }
}

}  // namespace

std::uint32_t packClickPoint(std::int32_t x, std::int32_t y) noexcept {
    // Unsigned arithmetic wraps where the signed sum would overflow.
    return static_cast<std::uint32_t>(y) * 65536u + static_cast<std::uint32_t>(x);
}

std::uint32_t shiftClickPoint(std::uint32_t packed) noexcept { return packed + kShift; }

std::vector<PostedMouseMessage> clickSequence(std::int32_t button, std::int32_t action, std::int32_t x,
                                              std::int32_t y) {
    const std::uint32_t point = packClickPoint(x, y);
    const std::uint32_t shifted = shiftClickPoint(point);
    // The wheel codes return before the move is added and before the action is looked at.
    if (button == MouseButton::WheelUp) return {{MouseMessage::Wheel, kWheelForward, shifted}};
    if (button == MouseButton::WheelDown) return {{MouseMessage::Wheel, kWheelBackward, shifted}};

    std::vector<PostedMouseMessage> out{{MouseMessage::Move, kMoveWParam, point}};
    const ButtonMessages* b = messagesFor(button);
    // An unknown button still yields the move.
    if (!b) return out;
    const PostedMouseMessage down{b->down, b->downWParam, point};
    const PostedMouseMessage up{b->up, b->upWParam, point};
    switch (action) {
    case ClickAction::Default:
    case ClickAction::Click: out.insert(out.end(), {down, up}); break;
    case ClickAction::DoubleClick: out.insert(out.end(), {down, up, {b->doubleClick, 0, point}}); break;
    case ClickAction::Press: out.push_back(down); break;
    case ClickAction::Release: out.push_back(up); break;
    default: break;
    }
    // Comes last, after whatever the action added: a right click is move, down, up, context menu.
    if (button == MouseButton::Right) out.push_back({MouseMessage::ContextMenu, kContextMenuWParam, shifted});
    return out;
}

std::vector<InjectedStep> injectedClickSteps(std::int32_t button, std::int32_t action) {
    std::uint32_t down = 0, up = 0;
    switch (button) {
    case MouseButton::Default:
    case MouseButton::Left: down = MouseEventFlag::LeftDown, up = MouseEventFlag::LeftUp; break;
    case MouseButton::Right: down = MouseEventFlag::RightDown, up = MouseEventFlag::RightUp; break;
    case MouseButton::Middle: down = MouseEventFlag::MiddleDown, up = MouseEventFlag::MiddleUp; break;
    // The wheel codes end here too, whatever the action.
    default: return {};
    }
    switch (action) {
    case ClickAction::Default:
    case ClickAction::Click: return {{down}, {up}};
    // The zero flag is the pause between the two clicks; for the left button the steps are 0x0002,
    // 0x0004, 0, 0x0002, 0x0004.
    case ClickAction::DoubleClick: return {{down}, {up}, {0}, {down}, {up}};
    case ClickAction::Press: return {{down}};
    case ClickAction::Release: return {{up}};
    default: return {};
    }
}

}  // namespace corvalen
