#pragma once
#include "toolkit/form.h"

namespace corvalen {

// Batch mic grabbing: every 500 ms, a left click at (309, 98) in every
// voice-client window.
class GrabPanel {
public:
    explicit GrabPanel(Form& form) : form_(form) {}
    void onStartClicked();
    void onStopClicked();
    void onTick();

private:
    Form& form_;
};

}  // namespace corvalen
