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
// It ended within the time for the proof: its exit code follows.
inline constexpr std::string_view kStartNotProvedTrace = ", not started: exit code ";
// Ends the line of a page whose version is not newer than the running program.
inline constexpr std::string_view kNotNewerTrace = ", not newer than ours";
// Ends the line of a page whose version is there but no version at all.
inline constexpr std::string_view kUnreadableVersionTrace = " is no version: nothing is offered";
// The build pins no signer key, so it takes no update and reads no page.
inline constexpr std::string_view kUpdatesOffTrace = "updates are off: no signer key is pinned";
// The downloaded program is the running version: nothing to install.
inline constexpr std::string_view kUpToDateTrace = "the download is the running version: up to date";
// The update window's download settings: "<address>] [<program name>]" follows.
inline constexpr std::string_view kReadDownloadSettingsTrace = "readDownloadSettings [";
// Ends that line when the window's own read of the page brought nothing and
// the start-up's read serves.
inline constexpr std::string_view kFromStartupReadTrace = " from the start-up read";
// Ends the line of a download that was never started.
inline constexpr std::string_view kNoTaskTrace = "] no task";
}
