#pragma once
#include <string_view>

#include "toolkit/form.h"

namespace corvalen {

class Toolkit;
struct ProcessState;

// UpdateWindow's form: 248 x 112, and the controls below that edge that are
// never seen but still carry their texts.
FormSpec updateWindowForm();

// Takes MainWindow's place while the new program is downloaded. Opened at
// most once a run, modally, by the start-up update check.
class UpdateWindow final : public FormEvents {
public:
    UpdateWindow(Toolkit& toolkit, ProcessState& state, Form& mainWindow);
    // Returns when the window is gone; false when it could not be created.
    bool openModal() { return form_.loadModal(); }

private:
    void onCreated(Form&) noexcept override;
    void onClicked(Form&, std::string_view control) noexcept override;

    ProcessState& state_;
    Form& mainWindow_;
    Form form_;
};

}  // namespace corvalen
