#pragma once
// Test builds write what the tests cannot see from outside (the exit
// clean-up running) to the file named by CORVALEN_TRACE, each line after the
// milliseconds since the process began; release builds write nothing.
#include <string_view>

namespace corvalen {
void trace(std::string_view line) noexcept;

// The wording of the lines the tests look for, written from here by the
// program and searched for by the tests, so that the two cannot drift apart.

// The start-up's first line, the working folder after it: the tests read it
// to know that the program's own code runs, and where.
inline constexpr std::string_view kStartedInTrace = "started in ";
// The exit clean-up has begun.
inline constexpr std::string_view kExitCleanupTrace = "exitCleanup";
// The shell said no to a request for the tray icon: the request's name,
// ", error " and the error follow.
inline constexpr std::string_view kTrayRefusedTrace = "the shell refused the tray icon's ";
// The shell took the tray icon; or said no (after the refusal's line), and
// the program tries again later.
inline constexpr std::string_view kTrayAddedTrace = "the tray icon is added";
inline constexpr std::string_view kTrayNotAddedTrace = "the tray icon is not added";
// The shell broadcast "TaskbarCreated": the icon is added again.
inline constexpr std::string_view kShellStartedTrace = "the shell has started again: its icon is asked for";
// A hotkey of the clicker was registered (its name follows), or not (its
// name, ", error " and RegisterHotKey's error follow).
inline constexpr std::string_view kHotkeyRegisteredTrace = "the hotkey is registered: ";
inline constexpr std::string_view kHotkeyNotRegisteredTrace = "the hotkey is not registered: ";
// The tray icon's menu was asked for.
inline constexpr std::string_view kTrayMenuRequestedTrace = "trayMenuRequested";
// The test build's install job holds before a step, named after this.
inline constexpr std::string_view kInstallPausesTrace = "the install job pauses before ";
// The downloaded file was checked: its path, "] " and the verdict follow.
inline constexpr std::string_view kCheckUpdateFileTrace = "checkUpdateFile [";
// The checked program was started: "1" or, when Windows refused, "0" follows,
// then how its start went (kStartProvedTrace or kStartNotProvedTrace).
inline constexpr std::string_view kRunProgramTrace = "runProgram ";
// The started program proved its start: the milliseconds it took follow.
inline constexpr std::string_view kStartProvedTrace = ", started after ms ";
// It ended within the time for the proof, or was ended: its exit code ("none"
// when it was ended) follows.
inline constexpr std::string_view kStartNotProvedTrace = ", not started: exit code ";
// The milliseconds from its creation to its first visible window follow.
inline constexpr std::string_view kFirstWindowTrace = ", window after ms ";
// Ends the line of a start that showed no window in time and was ended.
inline constexpr std::string_view kNoWindowEndedTrace = ", no window: ended";
// The file under the running program's name is another file than the one it
// was started from.
inline constexpr std::string_view kNoLongerOursTrace = "the file under the program's name is no longer our own";
// A newer build of ours already under the page's name was started instead of
// a download: how its start went follows, as after kRunProgramTrace.
inline constexpr std::string_view kHandOverTrace = "handed over to the file under the page's name: ";
// The file under the page's name was no build to hand over to: why follows.
inline constexpr std::string_view kNothingToHandOverTrace = "nothing to hand over to: ";
// Ends the line of a page whose version is not newer than the running program.
inline constexpr std::string_view kNotNewerTrace = ", not newer than ours";
// Ends the line of a page whose version is there but no version at all.
inline constexpr std::string_view kUnreadableVersionTrace = " is no version: nothing is offered";
// The main window's set-up after its show is over: its controls, the
// clicker, the tray icon, and the start of the update check.
inline constexpr std::string_view kSetUpTrace = "the main window is set up";
// The start-up's update check has had its answer (or none within its bound)
// and has done what the page asked: a test that sees no box after it knows
// that none is coming.
inline constexpr std::string_view kStartupCheckOverTrace = "the start-up update check is over";
// What the page asks for waits until no box of ours is open.
inline constexpr std::string_view kUpdateWaitsForBoxTrace = "the update waits for the box that is open";
// The update question is held back: the main window is hidden in the tray
// (it comes when the user brings the window back).
inline constexpr std::string_view kQuestionWaitsForWindowTrace = "the update question waits for the main window";
// The user closed the window of an update they asked for: it is cancelled,
// and the main window comes back.
inline constexpr std::string_view kAskedUpdateClosedTrace = "the user closed the asked update's window: cancelled";
// The build pins no signer key, so it takes no update and reads no page.
inline constexpr std::string_view kUpdatesOffTrace = "updates are off: no signer key is pinned";
// The downloaded program is not newer than the running one, and the page
// named no version: nothing to install.
inline constexpr std::string_view kUpToDateTrace = "the download is not newer than the running version: up to date";
// The page forces the update without a signature of a pinned key over its
// values: it is asked instead.
inline constexpr std::string_view kUnsignedForcedTrace = "the page forces the update but the maker did not sign it: asked instead";
// The page forces the update and a pinned key signed it.
inline constexpr std::string_view kSignedForcedTrace = "the page forces the update, signed by the maker";
// The update window's download settings: "<address>] [<program name>]" follows.
inline constexpr std::string_view kReadDownloadSettingsTrace = "readDownloadSettings [";
// Ends that line when the window's own read of the page brought nothing and
// the start-up's read serves.
inline constexpr std::string_view kFromStartupReadTrace = " from the start-up read";
// A read of the update page begins, and its bound with it: "start" or
// "window" follows.
inline constexpr std::string_view kPageReadBoundTrace = "the update page's read is bounded from now: ";
// A read of the update page whose section was not handed over within
// kUpdatePageReadLimit: the program goes on without it.
inline constexpr std::string_view kPageReadNotInTimeTrace = "the update page's read was not handed over in time";
// The test build holds a read's result back (CORVALEN_HOLD_PAGE_READ): the
// milliseconds follow.
inline constexpr std::string_view kPageReadHeldTrace = "the update page's read holds its section back for ";
// Ends the line of a download that was never started.
inline constexpr std::string_view kNoTaskTrace = "] no task";
}
