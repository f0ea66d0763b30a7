#pragma once
// The program's main window as a test sees it from its own process: found by
// its title, its controls found by the names our form gives them, read and
// operated the way a user would (buttons pressed, boxes ticked, the slider
// moved with the notification a drag of its thumb sends).
#include <windows.h>

#include <chrono>
#include <string>
#include <string_view>

namespace testkit {

class MainWindowDriver {
public:
    // The process's window titled "CorvalenV1.0", once it is on screen
    // and has every control and its clicker set up; an empty driver when it
    // does not come in time.
    static MainWindowDriver find(DWORD processId, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    MainWindowDriver() = default;
    explicit MainWindowDriver(HWND window) : window_(window) {}
    HWND window() const { return window_; }
    explicit operator bool() const { return window_ != nullptr; }

    // Controls by their form names (GBK, as our sources spell them); null for
    // a name the form does not have.
    HWND control(std::string_view name) const;
    std::wstring text(std::string_view name) const;
    std::string textGbk(std::string_view name) const;
    bool enabled(std::string_view name) const;
    // Shown on screen: the control and every window it lies in are visible.
    bool shown(std::string_view name) const;
    bool checked(std::string_view name) const;
    int sliderPosition(std::string_view name) const;

    // A button press (check boxes toggle). Posted, so a press whose handler
    // opens a modal box does not hold the test up.
    void click(std::string_view name) const;
    // Ticks or unticks a check box by pressing it when its state differs.
    void setChecked(std::string_view name, bool on) const;
    // Puts the thumb at `position` and tells the window, as a drag does.
    void moveSlider(std::string_view name, int position) const;
    void setText(std::string_view name, std::wstring_view text) const;
    // Closes the window as a user does and answers the close question "否":
    // true once the window has gone to the tray.
    bool closeToTray(DWORD processId) const;

    RECT screenRect(std::string_view name) const;
    POINT screenCentre(std::string_view name) const;

private:
    HWND window_ = nullptr;
};

}  // namespace testkit
