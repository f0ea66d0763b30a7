// A form's window procedure: each message routed to the event it stands for.
#include "toolkit/form.h"

#include "toolkit/browser_box.h"
#include "toolkit/form_parts.h"
#include "toolkit/picture_button.h"
#include "toolkit/system_colours.h"
#include "toolkit/tray_icon.h"
#include "toolkit/ui_thread.h"

namespace corvalen {

using namespace form_parts;

// The Form pointer arrives with WM_NCCREATE and is kept in the window's user data, where later
// messages find it. hwnd_ is set here as well, because handle() needs it for messages that come
// before window creation returns. A message without a stored pointer, before that point or after
// onNcDestroy has cleared it, gets the default handling.
LRESULT CALLBACK Form::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        auto* self = static_cast<Form*>(cs->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Form*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(msg, wp, lp);
}

// Routes each message to the event it stands for.
LRESULT Form::handle(UINT msg, WPARAM wp, LPARAM lp) noexcept {
    switch (msg) {
        case WM_COMMAND: {
            int id = LOWORD(wp);
            if (lp == 0 && id >= kFirstMenuId && static_cast<size_t>(id - kFirstMenuId) < table_.menuItems.size()) {
                const std::string& item = table_.menuItems[static_cast<size_t>(id - kFirstMenuId)];
                raise([&](FormEvents& events) { events.onMenuItem(*this, item); });
                return 0;
            }
            if (Control* c = findById(id); c && (HIWORD(wp) == BN_CLICKED))
                raise([&](FormEvents& events) { events.onClicked(*this, c->row->name); });
            return 0;
        }
        case WM_HSCROLL:
            if (Control* c = findByHwnd(reinterpret_cast<HWND>(lp)); c && c->row->kind == ControlKind::Slider)
                raise([&](FormEvents& events) { events.onSliderMoved(*this, c->row->name); });
            return 0;
        case WM_DRAWITEM: {
            auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
            if (item->CtlType == ODT_BUTTON)
                for (const auto& button : pictureButtons_)
                    if (button->handle() == item->hwndItem) button->draw(*item);
            return TRUE;
        }
        case WM_CTLCOLORSTATIC: {
            // The text colour is always set: the DC a static control gives
            // holds black, whatever the scheme's background is.
            HDC dc = reinterpret_cast<HDC>(wp);
            Control* c = findByHwnd(reinterpret_cast<HWND>(lp));
            ::SetTextColor(dc, labelTextColour(c ? c->row->style.color : CLR_INVALID));
            ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_ACTIVATE:
            onActivate(LOWORD(wp) != WA_INACTIVE);
            return 0;
        case DM_GETDEFID:
            return defaultControl();
        case WM_QUERYUISTATE:
            return focusCuesHidden_ ? UISF_HIDEFOCUS | UISF_HIDEACCEL : 0;
        case WM_CHANGEUISTATE:
            if (focusCuesHidden_ && LOWORD(wp) == UIS_CLEAR && (HIWORD(wp) & UISF_HIDEFOCUS)) {
                focusCuesHidden_ = false;
                ::RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
            }
            break;
        case WM_TIMER:
            if (wp == kShownTimer) {
                ::KillTimer(hwnd_, kShownTimer);
                finishShow();
            } else {
                timers_.onWindowTimer(wp);
            }
            return 0;
        case kMsgPreciseTick:
            timers_.onPreciseTick(wp, lp);
            return 0;
        case kTrayCallbackMessage:
            if (TrayEvent event = TrayIcon::eventOf(lp); event != TrayEvent::None)
                raise([&](FormEvents& events) { events.onTrayEvent(*this, event); });
            return 0;
        case WM_CLOSE: {
            bool close = false;
            raise([&](FormEvents& events) { close = events.onCanClose(*this); });
            if (close) ::DestroyWindow(hwnd_);
            return 0;
        }
        case kMsgDestroyForm:
            ::DestroyWindow(hwnd_);
            return 0;
        case kMsgShown:
            finishShow();
            return 0;
        case WM_GETDPISCALEDSIZE: {
            // The size the layout needs at the new scale, so that the
            // rectangle WM_DPICHANGED suggests already fits it.
            RECT outer{0, 0, MulDiv(table_.width, static_cast<int>(wp), 96), MulDiv(table_.height, static_cast<int>(wp), 96)};
            ::AdjustWindowRectExForDpi(&outer, static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                                       static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)),
                                       static_cast<UINT>(wp));
            auto* size = reinterpret_cast<SIZE*>(lp);
            size->cx = outer.right - outer.left;
            size->cy = outer.bottom - outer.top;
            return TRUE;
        }
        case WM_DPICHANGED:
            try {
                layOutAgain(HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
            } catch (...) {
                // Out of memory for a font or a text: the window keeps what
                // it has laid out so far.
                ::OutputDebugStringW(L"Corvalen: a change of scale was not laid out in full\n");
            }
            return 0;
        case WM_SYSCOLORCHANGE:
            onColoursChanged();
            return 0;
        case WM_SETTINGCHANGE:
            // High contrast turned on or off, or another scheme chosen.
            if (wp == SPI_SETHIGHCONTRAST || wp == 0) onColoursChanged();
            return 0;
        case WM_NCDESTROY: {
            HWND hwnd = hwnd_;
            onNcDestroy();
            return ::DefWindowProcW(hwnd, msg, wp, lp);
        }
        default:
            if (TrayIcon::isShellStarted(msg))
                raise([&](FormEvents& events) { events.onTrayEvent(*this, TrayEvent::ShellStarted); });
            break;
    }
    return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

// Raises the same onClicked as a BN_CLICKED notification; an id that no control has is ignored.
void Form::controlClicked(int id) noexcept {
    if (Control* c = findById(id)) raise([&](FormEvents& events) { events.onClicked(*this, c->row->name); });
}

void Form::controlMouse(int id, MouseAction action) noexcept {
    if (Control* c = findById(id))
        raise([&](FormEvents& events) { events.onPictureMouse(*this, c->row->name, action); });
}

// What a dialog does for its controls: the focus leaves with the activation
// and comes back with it, to the control that had it, or to the first one
// the keyboard reaches when that one is gone, hidden or disabled.
void Form::onActivate(bool active) noexcept {
    if (!active) {
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(hwnd_, focus)) focusWhenInactive_ = focus;
        return;
    }
    if (::IsIconic(hwnd_)) return;
    HWND focus = focusWhenInactive_;
    if (!focus || !::IsChild(hwnd_, focus) || !::IsWindowVisible(focus) || !::IsWindowEnabled(focus))
        focus = ::GetNextDlgTabItem(hwnd_, nullptr, FALSE);
    ::SetFocus(focus ? focus : hwnd_);
}

// The dialog manager asks the window for its default button when Enter is
// pressed and then reports that button clicked: the focused control that
// can be pressed is the default one, as in a dialog, where the focused push
// button becomes the default.
LRESULT Form::defaultControl() noexcept {
    Control* c = findByHwnd(::GetFocus());
    if (!c) return 0;
    switch (c->row->kind) {
        case ControlKind::Button:
        case ControlKind::PictureButton:
        case ControlKind::PictureBox:
        case ControlKind::Hyperlink: return MAKELRESULT(c->id, DC_HASDEFID);
        default: return 0;
    }
}

// The order matters. Timers and browsers go first, so that no timer tick follows onDestroyed, and
// the handler still finds hwnd_ set. Then the user data is cleared, which sends any later message
// to the default handling, and the toolkit hears of the closed window last.
void Form::onNcDestroy() noexcept {
    timers_.stopAll();
    browsers_.clear();
    raise([this](FormEvents& events) { events.onDestroyed(*this); });
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
    toolkit_.windowClosed();
}


}  // namespace corvalen
