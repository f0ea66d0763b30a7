#include "automation/heart_panel.h"
namespace corvalen {
void HeartPanel::onStartClicked() {}
void HeartPanel::onStopClicked() {}
void HeartPanel::onTick() {}
void HeartPanel::runClickCycle() {}
}  // namespace corvalen
