#pragma once
// Settings fixed when the program is built (see cmake/Settings.cmake); the
// test build takes the three addresses from CORVALEN_HOME_PAGE_ADDRESS,
// CORVALEN_UPDATE_PAGE_ADDRESS and CORVALEN_MICROBLOG_ADDRESS, its signer
// keys from CORVALEN_UPDATE_SIGNER_KEYS and its download limits from
// CORVALEN_UPDATE_STALL_SECONDS and CORVALEN_UPDATE_TIME_LIMIT_SECONDS, when
// they are set.
#include <chrono>
#include <cstdint>
#include <string_view>

namespace corvalen::settings {
extern const std::string_view homePageAddress;    // scheme and host
extern const std::string_view updatePageAddress;
extern const std::string_view microblogAddress;
extern const std::string_view supportGroupNumber;
extern const std::string_view updateSignerName;
// SHA-256 digests (hex) of the SubjectPublicKeyInfo of each certificate an
// update may be signed with, separated by ";"; empty: no update is taken.
extern const std::string_view updateSignerKeys;
// Largest update file; a download announcing more fails before any file is made.
extern const std::int64_t updateMaxBytes;
// The update window gives its download up when no new byte has come for
// this long, and when the whole download has taken this long.
extern const std::int64_t updateStallSeconds;
extern const std::int64_t updateTimeLimitSeconds;
// The test build only, when CORVALEN_REFUSE_PROGRAM_STARTS is set: the
// update's start of the new program fails as though Windows refused it.
bool refuseProgramStarts() noexcept;
// The test build only, when CORVALEN_CLICK_OWN_WINDOWS is set: the
// foreground clicker's clicks land on the program's own windows too (no
// OwnClickGuard); the benchmark compares its rate with and without the guard.
bool clicksOnOwnWindows() noexcept;
// The test build only, when CORVALEN_FAIL_INSTALL_STEP names `step`
// ("take-name", "move-back"): that step of the install fails as though
// Windows refused it, so that the tests see it undone.
bool installStepFails(std::string_view step) noexcept;
// The test build only, from CORVALEN_INSTALL_STEP_PAUSE_MS: how long the
// update's install waits before its check and before its start, so that the
// tests can read what the update window says at each; 0 otherwise.
unsigned installStepPauseMs() noexcept;
// The test build only, when CORVALEN_PAUSE_INSTALL_STEP names `step`
// ("check", "install"): how long the install job waits before it, so that
// the tests can end the program there (CORVALEN_PAUSE_INSTALL_SECONDS, 1 to
// 120; 5 when unset); zero otherwise.
std::chrono::milliseconds installStepPause(std::string_view step) noexcept;
// The test build only: the main window takes a change of scale from a test
// (app/test_scale_hook.h).
bool takesScaleChangesFromTests() noexcept;
// The test build only, when CORVALEN_HOLD_PAGE_READ names `read` ("start",
// "window"): how long that read of the update page holds its result back
// once it has it (CORVALEN_HOLD_PAGE_READ_SECONDS, 1 to 120; 30 when unset),
// so that the tests see the bound the program puts on the read from outside
// end it; zero otherwise.
std::chrono::milliseconds pageReadHold(std::string_view read) noexcept;
// The host part of homePageAddress, as captions show it.
std::string_view homePageHost();
}  // namespace corvalen::settings
