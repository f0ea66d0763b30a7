#pragma once
#include <memory>
#include <string_view>

#include "toolkit/form.h"

namespace corvalen {

class Toolkit;
struct ProcessState;
struct UpdateLink;

// UpdateWindow's form: 248 x 112, and the controls below that edge that are
// never seen but still carry their texts.
FormSpec updateWindowForm();

// Takes MainWindow's place while the new program is downloaded. Opened at
// most once a run, modally, by the start-up update check. The download's
// events come on the engine's thread; when its task ends, the new program is
// checked, started, and the process ends.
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

    void startDownload() noexcept;
    void progressTick() noexcept;

    Toolkit& toolkit_;
    ProcessState& state_;
    Form& mainWindow_;
    Form form_;
    // Shared with the download's event callback, which may outlive the window.
    std::shared_ptr<UpdateLink> link_;
};

}  // namespace corvalen
