#pragma once
#include <windows.h>

#include <functional>
#include <string_view>
#include <vector>

namespace corvalen {

class Toolkit;

// A system message box with GBK text and title; the button pressed, or 0 when
// no box could be shown. Without an owner it is task-modal: every window of
// the program is disabled while it is open.
int messageBox(std::string_view textGbk, std::string_view titleGbk, UINT style, HWND owner = nullptr) noexcept;

// The same, counted among the boxes of ours open (OwnBoxes) while it is on
// screen. Every box that the user answers goes through here, so that no
// other box of ours opens over it.
int messageBox(Toolkit& toolkit, std::string_view textGbk, std::string_view titleGbk, UINT style) noexcept;

// The boxes and questions of ours open on the UI thread, and the work that
// must not open a box over one of them. A box runs its own message loop, in
// which posted work and timers still run: without this, a box that such work
// opens lands on top of the one the user is reading, on the same spot and
// with the same buttons. UI thread only.
class OwnBoxes {
public:
    // Counts as an open box of ours while it lives.
    class Open {
    public:
        explicit Open(OwnBoxes* boxes) noexcept : boxes_(boxes) {}
        Open(Open&& other) noexcept : boxes_(other.boxes_) { other.boxes_ = nullptr; }
        Open& operator=(Open&&) = delete;
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
        ~Open() {
            if (boxes_) boxes_->closed();
        }

    private:
        OwnBoxes* boxes_;
    };

    explicit OwnBoxes(Toolkit& toolkit) noexcept : toolkit_(toolkit) {}
    OwnBoxes(const OwnBoxes&) = delete;
    OwnBoxes& operator=(const OwnBoxes&) = delete;

    [[nodiscard]] Open open() noexcept {
        ++open_;
        return Open(this);
    }
    bool anyOpen() const noexcept { return open_ > 0; }
    // Runs `work` once no box of ours is open: at once when none is; else it
    // is posted, in its turn, after the last one has closed and the handler
    // that opened it has returned (an answer "否" has hidden the window by
    // then, an answer "是" has ended the program).
    void whenNoneOpen(std::function<void()> work);

private:
    void closed() noexcept;

    Toolkit& toolkit_;
    int open_ = 0;
    std::vector<std::function<void()>> waiting_;
};

}  // namespace corvalen
