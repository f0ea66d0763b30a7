#pragma once
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "app/process_state.h"
#include "app/test_scale_hook.h"
#include "automation/clicker_panel.h"
#include "automation/grab_panel.h"
#include "automation/heart_panel.h"
#include "toolkit/form.h"
#include "toolkit/tray_icon.h"

namespace corvalen {

class Toolkit;

// The program's working window: four picture buttons, three stacked panels,
// the tray icon and the close question.
class MainWindow final : public FormEvents {
public:
    MainWindow(Toolkit& toolkit, ProcessState& state);
    bool load() { return form_.load(); }

private:
    // Routing: each event goes to the handler named after what happened.
    void onCreated(Form&) override;
    void onShown(Form&) override;
    void onScaleChanged(Form&) override;
    bool onCanClose(Form&) override;
    void onClicked(Form&, std::string_view control) override;
    void onSliderMoved(Form&, std::string_view control) override;
    void onPictureMouse(Form&, std::string_view control, MouseAction action) override;
    void onTimer(Form&, std::string_view timer) override;
    void onTrayEvent(Form&, TrayEvent event) override;
    void onMenuItem(Form&, std::string_view item) override;
    void onDestroyed(Form&) override;

    void registerHotkeys();
    void addTrayIcon();
    void retryTrayIcon(std::size_t attempt);
    void onShellStarted();
    void whenSetUp(std::function<void()> handle);
    void showPanel(std::string_view panel);
    void onHelpClicked();
    void onLinkPressed();
    void onTrayMenuRequested();
    void onShowChosen();

    Toolkit& toolkit_;
    ProcessState& state_;
    Form form_;
    TestScaleHook scaleHook_;
    TrayIcon tray_;
    IconHandle trayIcon_;
    GrabPanel grab_;
    HeartPanel heart_;
    ClickerPanel clicker_;
    // The clicker is set up once the window's first show is over; a hotkey
    // pressed before then waits here.
    bool setUp_ = false;
    std::vector<std::function<void()>> keysBeforeSetUp_;
    // The clicker's key that another program holds ("F10", "F11"), if any.
    const char* heldKey_ = nullptr;
    // "否" came while there was no icon: the window waits on the task bar.
    bool minimisedForTray_ = false;
};

}  // namespace corvalen
