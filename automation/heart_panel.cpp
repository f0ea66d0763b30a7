#include "automation/heart_panel.h"

#include <cstdint>
#include <string>

#include "automation/main_form.h"
#include "automation/target_scanner.h"
#include "toolkit/number_reading_rule.h"
#include "winsvc/mouse_injector.h"

namespace corvalen {

namespace {
constexpr int kPeriodMs = 1000;
constexpr int kHeartX = 490, kHeartY = 167;
using namespace names;
}  // namespace

void HeartPanel::onStartClicked() {
    form_.setEnabled(heartStart, false);
    heartCountdown_ = readInteger(form_.text(heartSeconds));
    form_.setTimerPeriod(heartTimer, kPeriodMs);
}

void HeartPanel::onStopClicked() {
    form_.setEnabled(heartStart, true);
    form_.setTimerPeriod(heartTimer, 0);
    form_.setText(heartRemaining, "尚未开启自动送心功能");
}

void HeartPanel::onTick() {
    // A count that started at 0 or below passes 0 at once and never meets it
    // again: no heart goes out until a restart with a positive number. Held
    // off at the 32-bit floor rather than wrapping round to a click.
    if (heartCountdown_ > INT32_MIN) --heartCountdown_;
    form_.setText(heartRemaining, "距离下一次刷心剩余:" + std::to_string(heartCountdown_) + "秒");
    if (heartCountdown_ == 0) runClickCycle();
}

// The timer stops first and starts afresh last, so the next tick comes a full
// second after the cycle however long the cycle took.
void HeartPanel::runClickCycle() {
    form_.setTimerPeriod(heartTimer, 0);
    TargetScanner(form_, "TXGuiFoundation", "-");
    const int n = targetCount(form_);
    for (int i = 0; i < n; ++i) postMouseClick(targetHandle(form_, i), kHeartX, kHeartY);
    heartCountdown_ = readInteger(form_.text(heartSeconds));
    form_.setTimerPeriod(heartTimer, kPeriodMs);
}

}  // namespace corvalen
