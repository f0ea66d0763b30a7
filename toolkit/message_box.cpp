#include "toolkit/message_box.h"

#include "toolkit/wide_text.h"

namespace corvalen {

int messageBox(std::string_view textGbk, std::string_view titleGbk, UINT style, HWND owner) noexcept {
    // A box without an owner leaves no window of ours active as it closes:
    // the one that was active before it is made so again, and its own
    // activation gives the focus back to the control that had it.
    HWND active = ::GetActiveWindow();
    const int answer = ::MessageBoxW(owner, widen(textGbk).c_str(), widen(titleGbk).c_str(),
                                     style | (owner ? 0u : static_cast<UINT>(MB_TASKMODAL)));
    if (active && ::IsWindow(active) && ::IsWindowVisible(active)) ::SetForegroundWindow(active);
    return answer;
}

}  // namespace corvalen
