// Building a form's window and controls from its table.
#include "toolkit/form.h"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>

#include "toolkit/browser_box.h"
#include "toolkit/digit_edit.h"
#include "toolkit/form_parts.h"
#include "toolkit/hyperlink.h"
#include "toolkit/panel.h"
#include "toolkit/picture_box.h"
#include "toolkit/picture_button.h"
#include "toolkit/ui_thread.h"
#include "toolkit/wide_text.h"

namespace corvalen {

using namespace form_parts;

namespace {

// Cuts text at each sep and keeps empty pieces, so "a||b" gives "a", "" and "b", and a trailing
// separator adds a last empty piece. Empty text gives one empty piece, so the result is never an
// empty vector. At the last piece end is npos, and substr cuts the oversized count down to what is
// left.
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

struct Column {
    std::wstring header;
    int width;  // at 96 DPI
};

// A list's columns, from its row's text "header:width|...".
std::vector<Column> columnsOf(const std::string& text) {
    std::vector<Column> columns;
    for (const auto& part : split(widen(text), L'|')) {
        auto colon = part.find(L':');
        columns.push_back({part.substr(0, colon), colon == std::wstring::npos ? 100 : _wtoi(part.c_str() + colon + 1)});
    }
    return columns;
}

}  // namespace

// Creates no window; that is left to load(). The toolkit and the events are held by reference and
// must outlive the form. The timer callback captures this, which holds because a form can be
// neither copied nor assigned.
Form::Form(Toolkit& toolkit, FormTable table, FormEvents& events)
    : toolkit_(toolkit),
      table_(std::move(table)),
      events_(events),
      timers_([this](const std::string& timer) { raise([&](FormEvents& events) { events.onTimer(*this, timer); }); }) {}

// Defined here because the unique_ptr members can only delete their objects where BrowserBox,
// PictureButton and ControlWindow are complete types; form.h only declares them.
Form::~Form() = default;

void Form::registerClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    // The class is shared by all forms of the instance, so every load() after the first finds it
    // registered and leaves it as it is.
    if (::GetClassInfoExW(instance, kFormClass, &wc)) return;
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Form::windowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour stands in for a brush as its index plus one, so that index 0 is not taken
    // for "no brush".
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClass;
    // The class has no icon; load() gives one to each window whose table names it.
    wc.hIcon = nullptr;
    ::RegisterClassExW(&wc);
}

bool Form::load() {
    for (std::string_view name : table_.codeNames)
        if (!hasName(name)) stopOnUnknownName(table_.title, name);
    HINSTANCE instance = toolkit_.instance();
    registerClass(instance);

    DWORD style = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    if (table_.minimiseBox) style |= WS_MINIMIZEBOX;
    hwnd_ = ::CreateWindowExW(0, kFormClass, widen(table_.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              table_.width, table_.height, nullptr, nullptr, instance, this);
    if (!hwnd_) return false;
    toolkit_.windowOpened();
    dpi_ = static_cast<int>(::GetDpiForWindow(hwnd_));
    if (dpi_ <= 0) dpi_ = 96;

    setWindowIcons();

    // The outer size for the layout's client area at the window's scale,
    // centred on the work area.
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    fitClientArea(0, 0);
    RECT outer{};
    ::GetWindowRect(hwnd_, &outer);
    const int w = outer.right - outer.left, h = outer.bottom - outer.top;
    ::SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - w) / 2,
                   work.top + (work.bottom - work.top - h) / 2, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);

    controls_.reserve(table_.controls.size());
    for (size_t i = 0; i < table_.controls.size(); ++i)
        controls_.push_back(Control{&table_.controls[i], nullptr, kFirstControlId + static_cast<int>(i)});
    createControls();
    if (!table_.menuItems.empty()) {
        menu_.reset(::CreatePopupMenu());
        for (size_t i = 0; i < table_.menuItems.size(); ++i)
            ::AppendMenuW(menu_.get(), MF_STRING, kFirstMenuId + i, widen(table_.menuItems[i]).c_str());
    }
    timers_.start(hwnd_, table_.timers);

    raise([this](FormEvents& events) { events.onCreated(*this); });
    if (!hwnd_) return true;  // the creation handler closed this window
    show();
    // The rest comes from the loop. A timer's message comes only once the
    // thread has nothing else to do: under Wine, other programs see the window
    // only after the thread that showed it has waited for messages once. From
    // there, one control a posted message, so that the window answers what is
    // sent to it meanwhile. Both go with the window.
    if (!::SetTimer(hwnd_, kShownTimer, USER_TIMER_MINIMUM, nullptr)) finishShow();
    return true;
}

void Form::setWindowIcons() {
    if (!table_.icon) return;
    // Not shared: a shared icon comes back at the size it was first loaded
    // at, and each scale asks for its own sizes.
    auto load = [&](int cx, int cy) {
        return IconHandle(static_cast<HICON>(::LoadImageW(toolkit_.instance(), MAKEINTRESOURCEW(table_.icon), IMAGE_ICON,
                                                          ::GetSystemMetricsForDpi(cx, static_cast<UINT>(dpi_)),
                                                          ::GetSystemMetricsForDpi(cy, static_cast<UINT>(dpi_)), 0)));
    };
    IconHandle big = load(SM_CXICON, SM_CYICON), small = load(SM_CXSMICON, SM_CYSMICON);
    ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
    ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
    // The window no longer shows the ones before: they go here.
    bigIcon_ = std::move(big);
    smallIcon_ = std::move(small);
}

void Form::fitClientArea(int left, int top) noexcept {
    const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    const int width = scale(table_.width), height = scale(table_.height);
    RECT outer{0, 0, width, height};
    ::AdjustWindowRectExForDpi(&outer, style, FALSE, exStyle, static_cast<UINT>(dpi_));
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    ::SetWindowPos(hwnd_, nullptr, left, top, outer.right - outer.left, outer.bottom - outer.top, flags);
    // A frame drawn at another scale than the one asked about (a system that
    // draws every frame at its own scale) gives another client area: the
    // difference is made up once.
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    const int dw = width - client.right, dh = height - client.bottom;
    if (dw || dh)
        ::SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left + dw, outer.bottom - outer.top + dh,
                       flags | SWP_NOMOVE);
}

void Form::layOutAgain(int dpi, const RECT& suggested) {
    dpi_ = dpi;
    fitClientArea(suggested.left, suggested.top);
    setWindowIcons();
    // The fonts of the old scale stay until every control has its new one.
    GdiObject oldFont = std::move(font_);
    std::vector<GdiObject> oldExtraFonts = std::move(extraFonts_);
    extraFonts_.clear();
    for (Control& c : controls_) {
        if (!c.hwnd) continue;
        const ControlRow& s = *c.row;
        ::SetWindowPos(c.hwnd, nullptr, scale(s.x), scale(s.y), scale(s.width), scale(s.height),
                       SWP_NOZORDER | SWP_NOACTIVATE);
        ::SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(s)), TRUE);
        if (s.kind == ControlKind::ListView) {
            int index = 0;
            for (const Column& column : columnsOf(s.text)) ListView_SetColumnWidth(c.hwnd, index++, scale(column.width));
        }
    }
    for (const auto& own : ownWindows_) own->setDpi(dpi);
    for (const auto& button : pictureButtons_) button->setDpi(dpi);
    ::RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
    raise([this](FormEvents& events) { events.onScaleChanged(*this); });
}

void Form::onColoursChanged() noexcept {
    // Common controls keep colours of their own: they are told, as the
    // documentation of WM_SYSCOLORCHANGE asks of a top-level window.
    for (const Control& c : controls_)
        if (c.hwnd) ::SendMessageW(c.hwnd, WM_SYSCOLORCHANGE, 0, 0);
    ::RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

void Form::finishShow() noexcept {
    if (!hwnd_ || shown_) return;
    // The last control and what follows it share one message: once a
    // program sees every control, its next message to the window is
    // answered after onShown.
    while (createNextLaterControl())
        if (laterControlLeft() && ::PostMessageW(hwnd_, kMsgShown, 0, 0)) return;
    shown_ = true;
    for (const auto& browser : browsers_) browser->load();
    raise([this](FormEvents& events) { events.onShown(*this); });
}

bool Form::loadModal() {
    // Without an owner the window is modal to the program's other windows:
    // they are disabled until it is gone.
    std::vector<HWND> disabled;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND hwnd, LPARAM lp) -> BOOL {
            // Only windows that are enabled now are noted. With one modal form opened from
            // another, the windows the outer one disabled are not in the inner one's list, so they
            // stay disabled when the inner one closes.
            if (::IsWindowVisible(hwnd) && ::IsWindowEnabled(hwnd))
                reinterpret_cast<std::vector<HWND>*>(lp)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&disabled));
    // Done before load(), so the new window is not among those disabled.
    for (HWND h : disabled) ::EnableWindow(h, FALSE);
    bool loaded = load();
    if (loaded) runMessagesUntil([this] { return hwnd_ == nullptr; });
    // Reached after a failed load() too, so the windows are not left disabled. Some may have been
    // destroyed while the loop ran, hence the IsWindow test.
    for (HWND h : disabled)
        if (::IsWindow(h)) ::EnableWindow(h, TRUE);
    return loaded;
}

// The base font is made at the first call and shared by all rows without bold or a height of their
// own. Any other row gets a font derived from it. The form owns them all, because a control does
// not own the font WM_SETFONT gives it.
HFONT Form::fontFor(const ControlRow& row) {
    if (!font_) {
        NONCLIENTMETRICSW ncm{sizeof ncm};
        ::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, static_cast<UINT>(dpi_));
        LOGFONTW lf = ncm.lfMessageFont;
        // A negative height asks for the character height rather than the cell height: at 144 DPI
        // this is -18.
        lf.lfHeight = -scale(12);
        // The GB2312 charset lets the font mapper pick a face that has the
        // Chinese glyphs, whatever the system's own UI font is.
        lf.lfCharSet = GB2312_CHARSET;
        wcscpy_s(lf.lfFaceName, L"SimSun");
        font_.reset(::CreateFontIndirectW(&lf));
    }
    if (!row.style.bold && row.style.fontHeight == 0) return static_cast<HFONT>(font_.get());
    // Starts from the base font's description, so a bold or larger row keeps its face and charset.
    LOGFONTW lf{};
    ::GetObjectW(font_.get(), sizeof lf, &lf);
    if (row.style.bold) lf.lfWeight = FW_BOLD;
    if (row.style.fontHeight) lf.lfHeight = -scale(row.style.fontHeight);
    // One font for each such row, even when two rows have the same style; kept until the form is
    // destroyed.
    extraFonts_.emplace_back(::CreateFontIndirectW(&lf));
    return static_cast<HFONT>(extraFonts_.back().get());
}

void Form::createControls() {
    for (auto& c : controls_)
        if (!c.row->style.afterShow) createControl(c);
    for (size_t i = 0; i < controls_.size(); ++i)
        if (!controls_[i].row->style.afterShow) stackControl(i);
}

bool Form::createNextLaterControl() {
    for (size_t i = 0; i < controls_.size(); ++i)
        if (controls_[i].row->style.afterShow && !controls_[i].tried) {
            createControl(controls_[i]);
            stackControl(i);
            return true;
        }
    return false;
}

bool Form::laterControlLeft() const noexcept {
    return std::any_of(controls_.begin(), controls_.end(), [](const Control& c) { return c.row->style.afterShow && !c.tried; });
}

void Form::stackControl(size_t i) {
    // Siblings stack in table order, the first row uppermost (tab order
    // follows): right under the nearest earlier sibling that exists. A new
    // child is made at the bottom of its siblings, so a table's rows are
    // mostly in place already, and moving one costs messages to it.
    if (!controls_[i].hwnd) return;
    HWND after = HWND_TOP;
    for (size_t j = i; j-- > 0;)
        if (controls_[j].row->parent == controls_[i].row->parent && controls_[j].hwnd) {
            after = controls_[j].hwnd;
            break;
        }
    HWND above = ::GetWindow(controls_[i].hwnd, GW_HWNDPREV);
    if (above == (after == HWND_TOP ? nullptr : after)) return;
    ::SetWindowPos(controls_[i].hwnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Form::createControl(Control& c) {
    c.tried = true;
    const ControlRow& s = *c.row;
    HWND parent = hwnd_;
    if (!s.parent.empty())
        if (const Control* p = find(s.parent)) parent = p->hwnd;

    const wchar_t* cls = L"STATIC";
    const bool visible = !s.style.storage && c.visibleWhenMade.value_or(!s.style.hidden);
    DWORD style = WS_CHILD | (visible ? WS_VISIBLE : 0);
    DWORD exStyle = 0;
    std::wstring text = widen(s.text);
    std::unique_ptr<ControlWindow> own;
    ControlReports& reports = *this;
    switch (s.kind) {
        case ControlKind::Button: cls = L"BUTTON"; style |= BS_PUSHBUTTON | WS_TABSTOP; break;
        case ControlKind::PictureButton: cls = L"BUTTON"; style |= BS_OWNERDRAW | WS_TABSTOP; break;
        case ControlKind::Panel:
            own = std::make_unique<Panel>(dpi_);
            style |= WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
            // The dialog manager's Tab goes into the panel's controls as if
            // they sat on the form, and skips a hidden panel's.
            exStyle = WS_EX_CONTROLPARENT;
            break;
        case ControlKind::Label: style |= SS_LEFT; break;
        case ControlKind::Edit:
            cls = L"EDIT";
            style |= WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP | (s.style.centred ? ES_CENTER : 0);
            break;
        case ControlKind::CheckBox: cls = L"BUTTON"; style |= BS_AUTOCHECKBOX | WS_TABSTOP; break;
        case ControlKind::Slider: cls = TRACKBAR_CLASSW; style |= TBS_HORZ | TBS_NOTICKS | WS_TABSTOP; text.clear(); break;
        case ControlKind::ProgressBar: cls = PROGRESS_CLASSW; text.clear(); break;
        case ControlKind::PictureBox: {
            own = std::make_unique<PictureBox>(reports, c.id, toolkit_.instance(), s.style.icon, dpi_);
            style |= WS_TABSTOP;
            text.clear();
            break;
        }
        case ControlKind::Hyperlink: own = std::make_unique<Hyperlink>(reports, c.id); style |= WS_TABSTOP; break;
        case ControlKind::ListView:
            cls = WC_LISTVIEWW;
            style |= LVS_REPORT | LVS_SHOWSELALWAYS;
            exStyle = WS_EX_CLIENTEDGE;
            break;
        case ControlKind::BrowserBox: style &= ~WS_VISIBLE; text.clear(); break;
    }
    if (s.kind == ControlKind::ListView) text.clear();
    if (s.style.storage) style &= ~WS_TABSTOP;
    // Kept before its window exists: the window's procedure reaches it from the start.
    ControlWindow* ownWindow = own ? ownWindows_.emplace_back(std::move(own)).get() : nullptr;
    if (ownWindow) cls = ownWindow->windowClass(toolkit_.instance());

    c.hwnd = ::CreateWindowExW(exStyle, cls, text.c_str(), style, scale(s.x), scale(s.y), scale(s.width),
                               scale(s.height), parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                               toolkit_.instance(), ownWindow);
    if (!c.hwnd) return;
    ::SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(s)), FALSE);
    describeToReaders(c);

    switch (s.kind) {
        case ControlKind::PictureButton:
            pictureButtons_.push_back(std::make_unique<PictureButton>(c.hwnd, toolkit_.instance(), s.style.icon, dpi_));
            break;
        case ControlKind::Edit:
            if (s.style.digitsAndMinus) acceptOnlyDigitsAndMinus(c.hwnd);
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
        case ControlKind::ListView: {
            ListView_SetExtendedListViewStyle(c.hwnd, LVS_EX_FULLROWSELECT);
            int col = 0;
            for (Column& column : columnsOf(s.text)) {
                LVCOLUMNW lvc{};
                lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
                lvc.fmt = LVCFMT_LEFT;
                lvc.cx = scale(column.width);
                lvc.pszText = column.header.data();
                lvc.iSubItem = col;
                ListView_InsertColumn(c.hwnd, col, &lvc);
                ++col;
            }
            break;
        }
        case ControlKind::BrowserBox: browsers_.push_back(std::make_unique<BrowserBox>(s.text)); break;
        default: break;
    }
}

void Form::describeToReaders(Control& c) {
    const ControlRow& s = *c.row;
    const bool link = s.kind == ControlKind::Hyperlink, pictureButton = s.kind == ControlKind::PictureButton;
    if (s.style.accessibleName.empty() && !link && !pictureButton) return;
    c.accessible = std::make_shared<AccessibleFacts>();
    c.accessible->name = widen(s.style.accessibleName);
    // Drawn by us, the link is no window class a reader knows: it is told.
    if (link) c.accessible->role = ROLE_SYSTEM_LINK;
    answerAccessibleQueries(c.hwnd, *c.accessible);
}

void Form::show() noexcept {
    if (!hwnd_) return;
    if (!shownOnce_) {
        shownOnce_ = true;
        // As in a dialog, the focus rectangle stays hidden until the keyboard
        // is used (unless the user asked for it always): a mouse user sees the
        // window as it was drawn.
        BOOL cuesAlways = FALSE;
        ::SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &cuesAlways, 0);
        focusCuesHidden_ = !cuesAlways;
    }
    ::ShowWindow(hwnd_, SW_SHOW);
    ::UpdateWindow(hwnd_);
}

void Form::hide() noexcept {
    if (hwnd_) ::ShowWindow(hwnd_, SW_HIDE);
}

// Posting lets a handler close its own form: the window is still there when the handler goes on,
// and goes only when the message is handled.
void Form::destroyLater() noexcept {
    if (hwnd_) ::PostMessageW(hwnd_, kMsgDestroyForm, 0, 0);
}


}  // namespace corvalen
