#pragma once
// Keys and mouse as a person would use them: every event goes through
// SendInput into the system's input stream, so hotkeys, capture, the window
// under the cursor and activation all behave as for real hardware.
#include <windows.h>

namespace testkit::input {

void keyDown(WORD virtualKey);
void keyUp(WORD virtualKey);
// A press and release.
void pressKey(WORD virtualKey);

// Moves the pointer to a screen point with absolute motion events, checking
// where it arrived (the normalised coordinates can land a pixel off).
void moveMouseTo(POINT screen);
void leftDown();
void leftUp();
void clickAt(POINT screen);
// Press at `from`, move there in `steps` motions, release at `to`; between
// events the test's own windows keep running.
void dragAlong(POINT from, POINT to, int steps = 12);

POINT cursor();

}  // namespace testkit::input
