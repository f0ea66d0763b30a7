#include "toolkit/message_box.h"

#include <utility>

#include "toolkit/ui_thread.h"
#include "toolkit/wide_text.h"

namespace corvalen {

namespace {
constexpr ULONGLONG kTakeBackMs = 300;
}  // namespace

int messageBox(std::string_view textGbk, std::string_view titleGbk, UINT style, HWND owner) noexcept {
    // A box without an owner leaves no window of ours active as it closes:
    // the one that was active before it is made so again, and its own
    // activation gives the focus back to the control that had it.
    HWND active = ::GetActiveWindow();
    const int answer = ::MessageBoxW(owner, widen(textGbk).c_str(), widen(titleGbk).c_str(),
                                     style | (owner ? 0u : static_cast<UINT>(MB_TASKMODAL)));
    if (active && ::IsWindow(active) && ::IsWindowVisible(active)) {
        // Under Wine the activation can still pass to the desktop after it
        // was taken back, as the box's own window goes: asked for again
        // whenever it is lost while the pending messages run, for a moment.
        const ULONGLONG until = ::GetTickCount64() + kTakeBackMs;
        do {
            if (::GetForegroundWindow() != active) ::SetForegroundWindow(active);
            if (!processPendingEvents()) break;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        } while (::GetTickCount64() < until && ::IsWindowVisible(active));
    }
    return answer;
}

int messageBox(Toolkit& toolkit, std::string_view textGbk, std::string_view titleGbk, UINT style) noexcept {
    const OwnBoxes::Open open = toolkit.boxes().open();
    return messageBox(textGbk, titleGbk, style);
}

void OwnBoxes::whenNoneOpen(std::function<void()> work) {
    if (open_ == 0) work();
    else waiting_.push_back(std::move(work));
}

void OwnBoxes::closed() noexcept {
    if (--open_ > 0) return;
    for (auto& work : std::exchange(waiting_, {})) {
        // Asked again when it runs: a box that came meanwhile holds it once more.
        auto again = [this, work] { whenNoneOpen(work); };
        // Not handed over, it runs here: a box it opens then comes right after this one.
        if (!toolkit_.post(again)) again();
    }
}

}  // namespace corvalen
