/*
 * Shows a system message box from GBK strings, whose widened copies live until MessageBoxW
 * returns.
 */
#include "toolkit/message_box.h"

#include "toolkit/wide_text.h"

namespace corvalen {

int messageBox(std::string_view textGbk, std::string_view titleGbk, UINT style, HWND owner) noexcept {
    return ::MessageBoxW(owner, widen(textGbk).c_str(), widen(titleGbk).c_str(),
                         style | (owner ? 0u : static_cast<UINT>(MB_TASKMODAL)));
}

}  // namespace corvalen
