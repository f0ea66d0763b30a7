#pragma once
// What a screen reader is told about one control beyond what the system's
// own accessible object says: its name, a role, whether it is the selected
// one of its group. The control's window answers WM_GETOBJECT with the
// system's object, wrapped so that these facts come first.
#include <windows.h>

#include <memory>
#include <string>

namespace corvalen {

struct AccessibleFacts : std::enable_shared_from_this<AccessibleFacts> {
    std::wstring name;  // empty: the system's own name
    LONG role = 0;      // 0: the system's own role
    bool selectable = false;
    bool selected = false;
};

// From here on `window` answers accessibility queries with `facts` (kept by
// the caller for as long as the window lives; the objects handed out share
// them, so a reader that keeps one sees what the facts say at each call).
// UI thread: the window must be one of its own.
void answerAccessibleQueries(HWND window, AccessibleFacts& facts) noexcept;

}  // namespace corvalen
