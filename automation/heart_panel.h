#pragma once
#include <cstdint>

#include "toolkit/form.h"

namespace corvalen {

// Heart sending: counts the typed seconds down and, at 0, clicks (490, 167)
// in every voice-client window.
class HeartPanel {
public:
    HeartPanel(Form& form, std::int32_t& heartCountdown) : form_(form), heartCountdown_(heartCountdown) {}
    void onStartClicked();
    void onStopClicked();
    void onTick();

private:
    void runClickCycle();
    Form& form_;
    std::int32_t& heartCountdown_;
};

}  // namespace corvalen
