// A form's controls and timers by name.
#include "toolkit/form.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "toolkit/form_parts.h"
#include "toolkit/picture_box.h"
#include "toolkit/ui_thread.h"
#include "toolkit/wide_text.h"

namespace corvalen {

using namespace form_parts;

// The buffer has one place more than the reported length for the terminator, and is then cut to
// the number of characters copied: a text of 5 uses a buffer of 6 and ends at 5. An empty or
// failed read gives an empty string.
std::wstring form_parts::windowText(HWND hwnd) {
    std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Writes the message to the debugger and to stderr, then aborts. It never returns, so callers may
// take the name as known after their check.
void form_parts::stopOnUnknownName(std::string_view form, std::string_view name) noexcept {
    // A name the table lacks is a fault in the program itself: it stops
    // where the developer sees it rather than doing nothing at run time.
    const std::wstring message = L"Form \"" + widen(form) + L"\" has no control, timer or menu item named \"" + widen(name) + L"\"\n";
    ::OutputDebugStringW(message.c_str());
    std::fputws(message.c_str(), stderr);
    std::abort();
}

// Searches the table rather than controls_, so it also works before load(). Controls, timers and
// menu items share this one check, and the match is exact, including case.
bool Form::hasName(std::string_view name) const noexcept {
    return std::any_of(table_.controls.begin(), table_.controls.end(), [&](const ControlRow& r) { return r.name == name; }) ||
           std::any_of(table_.timers.begin(), table_.timers.end(), [&](const TimerRow& r) { return r.name == name; }) ||
           std::any_of(table_.menuItems.begin(), table_.menuItems.end(), [&](const std::string& item) { return item == name; });
}

// Looks through the created controls first and consults the table only on a miss, so an ordinary
// lookup costs a single scan.
const Form::Control* Form::find(std::string_view name) const noexcept {
    for (const auto& c : controls_)
        if (c.row->name == name) return &c;
    // Before load() there are no controls yet; a name the table has is no fault.
    if (!hasName(name)) stopOnUnknownName(table_.title, name);
    // Also reached when the name belongs to a timer or a menu item, which has no control.
    return nullptr;
}
Form::Control* Form::find(std::string_view name) noexcept {
    // Casting const away is sound because this overload is only called on a form that is not
    // const.
    return const_cast<Control*>(static_cast<const Form*>(this)->find(name));
}
Form::Control* Form::findById(int id) noexcept {
    size_t i = static_cast<size_t>(id - kFirstControlId);
    // Ids run on from kFirstControlId in row order. With 3 controls, kFirstControlId + 2 is the
    // last one and + 3 gives null. An id below the first would wrap to a huge index, so it is
    // tested separately.
    return id >= kFirstControlId && i < controls_.size() ? &controls_[i] : nullptr;
}
Form::Control* Form::findByHwnd(HWND hwnd) noexcept {
    for (auto& c : controls_)
        if (c.hwnd == hwnd) return &c;
    return nullptr;
}
// The accessors by name go through here. Null means a known name without a window: before load(),
// after a failed creation, or for a timer or menu item. They then do nothing or return an empty
// value.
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
    }
}

void Form::setEnabled(std::string_view name, bool on) noexcept {
    HWND h = control(name);
    if (!h) return;
    // A disabled control loses the focus to no window, and the keys then go
    // nowhere: the focus moves on first, as Tab would move it.
    if (!on && ::GetFocus() == h)
        if (HWND next = ::GetNextDlgTabItem(hwnd_, h, FALSE); next && next != h) ::SetFocus(next);
    ::EnableWindow(h, on ? TRUE : FALSE);
}
void Form::setVisible(std::string_view name, bool on) noexcept {
    Control* c = find(name);
    if (!c) return;
    if (c->hwnd) ::ShowWindow(c->hwnd, on ? SW_SHOW : SW_HIDE);
    // A control made after the show that is not made yet (a panel button
    // pressed at once) is made as it was asked to be.
    else if (!c->tried) c->visibleWhenMade = on;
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
// Adds one row at the end. Empty columns add no row at all, which listReplace() has to allow for.
void Form::listAppend(std::string_view name, const std::vector<std::string>& columns) {
    HWND h = control(name);
    if (!h || columns.empty()) return;
    int row = ListView_GetItemCount(h);
    std::wstring first = widen(columns[0]);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = first.data();
    // Takes the index the list reports for the new row; a negative one means the insertion failed,
    // and there is no row to write the other texts to.
    row = ListView_InsertItem(h, &item);
    if (row < 0) return;
    // Column 0 is the item's own text, set by the insertion, so the subitems start at 1.
    for (size_t col = 1; col < columns.size(); ++col) {
        std::wstring text = widen(columns[col]);
        ListView_SetItemText(h, row, static_cast<int>(col), text.data());
    }
}
void Form::listReplace(std::string_view name, const std::vector<std::vector<std::string>>& rows) {
    HWND h = control(name);
    if (!h) return;
    // Writing a row costs most of a millisecond under Wine, while reading one
    // back costs a few microseconds, and a list replaced again and again
    // mostly gets the rows it holds: only rows and texts that differ are
    // written. The list ends as if emptied and filled afresh.
    bool quiet = false;
    // Called before each write, but turns drawing off only at the first. A refresh that changes
    // nothing therefore never touches the drawing state.
    auto beforeWriting = [&] {
        if (!quiet) ::SendMessageW(h, WM_SETREDRAW, FALSE, 0);
        quiet = true;
    };
    const int columns = std::max(1, Header_GetItemCount(ListView_GetHeader(h)));
    const int wanted = static_cast<int>(rows.size());
    // Deletes from the bottom, so the indexes still to be visited do not shift: with 5 rows and 3
    // wanted, rows 4 and 3 go.
    for (int row = ListView_GetItemCount(h) - 1; row >= wanted; --row) {
        beforeWriting();
        ListView_DeleteItem(h, row);
    }
    // Counted after the deletions: rows below this index are compared in place, the rest appended.
    const int standing = ListView_GetItemCount(h);
    for (int row = 0; row < wanted; ++row) {
        const std::vector<std::string>& texts = rows[static_cast<size_t>(row)];
        if (row >= standing) {
            beforeWriting();
            // A row without texts is passed as one empty text, since listAppend() would otherwise
            // skip it and the following rows would land one place too high.
            listAppend(name, texts.empty() ? std::vector<std::string>{""} : texts);
            continue;
        }
        // Goes through all columns of the list, not just the texts given, so a shorter row clears
        // what the old one had in its last columns.
        for (int col = 0; col < columns; ++col) {
            const std::string& text = static_cast<size_t>(col) < texts.size() ? texts[static_cast<size_t>(col)] : std::string();
            if (listText(name, row, col) == text) continue;
            beforeWriting();
            std::wstring wide = widen(text);
            ListView_SetItemText(h, row, col, wide.data());
        }
    }
    // Drawing was never turned off if nothing was written. Otherwise it is turned on again, and
    // the list invalidated, since changes made while drawing was off are not painted by
    // themselves.
    if (!quiet) return;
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
    // Room for 511 characters and the terminator; a longer text comes back cut. The zeroed buffer
    // makes a row or column that does not exist read as empty.
    wchar_t buffer[512] = {};
    ListView_GetItemText(h, row, column, buffer, static_cast<int>(std::size(buffer)));
    return narrow(buffer);
}

PictureBox* Form::findPictureBox(std::string_view name) noexcept {
    const Control* c = find(name);
    if (!c || !c->hwnd) return nullptr;
    // Matches by window, since ownWindows_ also holds panels and links and has no entry for the
    // other kinds. The cast gives null for a panel or link, so setPicture() and setPointer() do
    // nothing on them.
    for (auto& own : ownWindows_)
        if (own->handle() == c->hwnd) return dynamic_cast<PictureBox*>(own.get());
    return nullptr;
}

void Form::setAccessibleName(std::string_view name, std::string_view gbk) {
    Control* c = find(name);
    if (!c || !c->hwnd) return;
    if (!c->accessible) {
        c->accessible = std::make_shared<AccessibleFacts>();
        answerAccessibleQueries(c->hwnd, *c->accessible);
    }
    std::wstring wide = widen(gbk);
    if (wide == c->accessible->name) return;
    c->accessible->name = std::move(wide);
    ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, c->hwnd, OBJID_CLIENT, CHILDID_SELF);
}

void Form::setSelected(std::string_view name, bool on) noexcept {
    Control* c = find(name);
    if (!c || !c->accessible || (c->accessible->selectable && c->accessible->selected == on)) return;
    c->accessible->selectable = true;
    c->accessible->selected = on;
    ::NotifyWinEvent(EVENT_OBJECT_STATECHANGE, c->hwnd, OBJID_CLIENT, CHILDID_SELF);
}

void Form::setPicture(std::string_view name, HCURSOR picture) noexcept {
    if (PictureBox* box = findPictureBox(name)) box->setPicture(picture);
}
void Form::setPointer(std::string_view name, HCURSOR pointer) noexcept {
    if (PictureBox* box = findPictureBox(name)) box->setPointer(pointer);
}

void Form::setTimerPeriod(std::string_view name, int ms) {
    // Checked even without a window, so a wrong name stops the program whenever the call is made.
    if (!hasName(name)) stopOnUnknownName(table_.title, name);
    // Before load() or once the window is gone, the period is dropped, not remembered; load()
    // starts the timers from their table rows.
    if (hwnd_) timers_.setPeriod(name, ms);
}

}  // namespace corvalen
