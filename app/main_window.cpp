#include "app/main_window.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/main_form.h"
#include "config/open_address.h"
#include "config/settings.h"
#include "config/trace.h"
#include "resources/resource_ids.h"
#include "toolkit/message_box.h"
#include "toolkit/ui_thread.h"
#include "update/update_policy.h"
#include "winsvc/hotkey_registry.h"

namespace corvalen {

using namespace names;

namespace {
void traceRefusal(const std::optional<ShellRefusal>& refused) {
    if (refused)
        trace(std::string(kTrayRefusedTrace) + std::string(refused->request) + ", error " + std::to_string(refused->error));
}

// Read right after the registration: its error is RegisterHotKey's.
void traceHotkey(const char* key, bool registered) {
    if (registered) trace(std::string(kHotkeyRegisteredTrace) + key);
    else trace(std::string(kHotkeyNotRegisteredTrace) + key + ", error " + std::to_string(::GetLastError()));
}
}  // namespace

// Members are built in the order the class declares them, so form_ exists before the three panels
// that keep a reference to it.
MainWindow::MainWindow(Toolkit& toolkit, ProcessState& state)
    : toolkit_(toolkit),
      state_(state),
      form_(toolkit, mainWindowForm(), *this),
      grab_(form_),
      heart_(form_),
      clicker_(form_) {}

void MainWindow::onCreated(Form& form) {
    trace("the main window and its controls are made");
    scaleHook_.placeOn(form.handle());
    // The grab panel is the one in view at the start.
    form_.setSelected(clickerButton, false);
    form_.setSelected(heartButton, false);
    form_.setSelected(grabButton, true);
    // Before the show, so that a key pressed as soon as the window is seen
    // works; one that comes before the clicker is set up waits for it.
    registerHotkeys();
}

// The clicker's panel lies under the grab panel at the show: its controls
// are made after it.
void MainWindow::onShown(Form& form) {
    trace("the main window is shown");
    clicker_.setUp();
    if (heldKey_) clicker_.tellKeyHeld(heldKey_);
    setUp_ = true;
    for (auto& key : std::exchange(keysBeforeSetUp_, {})) key();
    trayIcon_.reset(static_cast<HICON>(::LoadImageW(toolkit_.instance(), MAKEINTRESOURCEW(IDI_TRAY), IMAGE_ICON,
                                                    ::GetSystemMetricsForDpi(SM_CXSMICON, form.dpi()),
                                                    ::GetSystemMetricsForDpi(SM_CYSMICON, form.dpi()), 0)));
    addTrayIcon();
    if (!tray_.added()) retryTrayIcon(0);
    checkForUpdate(toolkit_, state_.update, form);
    trace(kSetUpTrace);
}

void MainWindow::onScaleChanged(Form&) { clicker_.onScaleChanged(); }

// Without the icon the program still runs; "否" then leaves the window on the
// task bar instead of in the tray.
void MainWindow::addTrayIcon() {
    traceRefusal(tray_.add(form_.handle(), trayIcon_.get(), "Corvalen"));
    if (!tray_.added()) {
        trace(kTrayNotAddedTrace);
        return;
    }
    trace(kTrayAddedTrace);
    // The user chose the tray before there was one: the window goes there now.
    if (std::exchange(minimisedForTray_, false) && ::IsIconic(form_.handle())) form_.hide();
}

// A shell that is still starting (the program started with the session), or
// one that is busy, may refuse the icon and take it a little later; a shell
// that starts again says so itself (onTrayEvent).
void MainWindow::retryTrayIcon(std::size_t attempt) {
    constexpr unsigned kDelaysMs[] = {2000, 5000, 10000, 20000, 20000};
    if (attempt >= std::size(kDelaysMs)) return;
    const bool set = toolkit_.postAfter(kDelaysMs[attempt], [this, attempt] {
        if (!form_.alive() || tray_.added()) return;
        addTrayIcon();
        if (!tray_.added()) retryTrayIcon(attempt + 1);
    });
    if (!set) trace("the tray icon's next try could not be set");
}

void MainWindow::registerHotkeys() {
    heldKey_ = nullptr;
    // F11 first: a start that nothing could stop is not let happen, so F10
    // is taken only once F11 is ours. A key another program holds (or a
    // first copy of ours) stays with it, and the clicker panel says so.
    const bool stopKey = 窗口_热键注册(state_.hotkeys, form_.handle(), std::nullopt, VK_F11,
                                      [this](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
                                          whenSetUp([this] { clicker_.onStopClicking(); });
                                          return 0;
                                      },
                                      "暗暗") == 1;
    traceHotkey("F11", stopKey);
    if (!stopKey) {
        trace("F10 is not registered: nothing could stop its clicks");
        heldKey_ = "F11";
        return;
    }
    const bool startKey = 窗口_热键注册(state_.hotkeys, form_.handle(), std::nullopt, VK_F10,
                                       [this](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
                                           whenSetUp([this] { clicker_.onStartClicking(); });
                                           return 0;
                                       },
                                       "啊啊啊啊啊啊啊啊啊啊啊啊啊啊啊啊啊啊") == 1;
    traceHotkey("F10", startKey);
    if (!startKey) heldKey_ = "F10";
}

// A key pressed before the clicker is set up waits for it, in its turn among the keys.
void MainWindow::whenSetUp(std::function<void()> handle) {
    if (setUp_) handle();
    else keysBeforeSetUp_.push_back(std::move(handle));
}

bool MainWindow::onCanClose(Form& form) {
    if (messageBox(toolkit_, "您是否要退出本程序", "选择否将最小化托盘！", MB_YESNO) == IDYES) toolkit_.endProgram(0);
    // To the tray; everything that runs keeps running. Without an icon the
    // tray would be nowhere to come back from: the window waits on the task
    // bar instead, and goes to the tray once the shell takes the icon.
    if (tray_.added()) {
        form.hide();
    } else {
        trace("no tray icon: the window is minimised instead of hidden");
        minimisedForTray_ = true;
        ::ShowWindow(form.handle(), SW_MINIMIZE);
    }
    return false;
}

void MainWindow::onClicked(Form&, std::string_view control) {
    if (control == heartButton) showPanel(heartPanel);
    else if (control == grabButton) showPanel(grabPanel);
    else if (control == clickerButton) showPanel(clickerPanel);
    else if (control == helpButton) onHelpClicked();
    else if (control == grabStart) grab_.onStartClicked();
    else if (control == grabStop) grab_.onStopClicked();
    else if (control == heartStart) heart_.onStartClicked();
    else if (control == heartStop) heart_.onStopClicked();
    else if (control == link) onLinkPressed();
    else if (control == modeBox) clicker_.onModeChanged();
    else if (control == crosshairBox) clicker_.onPickKeyPressed();  // Enter on it
}

void MainWindow::onSliderMoved(Form&, std::string_view control) {
    if (control == speedSlider) clicker_.onSliderMoved();
}

// The press arms the drag; onDragMove and onDragEnd return at once without it, so a stray move or
// release over the box changes nothing.
void MainWindow::onPictureMouse(Form&, std::string_view control, MouseAction action) {
    if (control != crosshairBox) return;
    switch (action) {
        case MouseAction::Press: clicker_.onDragBegin(); break;
        case MouseAction::Move: clicker_.onDragMove(); break;
        case MouseAction::Release: clicker_.onDragEnd(); break;
    }
}

void MainWindow::onTimer(Form&, std::string_view timer) {
    if (timer == grabTimer) grab_.onTick();
    else if (timer == heartTimer) heart_.onTick();
    else if (timer == backgroundTimer) clicker_.onBackgroundTick();
    else if (timer == foregroundTimer) clicker_.onForegroundTick();
    else if (timer == pickCountdownTimer) clicker_.onPickCountdownTick();
}

void MainWindow::onTrayEvent(Form&, TrayEvent event) {
    if (event == TrayEvent::DoubleClick) onShowChosen();
    else if (event == TrayEvent::MenuRequest) onTrayMenuRequested();
    else if (event == TrayEvent::ShellStarted) onShellStarted();
}

// The shell's broadcast may come before our own set-up (a shell started
// with the session); the set-up adds the icon then.
void MainWindow::onShellStarted() {
    if (!setUp_) return;
    trace(kShellStartedTrace);
    tray_.forget();
    addTrayIcon();
    // A shell that has just started may still be too busy to take it.
    if (!tray_.added()) retryTrayIcon(0);
}

void MainWindow::onMenuItem(Form&, std::string_view item) {
    if (item == showItem) onShowChosen();
    else if (item == exitItem) toolkit_.endProgram(0);
}

void MainWindow::onDestroyed(Form&) { traceRefusal(tray_.remove()); }

// Always in the order clicker, heart, grab. A screen reader hears which
// panel is shown from its button, the selected one.
void MainWindow::showPanel(std::string_view panel) {
    for (const char* name : {clickerPanel, heartPanel, grabPanel})
        form_.setVisible(name, panel == name);
    form_.setSelected(clickerButton, panel == clickerPanel);
    form_.setSelected(heartButton, panel == heartPanel);
    form_.setSelected(grabButton, panel == grabPanel);
}

void MainWindow::onHelpClicked() {
    const std::string host(settings::homePageHost());
    const std::string text = "使用帮助\r\n选择:单击选择,自动刷心,批量抢麦,连点抢麦\r\n\r\n这三个菜单,将会弹出对应功能列表.\r\n\r\n"
                             "如果出现功能不正常,请将QT客户端双击打开\r\n\r\n或者关闭杀毒软件,官网:" + host;
    messageBox(toolkit_, text, "使用帮助:官方网站:" + host, MB_OK | MB_ICONINFORMATION);
}

void MainWindow::onLinkPressed() { openAddress(settings::microblogAddress); }

// A window that waits on the task bar (no icon when the user chose the tray)
// or that went to the tray from there comes back at its size, not as an icon.
void MainWindow::onShowChosen() {
    minimisedForTray_ = false;
    if (::IsIconic(form_.handle())) ::ShowWindow(form_.handle(), SW_RESTORE);
    else form_.show();
    if (auto back = std::exchange(state_.update.whenMainWindowBack, {})) back();
}

void MainWindow::onTrayMenuRequested() {
    trace(kTrayMenuRequestedTrace);
    HMENU menu = form_.trayMenu();
    if (!menu) return;
    // With the cursor at (800, 600) the menu's top right corner lands at (795, 595). The empty
    // message posted after the menu closes forces a switch back to this thread, without which the
    // next menu may vanish as soon as it opens.
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // Foreground first, or the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(form_.handle());
    // Its top at the point and chosen with the left button: TrackPopupMenu's
    // defaults, TPM_TOPALIGN and TPM_LEFTBUTTON, are both 0.
    ::TrackPopupMenu(menu, TPM_RIGHTALIGN, cursor.x - 5, cursor.y - 5, 0, form_.handle(), nullptr);
    ::PostMessageW(form_.handle(), WM_NULL, 0, 0);
}

}  // namespace corvalen
