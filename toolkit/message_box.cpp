#include "toolkit/message_box.h"

#include <utility>

#include "toolkit/ui_thread.h"
#include "toolkit/wide_text.h"

namespace corvalen {

int messageBox(std::string_view textGbk, std::string_view titleGbk, UINT style, HWND owner) noexcept {
    return ::MessageBoxW(owner, widen(textGbk).c_str(), widen(titleGbk).c_str(),
                         style | (owner ? 0u : static_cast<UINT>(MB_TASKMODAL)));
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
