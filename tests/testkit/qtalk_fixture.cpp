#include "testkit/qtalk_fixture.h"

#include <algorithm>

#include "fixtures/qtalk/qtalk_shared.h"
#include "toolkit/wide_text.h"

namespace testkit {

namespace {

qtalk::Shared* sharedOf(void* view) { return static_cast<qtalk::Shared*>(view); }

// Cuts the text at N - 1 characters to leave room for the null: with N = 8, ten characters become
// seven.
template <std::size_t N>
void copyText(wchar_t (&to)[N], std::string_view gbk) {
    std::wstring wide = corvalen::widen(gbk);
    std::size_t n = std::min(wide.size(), N - 1);
    std::copy_n(wide.begin(), n, to);
    to[n] = L'\0';
}

ReceivedMessage received(const qtalk::MessageEntry& e) {
    return {e.message, static_cast<WPARAM>(e.wParam), static_cast<LPARAM>(e.lParam), e.time, e.injected != 0};
}

}  // namespace

bool placeCursor(int x, int y) {
    auto at = [&] {
        POINT p{};
        return ::GetCursorPos(&p) && p.x == x && p.y == y;
    };
    // Success takes three looks in a row with the cursor in place; finding it elsewhere resets the
    // count and moves it back. If it starts elsewhere and then stays put, the first look moves it
    // and the next three succeed.
    int steady = 0;
    return waitUntil(
        [&] {
            if (at()) return ++steady >= 3;
            steady = 0;
            ::SetCursorPos(x, y);
            return false;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(30));
}

std::string qtalkExecutablePath(QTalkExecutable exe) {
    switch (exe) {
    // Windows file names ignore case, so in the same folder as QTalk.exe this would be the same
    // file.
    case QTalkExecutable::LowerCase: return binDir() + "/bin/fixtures/lower/qtalk.exe";
    case QTalkExecutable::OtherName: return binDir() + "/bin/fixtures/other/QTalk2.exe";
    case QTalkExecutable::QTalk: break;
    }
    return binDir() + "/bin/fixtures/QTalk.exe";
}

// Each failure returns the fixture as far as it got, and started() is then false.
QTalkFixture QTalkFixture::start(const std::vector<QTalkWindowOptions>& windows, QTalkExecutable exe,
                                 std::chrono::milliseconds timeout) {
    static int serial = 0;
    QTalkFixture f;
    if (windows.size() > qtalk::kMaxWindows) return f;
    // The process id and serial keep names apart between test processes and between fixtures of
    // one process.
    const std::wstring name = L"Local\\corvalen-qtalk-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++serial);
    f.mapping_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          static_cast<DWORD>(sizeof(qtalk::Shared)), name.c_str()));
    if (!f.mapping_) return f;
    f.view_.reset(::MapViewOfFile(f.mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(qtalk::Shared)));
    if (!f.view_) return f;
    qtalk::Shared* shared = sharedOf(f.view_.get());
    // A new mapping without a file starts zeroed, so state is 0 until the program sets it. The
    // layouts must be complete before the program starts, since it may read them at once.
    shared->magic = qtalk::kMagic;
    shared->windowCount = static_cast<std::uint32_t>(windows.size());
    shared->driverProcessId = ::GetCurrentProcessId();
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const QTalkWindowOptions& o = windows[i];
        qtalk::WindowLayout& layout = shared->layouts[i];
        copyText(layout.title, o.title);
        copyText(layout.className, o.className);
        layout.flags = (o.visible ? qtalk::kVisible : 0) | (o.minimised ? qtalk::kMinimised : 0) |
                     (o.withChild ? qtalk::kWithChild : 0) | (o.popup ? qtalk::kPopup : 0);
        layout.x = o.x, layout.y = o.y, layout.width = o.width, layout.height = o.height;
    }
    f.program_ = Program::start(qtalkExecutablePath(exe), L"\"" + name + L"\"");
    if (!f.program_.running()) return f;
    // The program's early end also stops the wait, rather than using up the timeout.
    waitUntil([&] { return shared->state != 0 || !f.program_.running(); }, timeout);
    if (shared->state != 1) return f;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        f.windows_.push_back(reinterpret_cast<HWND>(shared->windows[i]));
        f.children_.push_back(reinterpret_cast<HWND>(shared->children[i]));
    }
    return f;
}

bool QTalkFixture::started() const {
    return view_ && sharedOf(view_.get())->state == 1 && program_.running();
}

std::size_t QTalkFixture::publishedCount() const {
    if (!view_) return 0;
    auto* count = &sharedOf(view_.get())->messageCount;
    // A full barrier: entries below the count are complete once it is read.
    return static_cast<std::size_t>(::InterlockedCompareExchange(count, 0, 0));
}

std::vector<std::pair<HWND, ReceivedMessage>> QTalkFixture::allMessages() const {
    std::vector<std::pair<HWND, ReceivedMessage>> out;
    // Read once, so entries published during the loop are left for the next call. With forgotten_
    // at 5 and a count of 7, entries 5 and 6 are returned. Without a view the count is 0 and no
    // entry is touched.
    const std::size_t count = publishedCount();
    for (std::size_t i = forgotten_; i < count; ++i) {
        const qtalk::MessageEntry& e = sharedOf(view_.get())->messages[i];
        out.emplace_back(reinterpret_cast<HWND>(e.window), received(e));
    }
    return out;
}

std::vector<ReceivedMessage> QTalkFixture::messages(HWND window) const {
    std::vector<ReceivedMessage> out;
    for (const auto& [to, m] : allMessages())
        if (to == window) out.push_back(m);
    return out;
}

// Counts only messages since the last forgetMessages; more than count also satisfies it.
bool QTalkFixture::waitForMessages(HWND window, std::size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return messages(window).size() >= count; }, timeout, std::chrono::milliseconds(5));
}

void QTalkFixture::forgetMessages() { forgotten_ = publishedCount(); }

bool QTalkFixture::show(std::size_t index, int showCommand, std::chrono::milliseconds timeout) {
    HWND w = window(index);
    // Posting returns at once, so the effect is watched for below. A minimised window still counts
    // as visible, so SW_RESTORE waits until the window is both visible and no longer iconic.
    if (!::PostMessageW(w, qtalk::kCommandShow, static_cast<WPARAM>(showCommand), 0)) return false;
    const bool wantVisible = showCommand != SW_HIDE;
    const bool wantMinimised = showCommand == SW_MINIMIZE || showCommand == SW_SHOWMINIMIZED ||
                               showCommand == SW_SHOWMINNOACTIVE || showCommand == SW_FORCEMINIMIZE;
    return waitUntil(
        [&] {
            if (!wantVisible) return !::IsWindowVisible(w);
            return ::IsWindowVisible(w) && (::IsIconic(w) != FALSE) == wantMinimised;
        },
        timeout);
}

bool QTalkFixture::setTitle(std::size_t index, std::string_view gbkTitle) {
    std::wstring title = corvalen::widen(gbkTitle);
    // Required by the call but not looked at: the return value tells whether the message was
    // answered in time, not what the answer was.
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutW(window(index), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title.c_str()),
                                 SMTO_ABORTIFHUNG, 5000, &result) != 0;
}

void QTalkFixture::stop() {
    if (!program_.running()) return;
    // Asks the program to quit through its first window; if it has not ended within five seconds,
    // it is terminated.
    if (!windows_.empty()) ::PostMessageW(windows_.front(), qtalk::kCommandQuit, 0, 0);
    if (!program_.waitForExit(std::chrono::seconds(5))) program_.terminate();
}

}  // namespace testkit
