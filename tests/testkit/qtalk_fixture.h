#pragma once
// The stand-in voice client (tests/fixtures/qtalk) as a test drives it: start
// it with the windows wanted, get their handles, read the mouse messages each
// window received, change a window's visibility later.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/testkit.h"
#include "toolkit/unique_handle.h"

namespace testkit {

struct QTalkWindowOptions {
    std::string title;                          // GBK, as our narrow texts
    std::string className = "TXGuiFoundation";  // GBK
    bool visible = true;
    bool minimised = false;  // shown minimised (a hidden window stays hidden)
    bool withChild = false;  // a child window of the same class and title over the client's top-left third
    bool popup = false;      // no frame or caption: the client area starts at (x, y)
    int x = 100, y = 100, width = 480, height = 360;
};

// A mouse message (0x0200..0x020E, or WM_CONTEXTMENU) as the window procedure got it.
struct ReceivedMessage {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;  // GetMessageTime
    // A button message that came as injected input (the message says so);
    // false for a posted one.
    bool injected = false;
};

enum class QTalkExecutable {
    QTalk,      // QTalk.exe, the voice client's own name
    LowerCase,  // qtalk.exe
    OtherName,  // QTalk2.exe
};

// Moves the cursor and waits until it stays there. Under Wine a pointer
// event of an earlier move can arrive late and put the cursor back.
bool placeCursor(int x, int y);

// The path of one build of the stand-in.
std::string qtalkExecutablePath(QTalkExecutable exe);

namespace detail {
struct MappedView {
    using Handle = void*;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { ::UnmapViewOfFile(h); }
};
}  // namespace detail

class QTalkFixture {
public:
    QTalkFixture() = default;
    QTalkFixture(QTalkFixture&&) = default;
    QTalkFixture& operator=(QTalkFixture&&) = default;
    ~QTalkFixture() { stop(); }

    // Starts the stand-in and waits until every window exists; the windows
    // are in the list's Z order, the first one on top. Up to 512 windows
    // (500 take some 7 s under Wine).
    static QTalkFixture start(const std::vector<QTalkWindowOptions>& windows,
                              QTalkExecutable exe = QTalkExecutable::QTalk,
                              std::chrono::milliseconds timeout = std::chrono::seconds(60));

    bool started() const;  // every window was made
    DWORD processId() const { return program_.id(); }
    const Program& program() const { return program_; }
    std::size_t windowCount() const { return windows_.size(); }
    HWND window(std::size_t index) const { return windows_.at(index); }
    HWND child(std::size_t index) const { return children_.at(index); }  // null without one

    // The messages the window received since the start (or the last forgetMessages), in order.
    std::vector<ReceivedMessage> messages(HWND window) const;
    // Every window's messages together, with the window each came to.
    std::vector<std::pair<HWND, ReceivedMessage>> allMessages() const;
    bool waitForMessages(HWND window, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void forgetMessages();

    // ShowWindow in the stand-in (SW_HIDE, SW_SHOWNOACTIVATE, SW_SHOWMINNOACTIVE,
    // SW_RESTORE...); true once the window's visibility and minimised state show it.
    bool show(std::size_t index, int showCommand, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool setTitle(std::size_t index, std::string_view gbkTitle);

    // Ends the stand-in and waits for its end; its windows are gone afterwards.
    void stop();

private:
    std::size_t publishedCount() const;

    corvalen::KernelHandle mapping_;
    corvalen::UniqueHandle<detail::MappedView> view_;
    Program program_;
    std::vector<HWND> windows_;
    std::vector<HWND> children_;
    std::size_t forgotten_ = 0;
};

}  // namespace testkit
