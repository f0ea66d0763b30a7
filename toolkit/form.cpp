#include "toolkit/form.h"

#include <commctrl.h>

#include <algorithm>

#include "toolkit/browser_box.h"
#include "toolkit/tick_source.h"
#include "toolkit/toolkit.h"
#include "toolkit/tray_icon.h"
#include "toolkit/wide_text.h"

namespace corvalen {

namespace {
constexpr wchar_t kFormClass[] = L"CorvalenForm";
constexpr wchar_t kPanelClass[] = L"CorvalenPanel";
constexpr wchar_t kPictureClass[] = L"CorvalenPicture";
constexpr wchar_t kLinkClass[] = L"CorvalenLink";
constexpr int kFirstControlId = 1000;
constexpr int kFirstMenuId = 2000;

std::vector<std::wstring> split(std::wstring_view text, wchar_t sep) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(sep, start);
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::wstring_view::npos) return parts;
        start = end + 1;
    }
}

std::wstring windowText(HWND hwnd) {
    std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace

Form::Form(Toolkit& toolkit, FormSpec table, FormEvents& events)
    : toolkit_(toolkit), spec_(std::move(table)), events_(events) {}

Form::~Form() {
    if (hwnd_) ::DestroyWindow(hwnd_);
}

void Form::registerClasses(HINSTANCE instance) {
    static const struct {
        const wchar_t* name;
        WNDPROC proc;
        HCURSOR cursor;
    } classes[] = {
        {kFormClass, &Form::windowProc, ::LoadCursorW(nullptr, IDC_ARROW)},
        {kPanelClass, &Form::panelProc, ::LoadCursorW(nullptr, IDC_ARROW)},
        {kPictureClass, &Form::pictureProc, nullptr},  // the pointer is the box's own
        {kLinkClass, &Form::linkProc, ::LoadCursorW(nullptr, IDC_HAND)},
    };
    for (const auto& c : classes) {
        WNDCLASSEXW wc{};
        if (::GetClassInfoExW(instance, c.name, &wc)) continue;
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = c.proc;
        wc.hInstance = instance;
        wc.hCursor = c.cursor;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = c.name;
        wc.hIcon = nullptr;
        ::RegisterClassExW(&wc);
    }
}

bool Form::load() {
    HINSTANCE instance = toolkit_.instance();
    registerClasses(instance);

    DWORD style = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    if (spec_.minimiseBox) style |= WS_MINIMIZEBOX;
    hwnd_ = ::CreateWindowExW(0, kFormClass, widen(spec_.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              spec_.width, spec_.height, nullptr, nullptr, instance, this);
    if (!hwnd_) return false;
    toolkit_.windowOpened();
    dpi_ = static_cast<int>(::GetDpiForWindow(hwnd_));
    if (dpi_ <= 0) dpi_ = 96;

    if (spec_.icon) {
        HICON big = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(spec_.icon), IMAGE_ICON,
                                                    ::GetSystemMetricsForDpi(SM_CXICON, dpi_),
                                                    ::GetSystemMetricsForDpi(SM_CYICON, dpi_), LR_SHARED));
        HICON small = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(spec_.icon), IMAGE_ICON,
                                                      ::GetSystemMetricsForDpi(SM_CXSMICON, dpi_),
                                                      ::GetSystemMetricsForDpi(SM_CYSMICON, dpi_), LR_SHARED));
        ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
        ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    }

    // Outer size as designed, scaled for the window's DPI, centred on the work area.
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    int w = scale(spec_.width), h = scale(spec_.height);
    ::SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - w) / 2,
                   work.top + (work.bottom - work.top - h) / 2, w, h, SWP_NOZORDER | SWP_NOACTIVATE);

    createControls();
    if (!spec_.menuItems.empty()) {
        menu_.reset(::CreatePopupMenu());
        for (size_t i = 0; i < spec_.menuItems.size(); ++i)
            ::AppendMenuW(menu_.get(), MF_STRING, kFirstMenuId + i, widen(spec_.menuItems[i]).c_str());
    }
    for (size_t i = 0; i < spec_.timers.size(); ++i) timers_.push_back({&spec_.timers[i], i + 1, 0, 0, nullptr});
    for (auto& t : timers_) {
        int period = t.row->period;
        t.period = 0;
        setTimerPeriod(t.row->name, period);
    }

    events_.onCreated(*this);
    if (!hwnd_) return true;  // the creation handler closed this window
    show();
    return true;
}

bool Form::loadModal() {
    // Without an owner the window is modal to the program's other windows:
    // they are disabled until it is gone.
    std::vector<HWND> disabled;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND hwnd, LPARAM lp) -> BOOL {
            if (::IsWindowVisible(hwnd) && ::IsWindowEnabled(hwnd))
                reinterpret_cast<std::vector<HWND>*>(lp)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&disabled));
    for (HWND h : disabled) ::EnableWindow(h, FALSE);
    bool loaded = load();
    MSG msg;
    while (loaded && hwnd_) {
        int got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    for (HWND h : disabled)
        if (::IsWindow(h)) ::EnableWindow(h, TRUE);
    return loaded;
}

HFONT Form::fontFor(const ControlSpec& row) {
    if (!font_) {
        NONCLIENTMETRICSW ncm{sizeof ncm};
        ::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, static_cast<UINT>(dpi_));
        LOGFONTW lf = ncm.lfMessageFont;
        lf.lfHeight = -scale(12);
        // The GB2312 charset lets the font mapper pick a face that has the
        // Chinese glyphs, whatever the system's own UI font is.
        lf.lfCharSet = GB2312_CHARSET;
        wcscpy_s(lf.lfFaceName, L"SimSun");
        font_.reset(::CreateFontIndirectW(&lf));
    }
    if (!row.style.bold && row.style.fontHeight == 0) return static_cast<HFONT>(font_.get());
    LOGFONTW lf{};
    ::GetObjectW(font_.get(), sizeof lf, &lf);
    if (row.style.bold) lf.lfWeight = FW_BOLD;
    if (row.style.fontHeight) lf.lfHeight = -scale(row.style.fontHeight);
    extraFonts_.emplace_back(::CreateFontIndirectW(&lf));
    return static_cast<HFONT>(extraFonts_.back().get());
}

void Form::createControls() {
    controls_.reserve(spec_.controls.size());
    for (size_t i = 0; i < spec_.controls.size(); ++i)
        controls_.push_back(Control{&spec_.controls[i], nullptr, kFirstControlId + static_cast<int>(i)});
    for (auto& c : controls_) createControl(c);
    // Siblings stack in table order, the first row uppermost (tab order follows).
    for (size_t i = 0; i < controls_.size(); ++i) {
        HWND after = HWND_TOP;
        for (size_t j = i; j-- > 0;)
            if (controls_[j].row->parent == controls_[i].row->parent && controls_[j].hwnd) {
                after = controls_[j].hwnd;
                break;
            }
        if (controls_[i].hwnd)
            ::SetWindowPos(controls_[i].hwnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

void Form::createControl(Control& c) {
    const ControlSpec& s = *c.row;
    HWND parent = hwnd_;
    if (!s.parent.empty())
        if (const Control* p = find(s.parent)) parent = p->hwnd;

    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD | (s.style.hidden ? 0 : WS_VISIBLE);
    DWORD exStyle = 0;
    std::wstring text = widen(s.text);
    switch (s.kind) {
        case ControlKind::Button: cls = L"BUTTON"; style |= BS_PUSHBUTTON | WS_TABSTOP; break;
        case ControlKind::PictureButton: cls = L"BUTTON"; style |= BS_OWNERDRAW | WS_TABSTOP; break;
        case ControlKind::Panel: cls = kPanelClass; style |= WS_CLIPSIBLINGS | WS_CLIPCHILDREN; break;
        case ControlKind::Label: style |= SS_LEFT; break;
        case ControlKind::Edit:
            cls = L"EDIT";
            style |= WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP | (s.style.centred ? ES_CENTER : 0);
            break;
        case ControlKind::CheckBox: cls = L"BUTTON"; style |= BS_AUTOCHECKBOX | WS_TABSTOP; break;
        case ControlKind::Slider: cls = TRACKBAR_CLASSW; style |= TBS_HORZ | TBS_NOTICKS | WS_TABSTOP; text.clear(); break;
        case ControlKind::ProgressBar: cls = PROGRESS_CLASSW; text.clear(); break;
        case ControlKind::PictureBox: cls = kPictureClass; text.clear(); break;
        case ControlKind::Hyperlink: cls = kLinkClass; break;
        case ControlKind::ListView:
            cls = WC_LISTVIEWW;
            style |= LVS_REPORT | LVS_SHOWSELALWAYS;
            exStyle = WS_EX_CLIENTEDGE;
            break;
        case ControlKind::BrowserBox: style &= ~WS_VISIBLE; text.clear(); break;
    }
    if (s.kind == ControlKind::ListView) text.clear();

    c.hwnd = ::CreateWindowExW(exStyle, cls, text.c_str(), style, scale(s.x), scale(s.y), scale(s.width),
                               scale(s.height), parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                               toolkit_.instance(), nullptr);
    if (!c.hwnd) return;
    ::SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(s)), FALSE);

    switch (s.kind) {
        case ControlKind::PictureButton:
            if (s.style.icon)
                c.icon.reset(static_cast<HICON>(::LoadImageW(toolkit_.instance(), MAKEINTRESOURCEW(s.style.icon),
                                                             IMAGE_ICON, scale(32), scale(32), 0)));
            break;
        case ControlKind::Edit:
            if (s.style.digitsAndMinus) ::SetWindowSubclass(c.hwnd, &Form::digitEditProc, 1, 0);
            break;
        case ControlKind::Slider:
            ::SendMessageW(c.hwnd, TBM_SETRANGEMIN, FALSE, s.style.rangeMin);
            ::SendMessageW(c.hwnd, TBM_SETRANGEMAX, FALSE, s.style.rangeMax);
            ::SendMessageW(c.hwnd, TBM_SETLINESIZE, 0, s.style.lineSize);
            ::SendMessageW(c.hwnd, TBM_SETPAGESIZE, 0, s.style.pageSize);
            ::SendMessageW(c.hwnd, TBM_SETPOS, TRUE, s.style.position);
            break;
        case ControlKind::ProgressBar:
            ::SendMessageW(c.hwnd, PBM_SETRANGE32, 0, 100);
            ::SendMessageW(c.hwnd, PBM_SETPOS, 0, 0);
            break;
        case ControlKind::PictureBox:
            if (s.style.icon)
                c.picture = static_cast<HCURSOR>(::LoadImageW(toolkit_.instance(), MAKEINTRESOURCEW(s.style.icon),
                                                              IMAGE_CURSOR, 32, 32, LR_SHARED));
            break;
        case ControlKind::ListView: {
            ListView_SetExtendedListViewStyle(c.hwnd, LVS_EX_FULLROWSELECT);
            int col = 0;
            for (const auto& part : split(widen(s.text), L'|')) {
                auto colon = part.find(L':');
                std::wstring header = part.substr(0, colon);
                int width = colon == std::wstring::npos ? 100 : _wtoi(part.c_str() + colon + 1);
                LVCOLUMNW lvc{};
                lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
                lvc.fmt = LVCFMT_LEFT;
                lvc.cx = scale(width);
                lvc.pszText = header.data();
                lvc.iSubItem = col;
                ListView_InsertColumn(c.hwnd, col, &lvc);
                ++col;
            }
            break;
        }
        case ControlKind::BrowserBox: c.browser = std::make_unique<BrowserBox>(s.text); break;
        default: break;
    }
}

void Form::show() noexcept {
    if (!hwnd_) return;
    ::ShowWindow(hwnd_, SW_SHOW);
    ::UpdateWindow(hwnd_);
}

void Form::hide() noexcept {
    if (hwnd_) ::ShowWindow(hwnd_, SW_HIDE);
}

void Form::destroyLater() noexcept {
    if (hwnd_) ::PostMessageW(hwnd_, kMsgDestroyForm, 0, 0);
}

const Form::Control* Form::find(std::string_view name) const noexcept {
    for (const auto& c : controls_)
        if (c.row->name == name) return &c;
    return nullptr;
}
Form::Control* Form::find(std::string_view name) noexcept {
    return const_cast<Control*>(static_cast<const Form*>(this)->find(name));
}
Form::Control* Form::findById(int id) noexcept {
    size_t i = static_cast<size_t>(id - kFirstControlId);
    return id >= kFirstControlId && i < controls_.size() ? &controls_[i] : nullptr;
}
Form::Control* Form::findByHwnd(HWND hwnd) noexcept {
    for (auto& c : controls_)
        if (c.hwnd == hwnd) return &c;
    return nullptr;
}
Form::Timer* Form::findTimer(std::string_view name) noexcept {
    for (auto& t : timers_)
        if (t.row->name == name) return &t;
    return nullptr;
}

HWND Form::control(std::string_view name) const noexcept {
    const Control* c = find(name);
    return c ? c->hwnd : nullptr;
}

std::string Form::text(std::string_view name) const {
    HWND h = control(name);
    return h ? narrow(windowText(h)) : std::string();
}

void Form::setText(std::string_view name, std::string_view gbk) {
    if (HWND h = control(name)) {
        ::SetWindowTextW(h, widen(gbk).c_str());
        if (const Control* c = find(name); c && (c->row->kind == ControlKind::Hyperlink)) ::InvalidateRect(h, nullptr, TRUE);
    }
}

bool Form::enabled(std::string_view name) const noexcept {
    HWND h = control(name);
    return h && ::IsWindowEnabled(h);
}
void Form::setEnabled(std::string_view name, bool on) noexcept {
    if (HWND h = control(name)) ::EnableWindow(h, on ? TRUE : FALSE);
}
bool Form::visible(std::string_view name) const noexcept {
    HWND h = control(name);
    return h && (::GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE);
}
void Form::setVisible(std::string_view name, bool on) noexcept {
    if (HWND h = control(name)) ::ShowWindow(h, on ? SW_SHOW : SW_HIDE);
}
bool Form::checked(std::string_view name) const noexcept {
    HWND h = control(name);
    return h && ::SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
}
int Form::sliderPosition(std::string_view name) const noexcept {
    HWND h = control(name);
    return h ? static_cast<int>(::SendMessageW(h, TBM_GETPOS, 0, 0)) : 0;
}
void Form::setProgress(std::string_view name, int position) noexcept {
    if (HWND h = control(name)) ::SendMessageW(h, PBM_SETPOS, static_cast<WPARAM>(std::clamp(position, 0, 100)), 0);
}

void Form::listClear(std::string_view name) noexcept {
    if (HWND h = control(name)) ListView_DeleteAllItems(h);
}
void Form::listAppend(std::string_view name, const std::vector<std::string>& columns) {
    HWND h = control(name);
    if (!h || columns.empty()) return;
    int row = ListView_GetItemCount(h);
    std::wstring first = widen(columns[0]);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = first.data();
    row = ListView_InsertItem(h, &item);
    if (row < 0) return;
    for (size_t col = 1; col < columns.size(); ++col) {
        std::wstring text = widen(columns[col]);
        ListView_SetItemText(h, row, static_cast<int>(col), text.data());
    }
}
void Form::listReplace(std::string_view name, const std::vector<std::vector<std::string>>& rows) {
    HWND h = control(name);
    if (!h) return;
    ::SendMessageW(h, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(h);
    for (const auto& row : rows) listAppend(name, row);
    ::SendMessageW(h, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(h, nullptr, TRUE);
}

int Form::listCount(std::string_view name) const noexcept {
    HWND h = control(name);
    return h ? ListView_GetItemCount(h) : 0;
}
std::string Form::listText(std::string_view name, int row, int column) const {
    HWND h = control(name);
    if (!h) return {};
    wchar_t buffer[512] = {};
    ListView_GetItemText(h, row, column, buffer, static_cast<int>(std::size(buffer)));
    return narrow(buffer);
}

void Form::setPicture(std::string_view name, HCURSOR picture) noexcept {
    if (Control* c = find(name)) {
        c->picture = picture;
        ::InvalidateRect(c->hwnd, nullptr, TRUE);
        ::UpdateWindow(c->hwnd);
    }
}
void Form::setPointer(std::string_view name, HCURSOR pointer) noexcept {
    if (Control* c = find(name)) {
        c->pointer = pointer;
        // Take effect at once when the mouse is over the box (or captured by it).
        POINT pt;
        ::GetCursorPos(&pt);
        if (::WindowFromPoint(pt) == c->hwnd || ::GetCapture() == c->hwnd) ::SetCursor(pointer);
    }
}

void Form::setTimerPeriod(std::string_view name, int ms) {
    Timer* t = findTimer(name);
    if (!t || !hwnd_) return;
    if (ms < 0) ms = 0;
    if (ms == t->period) return;
    t->period = ms;
    if (t->row->precise) {
        t->ticks.reset();
        if (ms > 0)
            t->ticks = std::make_unique<TickSource>(hwnd_, kMsgPreciseTick, static_cast<WPARAM>(t->id), ms, ++t->generation);
        return;
    }
    if (ms > 0)
        ::SetTimer(hwnd_, t->id, static_cast<UINT>(ms), nullptr);
    else
        ::KillTimer(hwnd_, t->id);
}

int Form::timerPeriod(std::string_view name) const noexcept {
    for (const auto& t : timers_)
        if (t.row->name == name) return t.period;
    return 0;
}

Form* Form::fromChild(HWND child) noexcept {
    HWND root = ::GetAncestor(child, GA_ROOT);
    return root ? reinterpret_cast<Form*>(::GetWindowLongPtrW(root, GWLP_USERDATA)) : nullptr;
}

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
            if (lp == 0 && id >= kFirstMenuId && static_cast<size_t>(id - kFirstMenuId) < spec_.menuItems.size()) {
                events_.onMenuItem(*this, spec_.menuItems[static_cast<size_t>(id - kFirstMenuId)]);
                return 0;
            }
            if (Control* c = findById(id); c && (HIWORD(wp) == BN_CLICKED))
                events_.onClicked(*this, c->row->name);
            return 0;
        }
        case WM_HSCROLL:
            if (Control* c = findByHwnd(reinterpret_cast<HWND>(lp)); c && c->row->kind == ControlKind::Slider)
                events_.onSliderMoved(*this, c->row->name);
            return 0;
        case WM_DRAWITEM: {
            auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
            if (item->CtlType == ODT_BUTTON) drawPictureButton(*item);
            return TRUE;
        }
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wp);
            Control* c = findByHwnd(reinterpret_cast<HWND>(lp));
            if (c && c->row->style.color != CLR_INVALID) ::SetTextColor(dc, c->row->style.color);
            ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_TIMER:
            for (auto& t : timers_)
                if (t.id == wp && !t.row->precise && t.period > 0) events_.onTimer(*this, t.row->name);
            return 0;
        case kMsgPreciseTick:
            for (auto& t : timers_)
                if (t.id == wp && t.ticks && t.ticks->accept(static_cast<unsigned>(lp)))
                    events_.onTimer(*this, t.row->name);
            return 0;
        case kMsgPictureMouse:
            if (Control* c = findById(static_cast<int>(wp)))
                events_.onPictureMouse(*this, c->row->name, static_cast<MouseAction>(lp));
            return 0;
        case kTrayCallbackMessage:
            if (int code = TrayIcon::eventCode(lp)) events_.onTrayEvent(*this, code);
            return 0;
        case WM_CLOSE:
            if (events_.onCanClose(*this)) ::DestroyWindow(hwnd_);
            return 0;
        case kMsgDestroyForm:
            ::DestroyWindow(hwnd_);
            return 0;
        case WM_DPICHANGED: {
            // Sizes and places were scaled once at creation; a move to another
            // monitor keeps the suggested outer rectangle.
            auto* r = reinterpret_cast<const RECT*>(lp);
            ::SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_NCDESTROY: {
            HWND hwnd = hwnd_;
            onNcDestroy();
            return ::DefWindowProcW(hwnd, msg, wp, lp);
        }
        default: break;
    }
    return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

void Form::onNcDestroy() noexcept {
    for (auto& t : timers_) {
        t.ticks.reset();
        t.period = 0;
    }
    for (auto& c : controls_) c.browser.reset();
    events_.onDestroyed(*this);
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
    toolkit_.windowClosed();
}

void Form::drawPictureButton(const DRAWITEMSTRUCT& item) noexcept {
    Control* c = findById(static_cast<int>(item.CtlID));
    if (!c) return;
    HDC dc = item.hDC;
    RECT r = item.rcItem;
    bool pressed = item.itemState & ODS_SELECTED;
    ::DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
    int icon = scale(32);
    int offset = pressed ? 1 : 0;
    int left = r.left + (r.right - r.left - icon) / 2 + offset;
    if (c->icon) ::DrawIconEx(dc, left, r.top + scale(6) + offset, c->icon.get(), icon, icon, 0, nullptr, DI_NORMAL);
    RECT textRect{r.left + offset, r.top + scale(6) + icon + scale(2) + offset, r.right + offset, r.bottom + offset};
    std::wstring caption = windowText(item.hwndItem);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor((item.itemState & ODS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    SelectedObject font(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
    ::DrawTextW(dc, caption.c_str(), -1, &textRect, DT_CENTER | DT_TOP | DT_SINGLELINE);
    if (item.itemState & ODS_FOCUS) {
        RECT focus = r;
        ::InflateRect(&focus, -3, -3);
        ::DrawFocusRect(dc, &focus);
    }
}

// A panel is a window of ours rather than a BS_GROUPBOX button: a group box
// answers WM_NCHITTEST with HTTRANSPARENT, so its child controls get no mouse
// press, and it sends its children's notifications nowhere useful. The panel
// draws the frame and caption and passes its children's messages to the form.
LRESULT CALLBACK Form::panelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    switch (msg) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_HSCROLL:
        case WM_DRAWITEM:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
            if (HWND root = ::GetAncestor(hwnd, GA_ROOT)) return ::SendMessageW(root, msg, wp, lp);
            break;
        case WM_PAINT:
            if (Form* form = fromChild(hwnd)) {
                form->paintPanel(hwnd);
                return 0;
            }
            break;
        case WM_SETTEXT: {
            LRESULT r = ::DefWindowProcW(hwnd, msg, wp, lp);
            ::InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
        default: break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void Form::paintPanel(HWND panel) noexcept {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(panel, &ps);
    RECT r;
    ::GetClientRect(panel, &r);
    ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
    SelectedObject font(dc, font_.get());
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    RECT frame = r;
    frame.top += tm.tmHeight / 2;
    ::DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    std::wstring caption = windowText(panel);
    if (!caption.empty()) {
        // Drawn over the frame's top edge with a space either side.
        caption = L" " + caption + L" ";
        RECT textRect{r.left + scale(6), r.top, r.right - scale(4), r.top + tm.tmHeight};
        RECT measure = textRect;
        ::DrawTextW(dc, caption.c_str(), -1, &measure, DT_SINGLELINE | DT_CALCRECT);
        textRect.right = std::min(textRect.right, measure.right);
        ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
        ::SetBkMode(dc, OPAQUE);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::DrawTextW(dc, caption.c_str(), -1, &textRect, DT_SINGLELINE | DT_END_ELLIPSIS);
    }
    ::EndPaint(panel, &ps);
}

// The picture box shows a cursor image, has its own mouse pointer and tells
// its form of presses, moves and releases (moves while captured included).
LRESULT CALLBACK Form::pictureProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    Form* form = fromChild(hwnd);
    Control* c = form ? form->findByHwnd(hwnd) : nullptr;
    switch (msg) {
        case WM_PAINT:
            if (c) {
                form->paintPicture(hwnd);
                return 0;
            }
            break;
        case WM_SETCURSOR:
            if (c && c->pointer) {
                ::SetCursor(c->pointer);
                return TRUE;
            }
            break;
        case WM_LBUTTONDOWN:
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
            if (c) {
                MouseAction action = msg == WM_LBUTTONDOWN ? MouseAction::Press
                                     : msg == WM_MOUSEMOVE ? MouseAction::Move
                                                           : MouseAction::Release;
                if (msg == WM_MOUSEMOVE && c->pointer && ::GetCapture() == hwnd) ::SetCursor(c->pointer);
                ::SendMessageW(form->hwnd_, kMsgPictureMouse, static_cast<WPARAM>(c->id), static_cast<LPARAM>(action));
            }
            return 0;
        default: break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void Form::paintPicture(HWND box) noexcept {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(box, &ps);
    RECT r;
    ::GetClientRect(box, &r);
    ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
    if (Control* c = findByHwnd(box); c && c->picture) ::DrawIconEx(dc, 0, 0, c->picture, 0, 0, 0, nullptr, DI_NORMAL);
    ::EndPaint(box, &ps);
}

LRESULT CALLBACK Form::linkProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    Form* form = fromChild(hwnd);
    switch (msg) {
        case WM_PAINT:
            if (form) {
                form->paintLink(hwnd);
                return 0;
            }
            break;
        case WM_LBUTTONDOWN:
            if (form)
                if (Control* c = form->findByHwnd(hwnd)) form->events_.onClicked(*form, c->row->name);
            return 0;
        default: break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void Form::paintLink(HWND link) noexcept {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(link, &ps);
    RECT r;
    ::GetClientRect(link, &r);
    ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
    if (!linkFont_) {
        LOGFONTW lf{};
        ::GetObjectW(font_.get(), sizeof lf, &lf);
        lf.lfUnderline = TRUE;
        linkFont_.reset(::CreateFontIndirectW(&lf));
    }
    SelectedObject font(dc, linkFont_.get());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 0, 255));
    std::wstring text = windowText(link);
    ::DrawTextW(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_END_ELLIPSIS);
    ::EndPaint(link, &ps);
}

// Typed input limited to the digits and '-'; control keys (backspace, the
// clipboard shortcuts) pass. Pasted text is not filtered: its reader copes.
LRESULT CALLBACK Form::digitEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) noexcept {
    if (msg == WM_CHAR && wp >= 0x20 && !(wp >= L'0' && wp <= L'9') && wp != L'-') return 0;
    return ::DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace corvalen
