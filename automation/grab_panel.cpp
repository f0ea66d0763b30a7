#include "automation/grab_panel.h"

#include "automation/main_form.h"
#include "automation/target_scanner.h"
#include "winsvc/mouse_injector.h"

namespace corvalen {

namespace {
constexpr int kPeriodMs = 500;
constexpr int kGrabX = 309, kGrabY = 98;
using namespace names;
}  // namespace

// Nothing is clicked at the press: the first cycle comes one period later.
void GrabPanel::onStartClicked() {
    form_.setEnabled(grabStart, false);
    form_.setTimerPeriod(grabTimer, kPeriodMs);
}

void GrabPanel::onStopClicked() {
    form_.setEnabled(grabStart, true);
    form_.setTimerPeriod(grabTimer, 0);
}

void GrabPanel::onTick() {
    TargetScanner(form_, "TXGuiFoundation", "-");
    const int n = targetCount(form_);
    for (int i = 0; i < n; ++i) postMouseClick(targetHandle(form_, i), kGrabX, kGrabY);
}

}  // namespace corvalen
