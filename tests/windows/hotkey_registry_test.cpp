// The hotkey registry on a window of the test's own: keys pressed through the
// system's input stream, message boxes answered from a second thread, and a
// running copy of the program holding F10 and F11.
#include "winsvc/hotkey_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "testkit/testkit.h"
#include "testkit/user_input.h"

namespace {

using namespace testkit;
using corvalen::HotkeyRegistry;
using corvalen::窗口_热键注册;

// One window message held by value. A pointer in lParam is kept as an address only, so two
// messages are equal when they carry the same pointer, whatever it points to.
struct SeenMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The procedure the registry finds on the window: it writes down what reaches
// it and answers a result of its own making.
struct Recorder {
    // Grows for as long as the window lives. Messages sent during CreateWindowExW are absent,
    // because the recorder is attached to the window only afterwards.
    std::vector<SeenMessage> seen;
    bool saw(UINT message, WPARAM wParam, LPARAM lParam) const {
        for (const auto& s : seen)
            if (s.message == message && s.wParam == wParam && s.lParam == lParam) return true;
        return false;
    }
};

// The wParam is added to this, so each answer belongs to its message: wParam 11 gives 0x5EED + 11
// = 0x5EF8. A caller that gets this number back knows that the result came through untouched.
constexpr LRESULT kRecorderAnswer = 0x5EED;

// Finds its recorder through GWLP_USERDATA. That slot is null until recorderWindow fills it, so
// the messages of creation go straight to DefWindowProcW.
LRESULT CALLBACK recorderProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    if (auto* r = reinterpret_cast<Recorder*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
        r->seen.push_back({msg, wp, lp});
        // WM_HOTKEY (0x0312) lies below WM_USER (0x0400) and needs its own test. Other system
        // messages are recorded and still get their default handling, without which the window
        // would not keep its title, for one.
        if (msg >= WM_USER || msg == WM_HOTKEY) return kRecorderAnswer + static_cast<LRESULT>(wp);
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// The window stores only the recorder's address and writes to it even while being destroyed, so
// the recorder has to outlive the window.
corvalen::WindowHandle recorderWindow(Recorder& recorder, bool visible) {
    // A class name can be registered only once per module, while this function runs many times in
    // a process; the static initialiser does it on the first call.
    static const ATOM cls = [] {
        WNDCLASSEXW wc{sizeof wc};
        wc.lpfnWndProc = &recorderProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"HotkeyRecorder";
        return ::RegisterClassExW(&wc);
    }();
    (void)cls;
    corvalen::WindowHandle w(::CreateWindowExW(0, L"HotkeyRecorder", L"hotkeys", WS_OVERLAPPEDWINDOW, 20, 20, 200, 120,
                                               nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr));
    ::SetWindowLongPtrW(w.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&recorder));
    // Shown without taking the activation. Visibility matters to the test that omits the window,
    // and keyHeld's probes stay hidden so that they cannot be picked instead.
    if (visible) ::ShowWindow(w.get(), SW_SHOWNOACTIVATE);
    return w;
}

// Whether some program holds the key: the system refuses a second holder.
bool keyHeld(UINT virtualKey, UINT modifiers = 0) {
    // Declared before the probe so that it is destroyed after it.
    Recorder unused;
    corvalen::WindowHandle probe = recorderWindow(unused, false);
    // The system compares key and modifiers together: with Shift+F16 taken, plain F16 is still
    // free. A registration that succeeds here makes the probe itself the holder, so it must be
    // undone before returning.
    if (!::RegisterHotKey(probe.get(), 0xBFFF, modifiers, virtualKey)) return true;
    ::UnregisterHotKey(probe.get(), 0xBFFF);
    return false;
}

// A callback that counts its calls and keeps the values of the last one.
struct CallLog {
    int calls = 0;
    SeenMessage last{};
    // The lambda captures this log by address, so the log must stay in place for as long as its
    // key can still be delivered.
    corvalen::HotkeyCallback callback() {
        return [this](HWND, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
            ++calls;
            last = {msg, wp, lp};
            return 0;
        };
    }
};

// GoogleTest builds a new fixture for each test, so the registry starts empty and entries[0] is
// the first successful registration of that test.
class HotkeyRegistryTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so a broken test does not leave its keys to the next one.
    // For an entry whose key was already retired, UnregisterHotKey merely fails. The keys go
    // before the window, since each is released by its window and id.
    void TearDown() override {
        // The registry never gives its keys back; the next test needs them.
        for (const auto& e : registry.entries) ::UnregisterHotKey(e.window, e.hotkeyId);
        window.reset();
    }
    // The count is the log's total, not the calls added by this press: a log that already has one
    // call satisfies the default at once.
    bool pressUntilCalled(WORD key, const CallLog& log, int calls = 1) {
        input::pressKey(key);
        return waitUntil([&] { return log.calls >= calls; }, 5s);
    }

    HotkeyRegistry registry;  // outlives the window whose procedure points at it
    // Initialised before the window, which takes its address, and destroyed after it.
    Recorder recorder;
    corvalen::WindowHandle window = recorderWindow(recorder, true);
};

TEST_F(HotkeyRegistryTest, TwoRegistrationsTakeOverTheProcedureOnceAndCallTheirOwnCallbacks) {
    CallLog start, stop;
    ASSERT_EQ(窗口_热键注册(registry, window.get(), std::nullopt, VK_F13, start.callback(), "啊啊啊啊啊啊啊啊啊啊啊啊啊啊啊啊啊啊"), 1);
    const auto replaced = ::GetWindowLongPtrW(window.get(), GWLP_WNDPROC);
    ASSERT_EQ(窗口_热键注册(registry, window.get(), std::nullopt, VK_F14, stop.callback(), "暗暗"), 1);

    EXPECT_NE(replaced, reinterpret_cast<LONG_PTR>(&recorderProc));
    EXPECT_EQ(::GetWindowLongPtrW(window.get(), GWLP_WNDPROC), replaced);
    // Taken over once: a message the registry leaves alone reaches the
    // window's own procedure once, and that procedure's answer comes back.
    EXPECT_EQ(::SendMessageW(window.get(), WM_USER + 3, 5, 6), kRecorderAnswer + 5);
    EXPECT_EQ(std::count_if(recorder.seen.begin(), recorder.seen.end(),
                            [](const SeenMessage& m) { return m.message == WM_USER + 3; }),
              1);
    EXPECT_EQ(registry.subclass.window(), window.get());
    ASSERT_EQ(registry.entries.size(), 2u);
    for (const auto& e : registry.entries) {
        EXPECT_EQ(e.window, window.get());
        EXPECT_GE(e.hotkeyId, 0);
        EXPECT_LE(e.hotkeyId, 0xBFFF);
    }
    EXPECT_NE(registry.entries[0].hotkeyId, registry.entries[1].hotkeyId);
    EXPECT_EQ(registry.entries[1].identifier, "暗暗");

    ASSERT_TRUE(pressUntilCalled(VK_F13, start));
    EXPECT_EQ(start.last.message, static_cast<UINT>(WM_HOTKEY));
    EXPECT_EQ(start.last.wParam, static_cast<WPARAM>(registry.entries[0].hotkeyId));
    EXPECT_EQ(HIWORD(start.last.lParam), VK_F13);
    EXPECT_EQ(LOWORD(start.last.lParam), 0);  // modifiers omitted: none
    ASSERT_TRUE(pressUntilCalled(VK_F14, stop));
    EXPECT_EQ(start.calls, 1);
    for (const auto& s : recorder.seen) EXPECT_NE(s.message, static_cast<UINT>(WM_HOTKEY));
}

TEST_F(HotkeyRegistryTest, AnOmittedWindowIsTheProcessFirstVisibleWindow) {
    CallLog log;
    ASSERT_EQ(窗口_热键注册(registry, std::nullopt, std::nullopt, VK_F15, log.callback(), "x"), 1);
    ASSERT_EQ(registry.entries.size(), 1u);
    EXPECT_EQ(registry.entries[0].window, window.get());
    EXPECT_TRUE(pressUntilCalled(VK_F15, log));
}

TEST_F(HotkeyRegistryTest, ModifiersAreThoseGiven) {
    CallLog log;
    ASSERT_EQ(窗口_热键注册(registry, window.get(), MOD_SHIFT, VK_F16, log.callback(), "x"), 1);
    EXPECT_TRUE(keyHeld(VK_F16, MOD_SHIFT));
    EXPECT_FALSE(keyHeld(VK_F16));
    // Shift has to be down around the whole press, or the system sees plain F16, which nobody
    // holds.
    input::keyDown(VK_SHIFT);
    input::pressKey(VK_F16);
    input::keyUp(VK_SHIFT);
    EXPECT_TRUE(waitUntil([&] { return log.calls == 1; }, 5s));
    EXPECT_EQ(LOWORD(log.last.lParam), MOD_SHIFT);
}

TEST_F(HotkeyRegistryTest, ABlankIdentifierIsToldAndRegistersNothing) {
    const std::string fullWidthSpace = "\xA1\xA1";
    const std::string blanks[] = {"", "   ", fullWidthSpace + fullWidthSpace, " " + fullWidthSpace + " "};
    for (const std::string& identifier : blanks) {
        SCOPED_TRACE("identifier of " + std::to_string(identifier.size()) + " bytes");
        std::wstring shownText;
        // Started before the registration, because that call does not return until its message box
        // is answered.
        std::thread answerer([&] {
            HWND box = findMessageBox(::GetCurrentProcessId(), fromGbk("友情提醒"), 10s);
            if (!box) return;
            shownText = messageBoxText(box);
            pressDialogButton(box, IDOK);
        });
        CallLog log;
        const int result = 窗口_热键注册(registry, window.get(), std::nullopt, VK_F17, log.callback(), identifier);
        // Joined before shownText is read, as the other thread writes it.
        answerer.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(shownText, fromGbk("【窗口_热键注册】命令第5个参数【标识文本】不能为空文本"));
        EXPECT_TRUE(registry.entries.empty());
        EXPECT_FALSE(keyHeld(VK_F17));
        // The window still has its own procedure, so the refusal came before any subclassing.
        EXPECT_EQ(::GetWindowLongPtrW(window.get(), GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&recorderProc));
    }
}

TEST_F(HotkeyRegistryTest, RegisteringAnIdentifierAgainRetiresItsEarlierKeyAndKeepsBothEntries) {
    CallLog first, second;
    ASSERT_EQ(窗口_热键注册(registry, window.get(), std::nullopt, VK_F18, first.callback(), "X"), 1);
    ASSERT_EQ(窗口_热键注册(registry, window.get(), std::nullopt, VK_F19, second.callback(), "X"), 1);

    ASSERT_EQ(registry.entries.size(), 2u);
    EXPECT_EQ(registry.entries[0].identifier, "X");
    EXPECT_EQ(registry.entries[1].identifier, "X");
    EXPECT_FALSE(keyHeld(VK_F18));
    // Input is handled in order: once the second key's call is in, a call
    // for the first key would have come before it.
    input::pressKey(VK_F18);
    ASSERT_TRUE(pressUntilCalled(VK_F19, second));
    EXPECT_EQ(first.calls, 0);
}

TEST_F(HotkeyRegistryTest, IdentifiersDifferingByASpaceOrTheCaseOfALetterAreDifferent) {
    struct Case {
        const char* identifier;
        WORD key;
    } cases[] = {{"Key", VK_F20}, {" Key", VK_F21}, {"key", VK_F22}};
    CallLog logs[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(窗口_热键注册(registry, window.get(), std::nullopt, cases[i].key, logs[i].callback(), cases[i].identifier), 1);
    // Pressed only after all three are registered: had two identifiers counted as equal, the
    // earlier key would be retired by now and its wait would time out.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].identifier);
        EXPECT_TRUE(pressUntilCalled(cases[i].key, logs[i]));
    }
}

TEST_F(HotkeyRegistryTest, AKeyHeldElsewhereIsRefusedSilentlyAndTheEarlierKeyOfItsIdentifierStaysRetired) {
    Recorder otherRecorder;
    corvalen::WindowHandle other = recorderWindow(otherRecorder, false);
    ASSERT_TRUE(::RegisterHotKey(other.get(), 7, MOD_CONTROL, VK_F23));
    CallLog first, refused;
    ASSERT_EQ(窗口_热键注册(registry, window.get(), std::nullopt, VK_F24, first.callback(), "X"), 1);

    // A box would have held the call up until answered: its return shows none.
    EXPECT_EQ(窗口_热键注册(registry, window.get(), MOD_CONTROL, VK_F23, refused.callback(), "X"), 0);
    EXPECT_FALSE(findMessageBox(::GetCurrentProcessId(), fromGbk("友情提醒"), 0ms));
    EXPECT_EQ(registry.entries.size(), 1u);
    // The earlier key is given up before the new one is tried, and a refusal does not bring it
    // back.
    EXPECT_FALSE(keyHeld(VK_F24));
    ::UnregisterHotKey(other.get(), 7);
}

TEST_F(HotkeyRegistryTest, KeysThatAnotherProgramHoldsAreRefused) {
    Program program = startTestBuild();
    ASSERT_TRUE(program.running());
    ASSERT_TRUE(findWindow(program.id(), L"CorvalenV1.0", 30s));
    // The window may appear before its keys are registered, so finding it is not enough.
    ASSERT_TRUE(waitUntil([] { return keyHeld(VK_F10) && keyHeld(VK_F11); }, 10s));

    CallLog log;
    EXPECT_EQ(窗口_热键注册(registry, window.get(), std::nullopt, VK_F10, log.callback(), "啊啊"), 0);
    EXPECT_EQ(窗口_热键注册(registry, window.get(), std::nullopt, VK_F11, log.callback(), "暗暗"), 0);
    EXPECT_TRUE(registry.entries.empty());
    EXPECT_FALSE(findMessageBox(::GetCurrentProcessId(), fromGbk("友情提醒"), 0ms));
}

TEST_F(HotkeyRegistryTest, OtherMessagesAndUnknownHotkeysReachThePreviousProcedureUnchanged) {
    CallLog log;
    ASSERT_EQ(窗口_热键注册(registry, window.get(), std::nullopt, VK_F13, log.callback(), "x"), 1);
    // Only one key is registered, so the next id matches no entry.
    const WPARAM unknownId = static_cast<WPARAM>(registry.entries[0].hotkeyId) + 1;
    const struct {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } cases[] = {
        {WM_HOTKEY, unknownId, MAKELPARAM(MOD_ALT, 'Q')},
        {WM_USER + 7, 11, -22},
        {WM_APP + 1, ~WPARAM{0}, 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(::SendMessageW(window.get(), c.message, c.wParam, c.lParam),
                  kRecorderAnswer + static_cast<LRESULT>(c.wParam));
        EXPECT_TRUE(recorder.saw(c.message, c.wParam, c.lParam));
    }
    // Text reaches the window as it was sent, wide, not through a code page.
    const wchar_t title[] = L"\u70ed\u952e \u00e9";
    ::SetWindowTextW(window.get(), title);
    // Comparing the pointer is enough: a conversion through a code page would have delivered
    // another buffer.
    EXPECT_TRUE(recorder.saw(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title)));
    wchar_t read[32] = {};
    ::GetWindowTextW(window.get(), read, 32);
    EXPECT_STREQ(read, title);
    EXPECT_EQ(log.calls, 0);
}

// As when an update takes the main window and the program goes on in a new
// one, which registers the same keys again.
TEST_F(HotkeyRegistryTest, TheSubclassGoesWithItsWindowAndTheNextRegistrationTakesItsOwnWindow) {
    CallLog first, again;
    ASSERT_EQ(窗口_热键注册(registry, window.get(), std::nullopt, VK_F13, first.callback(), "x"), 1);
    ASSERT_TRUE(registry.subclass);
    window.reset();
    EXPECT_FALSE(registry.subclass);

    Recorder recorder2;
    corvalen::WindowHandle window2 = recorderWindow(recorder2, true);
    ASSERT_EQ(窗口_热键注册(registry, window2.get(), std::nullopt, VK_F13, again.callback(), "x"), 1);
    EXPECT_EQ(registry.subclass.window(), window2.get());
    ASSERT_TRUE(pressUntilCalled(VK_F13, again));
    EXPECT_EQ(first.calls, 0);
    for (const auto& s : recorder2.seen) EXPECT_NE(s.message, static_cast<UINT>(WM_HOTKEY));
    for (const auto& e : registry.entries) ::UnregisterHotKey(e.window, e.hotkeyId);
    window2.reset();
}

TEST_F(HotkeyRegistryTest, ARegistrationWithoutAWindowIsRefused) {
    CallLog log;
    // A null handle is a given value, unlike std::nullopt, which selects the first visible window.
    // RegisterHotKey would accept null and tie the key to the thread, hence the check that F13 is
    // still free.
    EXPECT_EQ(窗口_热键注册(registry, HWND{nullptr}, std::nullopt, VK_F13, log.callback(), "x"), 0);
    EXPECT_TRUE(registry.entries.empty());
    EXPECT_FALSE(keyHeld(VK_F13));
}

}  // namespace
