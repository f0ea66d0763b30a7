#pragma once
#include <cstdint>

#include "toolkit/form.h"

namespace corvalen {

// Heart sending: counts the typed seconds down and, at 0, clicks (490, 167)
// in every voice-client window.
class HeartPanel {
public:
    explicit HeartPanel(Form& form) : form_(form) {}
    void onStartClicked();
    void onStopClicked();
    void onTick();

private:
    void runClickCycle();
    Form& form_;
    // Seconds to the next cycle; counted down by the timer.
    std::int32_t heartCountdown_ = 0;
};

}  // namespace corvalen
