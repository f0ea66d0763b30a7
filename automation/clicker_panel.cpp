#include "automation/clicker_panel.h"
namespace corvalen {
void ClickerPanel::setUp() {}
void ClickerPanel::onModePoll() {}
void ClickerPanel::onDragBegin() {}
void ClickerPanel::onDragMove() {}
void ClickerPanel::onDragEnd() {}
void ClickerPanel::onSliderMoved() {}
void ClickerPanel::onStartClicking() {}
void ClickerPanel::onStopClicking() {}
void ClickerPanel::onBackgroundTick() {}
void ClickerPanel::onForegroundTick() {}
void ClickerPanel::showSpeed() {}
}  // namespace corvalen
