#pragma once
// The main window's form: its table and the names of its controls, timers and
// menu items. Code refers to a row only through these constants.
#include <string_view>

#include "toolkit/form.h"

namespace corvalen {

// The main window's title, which the start-up's failure boxes carry too.
inline constexpr char mainWindowTitle[] = "CorvalenV1.0";

// The window, its controls by name, its timers and the hidden tray menu.
FormTable mainWindowForm();

namespace names {
// The picture buttons along the top.
inline constexpr char heartButton[] = "自动刷心";
inline constexpr char grabButton[] = "批量抢麦";
inline constexpr char clickerButton[] = "连点抢麦";
inline constexpr char helpButton[] = "使用帮助";
// The three stacked panels.
inline constexpr char grabPanel[] = "分组框_批量抢麦";
inline constexpr char heartPanel[] = "分组框_自动刷心";
inline constexpr char clickerPanel[] = "分组框_连点抢麦";
inline constexpr char link[] = "超级链接框1";
// The voice-client scan's hidden list.
inline constexpr char targetList[] = "超级列表框1";
// Batch mic grabbing.
inline constexpr char grabStart[] = "开始自动抢麦";
inline constexpr char grabStop[] = "停止自动抢麦";
inline constexpr char grabHint[] = "剩余时间显示1";
inline constexpr char grabTimer[] = "自动抢麦";
// Heart sending.
inline constexpr char heartStart[] = "开始挂机刷心";
inline constexpr char heartStop[] = "停止挂机刷心";
inline constexpr char heartSeconds[] = "秒";
inline constexpr char heartSecondsUnit[] = "剩余秒";
inline constexpr char heartRemaining[] = "剩余时间显示";
inline constexpr char heartTimer[] = "刷心时钟";
// Point-and-repeat clicker. The box named _Y holds the horizontal coordinate
// and the one named _X the vertical one, on writing and on reading alike.
inline constexpr char crosshairBox[] = "图片框_捕获鼠标";
inline constexpr char clickerHint[] = "标签3";
inline constexpr char hotkeyHint[] = "标签4";
inline constexpr char speedSlider[] = "滑块条1";
inline constexpr char speedLabel[] = "标签2";
inline constexpr char modeBox[] = "选择框1";
inline constexpr char pickedHandleBox[] = "编辑框_窗口句柄";
inline constexpr char pickedTitleBox[] = "编辑框_窗口标题";
inline constexpr char pickedXBox[] = "编辑框_Y";
inline constexpr char pickedYBox[] = "编辑框_X";
inline constexpr char backgroundTimer[] = "时钟1";
inline constexpr char foregroundTimer[] = "时钟2";
// What was picked, and the count before a pick by keyboard (Enter on the
// crosshair box), in a line of the panel.
inline constexpr char pickedLine[] = "标签_选取结果";
inline constexpr char pickCountdownTimer[] = "时钟_键盘选取";
// The hidden browser boxes, one per panel.
inline constexpr char clickerBrowser[] = "超文本浏览框1";
inline constexpr char heartBrowser[] = "超文本浏览框2";
inline constexpr char grabBrowser[] = "超文本浏览框3";
// The tray menu's items.
inline constexpr char showItem[] = "显示程序";
inline constexpr char exitItem[] = "退出程序";

// Every name above: the form checks each against its table when it loads.
inline constexpr std::string_view all[] = {
    heartButton, grabButton, clickerButton, helpButton, grabPanel, heartPanel, clickerPanel, link, targetList,
    grabStart, grabStop, grabHint, grabTimer, heartStart, heartStop, heartSeconds, heartSecondsUnit,
    heartRemaining, heartTimer, crosshairBox, clickerHint, hotkeyHint, speedSlider, speedLabel, modeBox,
    pickedHandleBox, pickedTitleBox, pickedXBox, pickedYBox, backgroundTimer, foregroundTimer,
    pickedLine, pickCountdownTimer,
    clickerBrowser, heartBrowser, grabBrowser, showItem, exitItem,
};
}  // namespace names

}  // namespace corvalen
