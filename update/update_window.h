#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/form.h"

namespace corvalen {

class Toolkit;
struct ProcessState;
struct UpdateSession;

// UpdateWindow's form: 248 x 112, and the controls below that edge that are
// never seen but still carry their texts.
FormSpec updateWindowForm();

// Takes MainWindow's place while the new program is downloaded. Opened at
// most once a run, modally, by the start-up update check. It reads the page
// again off the UI thread, then downloads the program named there into a
// staging file beside us. The download's events come on the engine's
// thread; when every byte has arrived, the file is checked, takes the
// program's name, is started, and the process ends.
class UpdateWindow final : public FormEvents {
public:
    UpdateWindow(Toolkit& toolkit, ProcessState& state, Form& mainWindow);
    ~UpdateWindow() override;
    // Returns when the window is gone; false when it could not be created.
    bool openModal() { return form_.loadModal(); }

private:
    void onCreated(Form&) noexcept override;
    void onClicked(Form&, std::string_view control) noexcept override;
    void onTimer(Form&, std::string_view timer) noexcept override;

    void onPageRead(std::string section) noexcept;
    void startDownload() noexcept;
    void progressTick() noexcept;

    Toolkit& toolkit_;
    ProcessState& state_;
    Form& mainWindow_;
    Form form_;
    // Shared with the download's event callback and the exit clean-up, both
    // of which may outlive the window.
    std::shared_ptr<UpdateSession> session_;
};

}  // namespace corvalen
