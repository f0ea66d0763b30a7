/*
 * Runs tables of clicks and waits through the rule functions and compares each result with values
 * written out in full. A click is checked by two routes: the window messages that clickSequence
 * returns, with the point packed into one 32-bit value, and the event flags that
 * injectedClickSteps returns. Wheel and context-menu messages carry the packed point after a fixed
 * shift, so the packing test further down explains the coordinates in the message table. The last
 * test covers the due time of a wait. The tests share only constants, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "winsvc/click_sequence_rule.h"
#include "winsvc/paced_wait_rule.h"

using namespace corvalen;

namespace {

using Sequence = std::vector<PostedMouseMessage>;
namespace M = MouseMessage;
namespace B = MouseButton;
namespace A = ClickAction;

// The point (10, 20) with y in the upper 16 bits and x in the lower: 20 * 65536 + 10 = 0x0014000A.
constexpr std::uint32_t kAt10x20 = 0x0014000A;
// The same point moved by (585, 383): 0x0014000A + 0x017F0249. The origin case {0, 0} below shows
// the bare offset.
constexpr std::uint32_t kShifted10x20 = 0x01930253;
const PostedMouseMessage kMove{M::Move, 0x0002, kAt10x20};
// Closes every right-button sequence in the table, even after a lone press or an unknown action.
// It takes the shifted point, while the button messages before it keep the plain one.
const PostedMouseMessage kContextMenu{M::ContextMenu, 0x000206AE, kShifted10x20};

struct SequenceCase {
    // Becomes part of the registered test name, so it must be unique in the table and hold only
    // letters, digits or underscores; GoogleTest stops the run otherwise.
    const char* name;
    std::int32_t button, action, x, y;
    Sequence expected;
};

class ClickSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(ClickSequence, PostsTheMessagesInOrder) {
    const SequenceCase& c = GetParam();
    // Comparing whole vectors pins the number and order of the messages as well as their fields,
    // so one message too many fails too.
    EXPECT_EQ(clickSequence(c.button, c.action, c.x, c.y), c.expected);
}

// The default button acts as the left one and the default action as a click. An unknown action
// leaves only the move for the left button, but the move and the context menu for the right. A
// wheel turn is a single message with no move before it, and the upper half of its second field is
// a signed step: 0x0078 is 120 for up, 0xFF88 is -120 for down.
std::vector<SequenceCase> sequenceCases() {
    return {
        {"LeftClickByDefault", B::Default, A::Default, 10, 20,
         {kMove, {M::LeftDown, 0x0001, kAt10x20}, {M::LeftUp, 0, kAt10x20}}},
        {"LeftClick", B::Left, A::Click, 10, 20, {kMove, {M::LeftDown, 0x0001, kAt10x20}, {M::LeftUp, 0, kAt10x20}}},
        {"LeftDoubleClick", B::Left, A::DoubleClick, 10, 20,
         {kMove, {M::LeftDown, 0x0001, kAt10x20}, {M::LeftUp, 0, kAt10x20}, {M::LeftDoubleClick, 0, kAt10x20}}},
        {"DefaultButtonDoubleClick", B::Default, A::DoubleClick, 10, 20,
         {kMove, {M::LeftDown, 0x0001, kAt10x20}, {M::LeftUp, 0, kAt10x20}, {M::LeftDoubleClick, 0, kAt10x20}}},
        {"LeftPress", B::Left, A::Press, 10, 20, {kMove, {M::LeftDown, 0x0001, kAt10x20}}},
        {"LeftRelease", B::Default, A::Release, 10, 20, {kMove, {M::LeftUp, 0, kAt10x20}}},
        {"LeftUnknownAction", B::Left, 5, 10, 20, {kMove}},
        {"RightClick", B::Right, A::Click, 10, 20,
         {kMove, {M::RightDown, 0x0002, kAt10x20}, {M::RightUp, 0x0002, kAt10x20}, kContextMenu}},
        {"RightDefaultAction", B::Right, A::Default, 10, 20,
         {kMove, {M::RightDown, 0x0002, kAt10x20}, {M::RightUp, 0x0002, kAt10x20}, kContextMenu}},
        {"RightDoubleClick", B::Right, A::DoubleClick, 10, 20,
         {kMove, {M::RightDown, 0x0002, kAt10x20}, {M::RightUp, 0x0002, kAt10x20},
          {M::RightDoubleClick, 0, kAt10x20}, kContextMenu}},
        {"RightPress", B::Right, A::Press, 10, 20, {kMove, {M::RightDown, 0x0002, kAt10x20}, kContextMenu}},
        {"RightRelease", B::Right, A::Release, 10, 20, {kMove, {M::RightUp, 0x0002, kAt10x20}, kContextMenu}},
        {"RightUnknownActionKeepsTheContextMenu", B::Right, 9, 10, 20, {kMove, kContextMenu}},
        {"RightNegativeActionKeepsTheContextMenu", B::Right, -1, 10, 20, {kMove, kContextMenu}},
        {"MiddleClick", B::Middle, A::Click, 10, 20,
         {kMove, {M::MiddleDown, 0x0010, kAt10x20}, {M::MiddleUp, 0, kAt10x20}}},
        {"MiddleDoubleClick", B::Middle, A::DoubleClick, 10, 20,
         {kMove, {M::MiddleDown, 0x0010, kAt10x20}, {M::MiddleUp, 0, kAt10x20}, {M::MiddleDoubleClick, 0, kAt10x20}}},
        {"MiddlePress", B::Middle, A::Press, 10, 20, {kMove, {M::MiddleDown, 0x0010, kAt10x20}}},
        {"MiddleRelease", B::Middle, A::Release, 10, 20, {kMove, {M::MiddleUp, 0, kAt10x20}}},
        {"WheelUpIgnoresTheAction", B::WheelUp, A::DoubleClick, 10, 20, {{M::Wheel, 0x00780010, kShifted10x20}}},
        {"WheelUpAt10x20", B::WheelUp, A::Default, 10, 20, {{M::Wheel, 0x00780010, kShifted10x20}}},
        {"WheelDownAtOrigin", B::WheelDown, A::Default, 0, 0, {{M::Wheel, 0xFF880010, 0x017F0249}}},
        {"UnknownButtonMovesOnly", 6, A::Click, 10, 20, {kMove}},
        {"NegativeButtonMovesOnly", -1, A::Click, 10, 20, {kMove}},
        {"NegativeXBorrowsFromY", B::Left, A::Press, -5, 10,
         {{M::Move, 0x0002, 0x0009FFFB}, {M::LeftDown, 0x0001, 0x0009FFFB}}},
        {"HeartPoint", B::Left, A::Press, 490, 167, {{M::Move, 0x0002, 0x00A701EA}, {M::LeftDown, 0x0001, 0x00A701EA}}},
        {"GrabPoint", B::Left, A::Press, 309, 98, {{M::Move, 0x0002, 0x00620135}, {M::LeftDown, 0x0001, 0x00620135}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, ClickSequence, testing::ValuesIn(sequenceCases()),
                         [](const testing::TestParamInfo<SequenceCase>& i) { return i.param.name; });

struct PackCase {
    std::int32_t x, y;
    std::uint32_t packed, shifted;
};

// The halves are added, not masked and joined: for (-5, 10) the sum 10 * 65536 - 5 = 655355 is
// 0x0009FFFB, so the y half reads 9. Joining masked halves would give 0x000AFFFB.
TEST(ClickPoint, PacksAndShiftsModulo32Bits) {
    const PackCase cases[] = {
        {10, 20, 0x0014000A, 0x01930253},
        {0, 0, 0, 0x017F0249},
        {-5, 10, 0x0009FFFB, 0x01890244},
        {0, -1, 0xFFFF0000, 0x017E0249},
        {-1, -1, 0xFFFEFFFF, 0x017E0248},
        {65535, 0, 0x0000FFFF, 0x01800248},  // the carry from the x half
        {70000, 1, 0x00021170, 0x018113B9},  // x beyond 16 bits spills into y
        {INT32_MIN, INT32_MAX, 0x7FFF0000, 0x817E0249},  // wraps without overflow
    };
    for (const PackCase& c : cases) {
        EXPECT_EQ(packClickPoint(c.x, c.y), c.packed) << c.x << "," << c.y;
        // Shifts the expected packed value, not the result of the check above, so a packing error
        // does not also show up as a shifting error.
        EXPECT_EQ(shiftClickPoint(c.packed), c.shifted) << c.x << "," << c.y;
    }
}

struct InjectCase {
    std::int32_t button, action;
    std::vector<std::uint32_t> flags;  // 0 = the double-click pause
};

// A double click is two full down and up pairs with the pause between them, unlike the posted
// sequence, which has one pair and then a double-click message. Wheel turns, unknown buttons and
// unknown actions give no steps at all.
TEST(InjectedClick, EventsPerButtonAndAction) {
    const InjectCase cases[] = {
        {B::Default, A::Default, {0x0002, 0x0004}},
        {B::Left, A::Click, {0x0002, 0x0004}},
        {B::Left, A::DoubleClick, {0x0002, 0x0004, 0, 0x0002, 0x0004}},
        {B::Left, A::Press, {0x0002}},
        {B::Left, A::Release, {0x0004}},
        {B::Left, 7, {}},
        {B::Right, A::Click, {0x0008, 0x0010}},
        {B::Right, A::DoubleClick, {0x0008, 0x0010, 0, 0x0008, 0x0010}},
        {B::Middle, A::Default, {0x0020, 0x0040}},
        {B::Middle, A::Release, {0x0040}},
        {B::WheelUp, A::Click, {}},
        {B::WheelDown, A::Click, {}},
        {6, A::Click, {}},
        {-2, A::Press, {}},
    };
    for (const InjectCase& c : cases) {
        std::vector<std::uint32_t> flags;
        for (const InjectedStep& s : injectedClickSteps(c.button, c.action)) flags.push_back(s.eventFlag);
        EXPECT_EQ(flags, c.flags) << "button " << c.button << " action " << c.action;
    }
}

struct DueCase {
    std::int32_t amount, unit;
    std::int64_t due;
};

// The due time is -(amount * unit in milliseconds * 10,000): 2 seconds give -(2 * 1000 * 10,000) =
// -20,000,000. Two negative factors cancel, so -3 with unit -7 gives -210,000. The lower limit is
// INT64_MIN + 1, the negative of INT64_MAX.
TEST(PacedWaitDueTime, AmountTimesUnitInHundredsOfNanosecondsBeforeNow) {
    const DueCase cases[] = {
        {500, WaitUnit::Milliseconds, -5'000'000},
        {2, WaitUnit::Seconds, -20'000'000},
        {1, WaitUnit::Minutes, -600'000'000},
        {1, WaitUnit::Hours, -36'000'000'000},
        {5, 7, -350'000},  // an unknown unit code is its own number of milliseconds
        {0, WaitUnit::Seconds, 0},
        {-3, WaitUnit::Milliseconds, 30'000},  // positive: a moment long past, due at once
        {-3, -7, -210'000},
        {INT32_MAX, WaitUnit::Milliseconds, -21'474'836'470'000},
        {INT32_MAX, WaitUnit::Hours, INT64_MIN + 1},  // beyond 64 bits: saturates
        {INT32_MIN, WaitUnit::Hours, INT64_MAX},
    };
    for (const DueCase& c : cases) EXPECT_EQ(waitDueTime(c.amount, c.unit), c.due) << c.amount << " x " << c.unit;
}

}  // namespace
