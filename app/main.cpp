// Corvalen: drives the voice-chat client by synthetic clicks.
#include <windows.h>

#include <optional>

#include "app/main_window.h"
#include "app/process_state.h"
#include "automation/main_form.h"
#include "config/trace.h"
#include "toolkit/message_box.h"
#include "toolkit/ui_thread.h"
#include "toolkit/wide_text.h"
#include "update/update_policy.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    using namespace corvalen;
    trace("the program's own code begins");
    Toolkit toolkit;
    if (!toolkit.initialise()) {
        messageBox("程序初始化失败", mainWindowTitle, MB_OK | MB_ICONERROR);
        return 1;
    }
    {
        wchar_t folder[MAX_PATH] = {};
        ::GetCurrentDirectoryW(MAX_PATH, folder);
        trace(std::string(kStartedInTrace) + narrow(folder));
    }
    std::unique_ptr<ProcessState> state = initGlobals();
    toolkit.setExitRoutine([&state] { exitCleanup(*state); });

    // An update that ends with the program going on (nothing newer, or an
    // asked update that failed) has taken the first main window away with
    // it: the program goes on in a new one.
    std::optional<MainWindow> mainWindowAgain;
    state->update.showMainWindowAgain = [&toolkit, &state, &mainWindowAgain] {
        if (mainWindowAgain) return false;
        mainWindowAgain.emplace(toolkit, *state);
        return mainWindowAgain->load();
    };

    MainWindow mainWindow(toolkit, *state);
    trace("the main window is being made");
    if (!mainWindow.load()) {
        messageBox("无法创建主窗口", mainWindowTitle, MB_OK | MB_ICONERROR);
        // Through the exit clean-up, as every end: the page's reader may
        // still post to the toolkit, which must not be taken down under it.
        toolkit.endProgram(1);
    }
    // Ended through endProgram even when the last window closed: returning
    // would run destructors that wait for threads (the download engine's, an
    // install's) which the exit clean-up has only stopped or let go.
    toolkit.endProgram(toolkit.runMessageLoop());
}
