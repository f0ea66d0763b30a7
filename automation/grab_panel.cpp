#include "automation/grab_panel.h"
namespace corvalen {
void GrabPanel::onStartClicked() {}
void GrabPanel::onStopClicked() {}
void GrabPanel::onTick() {}
}  // namespace corvalen
