#include "automation/main_form.h"

#include <iterator>
#include <string>

#include "config/settings.h"
#include "resources/resource_ids.h"

namespace corvalen {

FormTable mainWindowForm() {
    using K = ControlKind;
    const std::string group(settings::supportGroupNumber);
    const std::string home(settings::homePageAddress);
    const std::string link = "首页:" + std::string(settings::homePageHost()) + "   收听作者微博";
    const COLORREF red = RGB(255, 0, 0), green = RGB(0, 128, 0);

    // The client area of the outer 290 x 229 at 100 % with a 3-pixel fixed
    // frame and a 19-pixel caption: the panels' width and the link row.
    FormTable f{mainWindowTitle, 284, 204};
    f.icon = IDI_PROGRAM;
    f.controls = {
        {names::heartButton, K::PictureButton, "", 2, 0, 64, 64, "自动刷心", {.icon = IDI_HEART}},
        {names::grabButton, K::PictureButton, "", 72, 0, 64, 64, "批量抢麦", {.icon = IDI_GRAB}},
        {names::clickerButton, K::PictureButton, "", 140, 0, 64, 64, "连点抢麦", {.icon = IDI_CLICKER}},
        {names::helpButton, K::PictureButton, "", 216, 0, 64, 64, "使用帮助", {.icon = IDI_HELP}},
        // The panels lie on one another; the order of these rows is their
        // stacking, uppermost first.
        {names::grabPanel, K::Panel, "", 0, 64, 284, 112, "自动抢麦:qt辅助交流qq群:" + group},
        // The two under the grab panel are not shown until their buttons
        // are pressed: what they cover is neither seen nor reached by Tab.
        {names::clickerPanel, K::Panel, "", 0, 64, 284, 112, "后台抢麦:qt辅助交流qq群:" + group,
         {.afterShow = true, .hidden = true}},
        {names::heartPanel, K::Panel, "", 0, 64, 284, 112, "自动送心:qt辅助交流qq群:" + group,
         {.afterShow = true, .hidden = true}},
        {names::link, K::Hyperlink, "", -16, 176, 288, 20, link},
        // What the first show does not let be seen is made right after it:
        // the two panels under the grab panel and their controls, this list,
        // and the hidden browser boxes and edit boxes outside the window.
        {names::targetList, K::ListView, "", 544, 232, 360, 152, "窗口句柄:100|窗口类名:100|窗口标题:150",
         {.afterShow = true, .storage = true}},

        {names::grabStart, K::Button, names::grabPanel, 8, 24, 128, 32, "开始自动抢麦"},
        {names::grabStop, K::Button, names::grabPanel, 152, 24, 120, 32, "停止自动抢麦"},
        {names::grabHint, K::Label, names::grabPanel, 8, 72, 264, 24, "点击开始自动抢麦,请在抢完后,立即点击停止抢麦"},
        {names::grabBrowser, K::BrowserBox, names::grabPanel, 500, 274, 100, 100, home, {.afterShow = true}},

        // The seconds come before the start in the order of the keyboard.
        {names::heartSeconds, K::Edit, names::heartPanel, 8, 72, 88, 24, "",
         {.afterShow = true, .centred = true, .digitsAndMinus = true, .accessibleName = "刷心间隔秒数"}},
        {names::heartStart, K::Button, names::heartPanel, 8, 24, 128, 32, "开始挂机刷心", {.afterShow = true}},
        {names::heartStop, K::Button, names::heartPanel, 152, 24, 120, 32, "停止挂机刷心", {.afterShow = true}},
        {names::heartSecondsUnit, K::Label, names::heartPanel, 104, 72, 16, 24, "秒", {.afterShow = true}},
        {names::heartRemaining, K::Label, names::heartPanel, 136, 72, 136, 24, "尚未开启刷花", {.afterShow = true}},
        {names::heartBrowser, K::BrowserBox, names::heartPanel, 500, 274, 100, 100, home, {.afterShow = true}},

        {names::crosshairBox, K::PictureBox, names::clickerPanel, 8, 16, 40, 37, "",
         {.afterShow = true, .icon = IDC_CROSSHAIR, .accessibleName = "选取点击位置的十字准星"}},
        {names::clickerHint, K::Label, names::clickerPanel, 60, 18, 184, 24, "←----勾选开启后台后将这个十字架拖到你要点击的位置即可",
         {.afterShow = true, .color = red, .bold = true, .fontHeight = 12}},
        {names::hotkeyHint, K::Label, names::clickerPanel, 68, 42, 168, 24, "F10开始        F11关闭",
         {.afterShow = true, .color = green, .bold = true, .fontHeight = 12}},
        {names::speedSlider, K::Slider, names::clickerPanel, 25, 57, 219, 24, "",
         {.afterShow = true, .rangeMin = 1, .rangeMax = 1000, .position = 1, .lineSize = 1, .pageSize = 5}},
        {names::speedLabel, K::Label, names::clickerPanel, 12, 78, 176, 32, "当前速度：", {.afterShow = true}},
        // In the speed label's empty lower half, under it in the stacking, so
        // drawn after it.
        {names::pickedLine, K::Label, names::clickerPanel, 12, 96, 180, 14, "", {.afterShow = true, .fontHeight = 12}},
        {names::modeBox, K::CheckBox, names::clickerPanel, 196, 80, 72, 24, "开启后台", {.afterShow = true}},
        {names::pickedHandleBox, K::Edit, names::clickerPanel, 158, 253, 130, 24, "", {.afterShow = true, .storage = true}},
        {names::pickedTitleBox, K::Edit, names::clickerPanel, 158, 280, 130, 24, "", {.afterShow = true, .storage = true}},
        {names::pickedYBox, K::Edit, names::clickerPanel, 380, 242, 24, 32, "", {.afterShow = true, .storage = true}},
        {names::pickedXBox, K::Edit, names::clickerPanel, 446, 241, 14, 24, "", {.afterShow = true, .storage = true}},
        {names::clickerBrowser, K::BrowserBox, names::clickerPanel, 500, 274, 100, 100, home, {.afterShow = true}},
    };
    f.timers = {
        {names::grabTimer, 0},
        {names::heartTimer, 0},
        {names::backgroundTimer, 0, true},
        {names::foregroundTimer, 0, true},
        {names::pickCountdownTimer, 0},
    };
    f.menuTitle = "托盘管理";
    f.menuItems = {names::showItem, names::exitItem};
    f.codeNames.assign(std::begin(names::all), std::end(names::all));
    return f;
}

}  // namespace corvalen
