#include "update/update_window.h"

#include <string>

#include "app/open_address.h"
#include "app/process_state.h"
#include "app/settings.h"
#include "resources/resource_ids.h"
#include "update/update_policy.h"

namespace corvalen {

FormSpec updateWindowForm() {
    using K = ControlKind;
    const std::string host(settings::homePageHost());

    FormSpec f{"在线更新中请稍后", 248, 112};
    f.minimiseBox = true;
    f.icon = IDI_PROGRAM;
    f.controls = {
        {"进度条", K::ProgressBar, "", 2, 4, 238, 13, ""},
        {"下载进度", K::Label, "", 6, 23, 195, 16, "正在连接服务器...."},
        {"下载速度", K::Label, "", 6, 38, 232, 16, "下载速度:"},
        {"超级链接框2", K::Hyperlink, "", 8, 56, 232, 24, "如果无法下载请到" + host + "下载"},
        // Below the window's lower edge: never seen.
        {"按钮1", K::Button, "", 3, 175, 104, 24, "在线下载更新"},
        {"按钮2", K::Button, "", 176, 176, 112, 24, "进入指定地点下载"},
        {"已经下载", K::Label, "", 6, 178, 232, 16, "已经下载:"},
        {"已用时间", K::Label, "", 6, 191, 232, 16, "已用时间:"},
        {"剩余时间", K::Label, "", 6, 206, 232, 16, "剩余时间:"},
        {"超级链接框1", K::Hyperlink, "", 8, 176, 272, 24, ""},
        {"图片框1", K::PictureBox, "", 16, 239, 278, 48, ""},
    };
    f.timers = {{"时钟", 0}};
    return f;
}

UpdateWindow::UpdateWindow(Toolkit& toolkit, ProcessState& state, Form& mainWindow)
    : state_(state), mainWindow_(mainWindow), form_(toolkit, updateWindowForm(), *this) {}

void UpdateWindow::onCreated(Form&) noexcept {
    // Posted, not done at once: MainWindow's own creation handler is still
    // running further up this call stack.
    mainWindow_.destroyLater();
    try {
        readDownloadSettings(state_);
    } catch (...) {
        // Out of memory: the address stays empty and nothing is downloaded.
    }
}

void UpdateWindow::onClicked(Form&, std::string_view control) noexcept {
    if (control == "超级链接框2") openAddress(settings::homePageAddress);
}

}  // namespace corvalen
