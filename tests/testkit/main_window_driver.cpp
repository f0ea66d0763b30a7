#include "testkit/main_window_driver.h"

#include <commctrl.h>

#include "automation/main_form.h"
#include "testkit/testkit.h"
#include "toolkit/wide_text.h"

namespace testkit {

namespace {
// Our forms number their controls from 1000 in the order of the form's table.
constexpr int kFirstControlId = 1000;

// The id is the control's position in the form table plus 1000: the third entry, index 2, gets
// 1002. An unknown name gives 0, which control() turns into null.
int controlId(std::string_view name) {
    static const corvalen::FormTable form = corvalen::mainWindowForm();
    for (size_t i = 0; i < form.controls.size(); ++i)
        if (form.controls[i].name == name) return kFirstControlId + static_cast<int>(i);
    return 0;
}

// The result stays 0 when the window hangs or does not answer within five seconds; callers then
// see an unticked box or slider position 0.
LRESULT sendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result);
    return static_cast<LRESULT>(result);
}
}  // namespace

MainWindowDriver MainWindowDriver::find(DWORD processId, std::chrono::milliseconds timeout) {
    HWND found = nullptr;
    waitUntil(
        [&] {
            for (HWND h : topWindowsOf(processId, true))
                if (textOf(h) == L"CorvalenV1.0") found = h;
            return found != nullptr;
        },
        timeout, 50ms);
    if (!found) {
        stacksIfStuck(processId, timeout);
        return {};
    }
    // What the window does not let be seen at its show is made after it, the
    // last control in the message that then sets the window up: once that
    // control is there, a message answered is one handled after the set-up.
    static const corvalen::FormTable form = corvalen::mainWindowForm();
    const int last = kFirstControlId + static_cast<int>(form.controls.size()) - 1;
    if (!waitUntil([&] { return findChildById(found, last) != nullptr; }, timeout, 10ms)) {
        stacksIfStuck(processId, timeout);
        return {};
    }
    sendTo(found, WM_NULL, 0, 0);
    return MainWindowDriver(found);
}

HWND MainWindowDriver::control(std::string_view name) const {
    int id = controlId(name);
    return id && window_ ? findChildById(window_, id) : nullptr;
}

std::wstring MainWindowDriver::text(std::string_view name) const {
    HWND h = control(name);
    return h ? textOf(h) : std::wstring();
}

std::string MainWindowDriver::textGbk(std::string_view name) const { return corvalen::narrow(text(name)); }

bool MainWindowDriver::enabled(std::string_view name) const {
    HWND h = control(name);
    return h && ::IsWindowEnabled(h);
}

bool MainWindowDriver::shown(std::string_view name) const {
    HWND h = control(name);
    return h && ::IsWindowVisible(h);
}

bool MainWindowDriver::checked(std::string_view name) const {
    HWND h = control(name);
    return h && sendTo(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

int MainWindowDriver::sliderPosition(std::string_view name) const {
    HWND h = control(name);
    return h ? static_cast<int>(sendTo(h, TBM_GETPOS, 0, 0)) : 0;
}

void MainWindowDriver::click(std::string_view name) const {
    if (HWND h = control(name)) ::PostMessageW(h, BM_CLICK, 0, 0);
}

void MainWindowDriver::setChecked(std::string_view name, bool on) const {
    // A press toggles, so it is sent only when the state differs. It is posted, hence the wait for
    // the new state.
    if (checked(name) == on) return;
    click(name);
    waitUntil([&] { return checked(name) == on; }, 5s);
}

void MainWindowDriver::moveSlider(std::string_view name, int position) const {
    HWND h = control(name);
    if (!h) return;
    sendTo(h, TBM_SETPOS, TRUE, position);
    // The trackbar tells its parent of a drag with WM_HSCROLL; TBM_SETPOS alone does not.
    sendTo(::GetParent(h), WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position), reinterpret_cast<LPARAM>(h));
    sendTo(::GetParent(h), WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(h));
}

void MainWindowDriver::setText(std::string_view name, std::wstring_view text) const {
    HWND h = control(name);
    // A string_view need not end in a null, which WM_SETTEXT relies on.
    std::wstring copy(text);
    if (h) sendTo(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str()));
}

RECT MainWindowDriver::screenRect(std::string_view name) const {
    RECT r{};
    if (HWND h = control(name)) ::GetWindowRect(h, &r);
    return r;
}

POINT MainWindowDriver::screenCentre(std::string_view name) const {
    RECT r = screenRect(name);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

bool MainWindowDriver::closeToTray(DWORD processId) const {
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    HWND question = findMessageBox(processId, fromGbk("选择否将最小化托盘！"), std::chrono::seconds(10));
    if (!question) return false;
    pressDialogButton(question, IDNO);
    return waitUntil([&] { return !::IsWindowVisible(window_); }, std::chrono::seconds(5));
}

}  // namespace testkit
