/*
 * Turns each key or mouse request into one SendInput event, followed by a short message pump so
 * that the calling thread's windows react before the next one. Clicks and drags are built from
 * moveMouseTo, leftDown and leftUp; moveMouseTo waits up to a second for the cursor to arrive, so
 * that the button event falls on the point asked for.
 */
#include "testkit/user_input.h"

#include "testkit/testkit.h"

namespace testkit::input {

namespace {
void sendKey(WORD virtualKey, DWORD flags) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = virtualKey;
    in.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = flags;
    ::SendInput(1, &in, sizeof in);
    pumpFor(10ms);
}

void sendMouse(DWORD flags, LONG dx = 0, LONG dy = 0) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = dx;
    in.mi.dy = dy;
    in.mi.dwFlags = flags;
    ::SendInput(1, &in, sizeof in);
    pumpFor(10ms);
}

// Absolute motion is given in 1/65536 of the primary screen; the system takes
// the pixel by truncation, so rounding up lands on the pixel asked for.
LONG normalised(LONG pixel, int extent) {
    // Multiplied in 64 bits, since 32768 * 65536 no longer fits a LONG. Pixel 100 of 1920 gives
    // 3414, which truncates back to 100; 3413 would give 99.
    return static_cast<LONG>((static_cast<long long>(pixel) * 65536 + extent - 1) / extent);
}
}  // namespace

void keyDown(WORD virtualKey) { sendKey(virtualKey, 0); }
void keyUp(WORD virtualKey) { sendKey(virtualKey, KEYEVENTF_KEYUP); }
void pressKey(WORD virtualKey) {
    keyDown(virtualKey);
    keyUp(virtualKey);
}

POINT cursor() {
    POINT p{};
    ::GetCursorPos(&p);
    return p;
}

void moveMouseTo(POINT screen) {
    const int width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
    sendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, normalised(screen.x, width), normalised(screen.y, height));
    waitUntil(
        [&] {
            POINT now = cursor();
            return now.x == screen.x && now.y == screen.y;
        },
        1s, 5ms);
}

void leftDown() { sendMouse(MOUSEEVENTF_LEFTDOWN); }
void leftUp() { sendMouse(MOUSEEVENTF_LEFTUP); }

void clickAt(POINT screen) {
    moveMouseTo(screen);
    leftDown();
    leftUp();
}

void dragAlong(POINT from, POINT to, int steps) {
    moveMouseTo(from);
    leftDown();
    // Step 0 is where the pointer already is, and the last step lands exactly on `to`: 0 to 100 in
    // 12 steps goes 8, 16, 25 and so on to 100.
    for (int i = 1; i <= steps; ++i)
        moveMouseTo({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
    leftUp();
}

}  // namespace testkit::input
