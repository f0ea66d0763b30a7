#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/form.h"

namespace corvalen {

class Toolkit;
struct UpdateRoad;
struct PageSection;
struct UpdateSession;
enum class UpdateEnding;

// UpdateWindow's form: 248 x 112, and the controls below that edge that are
// never seen but still carry their texts.
FormTable updateWindowForm();

// The names of its controls and its timer; code refers to a row only through these.
namespace update_names {
inline constexpr char progressBar[] = "进度条";
inline constexpr char percent[] = "下载进度";
inline constexpr char speed[] = "下载速度";
inline constexpr char homeLink[] = "超级链接框2";
inline constexpr char downloadButton[] = "按钮1";
inline constexpr char placeButton[] = "按钮2";
inline constexpr char bytes[] = "已经下载";
inline constexpr char elapsed[] = "已用时间";
inline constexpr char remaining[] = "剩余时间";
inline constexpr char placeLink[] = "超级链接框1";
inline constexpr char picture[] = "图片框1";
inline constexpr char progressTimer[] = "时钟";

// Every name above: the form checks each against its table when it loads.
inline constexpr std::string_view all[] = {progressBar, percent,   speed,     homeLink, downloadButton, placeButton,
                                           bytes,       elapsed,   remaining, placeLink, picture,       progressTimer};
}  // namespace update_names

// Takes MainWindow's place while the new program is downloaded. Opened at
// most once a run, modally, by the start-up update check. It reads the page
// again off the UI thread; a copy of ours under another name than the page's
// first hands over to a newer build of ours already under it (hand_over.h).
// Otherwise it downloads the program named there into a staging file beside
// us. The download's end is posted to the UI thread; when every byte has
// arrived, an install job checks the file, gives it the program's name and
// starts it, and posts its one outcome back. A new version started ends the
// process; nothing newer gives the main window back; anything else is told
// in a message box, after which an update the user `asked` for gives the
// main window back and a forced one ends the process. Closed by the user, an
// update the user asked for is cancelled and gives the main window back; a
// forced one ends the process.
class UpdateWindow final : public FormEvents {
public:
    UpdateWindow(Toolkit& toolkit, UpdateRoad& road, Form& mainWindow, bool asked);
    ~UpdateWindow() override;
    // Returns when the window is gone; false when it could not be created.
    bool openModal() { return form_.loadModal(); }

private:
    void onCreated(Form&) override;
    bool onCanClose(Form&) override;
    void onClicked(Form&, std::string_view control) override;
    void onTimer(Form&, std::string_view timer) override;

    void onPageRead(const PageSection& section) noexcept;
    void startDownload() noexcept;
    bool planInstall(UpdateEnding& refused);
    bool addDownloadTask(UpdateEnding& refused);
    void progressTick();

    Toolkit& toolkit_;
    UpdateRoad& road_;
    Form& mainWindow_;
    Form form_;
    // Shared with the download's event callback and the exit clean-up, both
    // of which may outlive the window.
    std::shared_ptr<UpdateSession> session_;
};

}  // namespace corvalen
