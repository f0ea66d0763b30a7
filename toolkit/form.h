#pragma once
// Windows built from a form table: controls are created from their rows and
// addressed by name; a timer is started and stopped by setting its period.
// A name that is not in the table stops the program (see codeNames); no
// accessor quietly does nothing. The parts: form.cpp builds from the table,
// form_access.cpp reaches controls and timers by name, form_routing.cpp
// routes messages to events. The kinds that hold more than their window are
// classes of their own: panel.h, picture_box.h, hyperlink.h,
// picture_button.h, digit_edit.h, browser_box.h.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/accessible_control.h"
#include "toolkit/control_reports.h"
#include "toolkit/form_timers.h"
#include "toolkit/tray_icon.h"
#include "toolkit/unique_handle.h"

namespace corvalen {

class Toolkit;
class BrowserBox;
class ControlWindow;
class PictureBox;
class PictureButton;

enum class ControlKind {
    Button,
    PictureButton,  // icon above caption
    Panel,          // group frame with caption; its rows name it as parent
    Label,
    Edit,
    CheckBox,
    Slider,
    ProgressBar,
    PictureBox,  // shows a cursor image; reports mouse press, move and release
    Hyperlink,
    ListView,    // report view; text holds the columns as "header:width|..."
    BrowserBox,  // hidden; text holds the address whose page it loads
};

struct ControlStyle {
    // Not seen when the window first shows (hidden, outside the window, or on
    // a panel that another covers): made right after the show (Form::load),
    // before onShown.
    bool afterShow = false;
    int icon = 0;                      // resource id (picture buttons, picture box)
    COLORREF color = CLR_INVALID;      // label text colour
    bool bold = false;
    int fontHeight = 0;                // 0: the form's font
    bool hidden = false;
    // Holds text for the code alone: never shown, never reached by the
    // keyboard, and so never met by a screen reader either.
    bool storage = false;
    bool centred = false;              // edit text centred
    bool digitsAndMinus = false;       // edit accepts typed 0-9 and '-' only
    int rangeMin = 0, rangeMax = 100, position = 0, lineSize = 1, pageSize = 5;  // slider
    // What a screen reader calls the control where its caption does not
    // say it (GBK); empty: the system's own name.
    std::string accessibleName = {};
};

struct ControlRow {
    std::string name;
    ControlKind kind;
    std::string parent;  // panel name; empty: the window itself
    int x, y, width, height;  // at 96 DPI
    std::string text;
    ControlStyle style = {};
};

struct TimerRow {
    std::string name;
    int period = 0;
    // Ordinary window timers cannot run faster than the system's 10 ms
    // minimum; a precise timer ticks from a high-resolution waitable timer.
    bool precise = false;
};

struct FormTable {
    std::string title;
    // The client area the layout needs at 96 DPI; the outer size is made
    // from it at the window's scale. Centred on the screen.
    int width, height;
    bool minimiseBox = false;
    int icon = 0;
    std::vector<ControlRow> controls;
    std::vector<TimerRow> timers;
    std::string menuTitle;              // hidden menu, used as the tray menu
    std::vector<std::string> menuItems;
    // Every control and timer name the form's code refers to (the constants
    // of its names header): load() stops the program when one has no row, so
    // a misspelt name shows at the first start rather than doing nothing.
    std::vector<std::string_view> codeNames;
};

class Form;

// What happened to a form. Handlers run on the UI thread and may throw: the
// form catches there, and a handler that failed does nothing further (a
// failed onCanClose keeps the window open).
class FormEvents {
public:
    virtual ~FormEvents() = default;
    virtual void onCreated(Form&) {}
    // The window is on screen and painted: what it does not need to be shown
    // starts here.
    virtual void onShown(Form&) {}
    // The window's scale changed and the form has laid itself out again at
    // it: what a handler made at the old scale (cursors) is made again.
    virtual void onScaleChanged(Form&) {}
    virtual bool onCanClose(Form&) { return true; }
    virtual void onClicked(Form&, std::string_view) {}
    virtual void onSliderMoved(Form&, std::string_view) {}
    virtual void onPictureMouse(Form&, std::string_view, MouseAction) {}
    virtual void onTimer(Form&, std::string_view) {}
    virtual void onTrayEvent(Form&, TrayEvent) {}
    virtual void onMenuItem(Form&, std::string_view) {}
    virtual void onDestroyed(Form&) {}
};

class Form : private ControlReports {
public:
    Form(Toolkit& toolkit, FormTable table, FormEvents& events);
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    ~Form();

    // Creates the window and its controls (those marked afterShow aside),
    // runs onCreated, then shows the window unless onCreated destroyed it.
    // Once the thread has waited for messages, a timer's message starts
    // making the afterShow controls, one a message; with the last of them the
    // browser boxes' loads start and onShown runs. False when the window could
    // not be created.
    bool load();
    // load(), then disables the thread's other windows and runs a message loop
    // until this window is gone.
    bool loadModal();

    HWND handle() const noexcept { return hwnd_; }
    bool alive() const noexcept { return hwnd_ != nullptr; }
    Toolkit& toolkit() noexcept { return toolkit_; }
    int dpi() const noexcept { return dpi_; }
    int scale(int px) const noexcept { return MulDiv(px, dpi_, 96); }

    HWND control(std::string_view name) const noexcept;
    std::string text(std::string_view name) const;
    void setText(std::string_view name, std::string_view gbk);
    void setEnabled(std::string_view name, bool on) noexcept;
    void setVisible(std::string_view name, bool on) noexcept;
    bool checked(std::string_view name) const noexcept;
    int sliderPosition(std::string_view name) const noexcept;
    void setProgress(std::string_view name, int position) noexcept;

    void listClear(std::string_view name) noexcept;
    void listAppend(std::string_view name, const std::vector<std::string>& columns);
    // All rows at once, drawn once: a list redrawn for every row costs
    // milliseconds a row under some systems.
    void listReplace(std::string_view name, const std::vector<std::vector<std::string>>& rows);
    int listCount(std::string_view name) const noexcept;
    std::string listText(std::string_view name, int row, int column) const;

    // What a screen reader is told: the control's name (GBK), and that a
    // picture button is selectable, and whether it is the selected one.
    void setAccessibleName(std::string_view name, std::string_view gbk);
    void setSelected(std::string_view name, bool on) noexcept;

    void setPicture(std::string_view name, HCURSOR picture) noexcept;
    void setPointer(std::string_view name, HCURSOR pointer) noexcept;

    // Period rules: the same period again changes nothing, another positive
    // period restarts the timer, 0 or a negative period stops it.
    void setTimerPeriod(std::string_view name, int ms);

    HMENU trayMenu() const noexcept { return menu_.get(); }

    void show() noexcept;
    void hide() noexcept;
    // Destroys the window when the toolkit next handles its messages.
    void destroyLater() noexcept;

private:
    // What every control has. Its window is a child of the form's, which
    // destroys it; what a kind holds beside it lives in the members below.
    struct Control {
        const ControlRow* row;
        HWND hwnd = nullptr;
        int id = 0;
        bool tried = false;  // createControl has run for it (hwnd stays null when it failed)
        std::optional<bool> visibleWhenMade;  // asked for before it was made
        // Made with the window for the kinds a screen reader needs told more
        // than the system says; shared with the objects handed to readers.
        std::shared_ptr<AccessibleFacts> accessible;
    };

    static LRESULT CALLBACK windowProc(HWND, UINT, WPARAM, LPARAM) noexcept;
    static void registerClass(HINSTANCE instance);

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) noexcept;
    // Every event reaches its handler through here (form_parts.h).
    template <typename Call>
    void raise(Call&& call) noexcept;
    // The controls not marked afterShow, stacked in table order.
    void createControls();
    // Makes and stacks the first afterShow control not tried yet; false when none is left.
    bool createNextLaterControl();
    bool laterControlLeft() const noexcept;
    void stackControl(size_t index);
    void createControl(Control& c);
    HFONT fontFor(const ControlRow& row);
    void setWindowIcons();
    // Gives the window the outer size whose client area is the table's at
    // the window's scale, its top left corner at `left`, `top`.
    void fitClientArea(int left, int top) noexcept;
    // Every control's place, size and font, and the icons, again at `dpi`,
    // from the table.
    void layOutAgain(int dpi, const RECT& suggested);
    void onColoursChanged() noexcept;
    const Control* find(std::string_view name) const noexcept;
    Control* find(std::string_view name) noexcept;
    Control* findById(int id) noexcept;
    Control* findByHwnd(HWND hwnd) noexcept;
    PictureBox* findPictureBox(std::string_view name) noexcept;
    bool hasName(std::string_view name) const noexcept;
    void onNcDestroy() noexcept;
    void onActivate(bool active) noexcept;
    // The control that Enter presses: the focused one, when it is of a kind
    // that can be pressed; 0 for none.
    LRESULT defaultControl() noexcept;
    void describeToReaders(Control& c);
    // What the first show leaves for the loop; once.
    void finishShow() noexcept;
    void controlClicked(int id) noexcept override;
    void controlMouse(int id, MouseAction action) noexcept override;

    Toolkit& toolkit_;
    FormTable table_;
    FormEvents& events_;
    int dpi_ = 96;
    bool shown_ = false;
    bool shownOnce_ = false;  // show() has run
    // The keyboard cues of the controls we draw, kept here: Wine's default
    // window procedure keeps no such state. Our controls ask the form.
    bool focusCuesHidden_ = false;
    // The control that had the focus when the window last lost activation:
    // it gets it back when the window is active again.
    HWND focusWhenInactive_ = nullptr;
    std::vector<Control> controls_;
    // What the kinds with state of their own hold, beside their windows.
    std::vector<std::unique_ptr<ControlWindow>> ownWindows_;  // panels, picture boxes, links
    std::vector<std::unique_ptr<PictureButton>> pictureButtons_;
    std::vector<std::unique_ptr<BrowserBox>> browsers_;
    FormTimers timers_;
    GdiObject font_;
    std::vector<GdiObject> extraFonts_;
    IconHandle bigIcon_, smallIcon_;
    MenuHandle menu_;
    // Last, so destroyed first: the window's WM_NCDESTROY still reaches the
    // controls, timers and events above.
    TrackedWindow hwnd_;
};

}  // namespace corvalen
