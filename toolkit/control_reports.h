#pragma once
// What our own controls tell the form they sit on, each naming itself by its
// control id. The form hands every control the same one.
namespace corvalen {

enum class MouseAction { Press, Move, Release };

class ControlReports {
public:
    virtual void controlClicked(int id) noexcept = 0;
    virtual void controlMouse(int id, MouseAction action) noexcept = 0;

protected:
    ControlReports() = default;
    ControlReports(const ControlReports&) = default;
    ControlReports& operator=(const ControlReports&) = default;
    ~ControlReports() = default;
};

}  // namespace corvalen
