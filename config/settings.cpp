#include "config/settings.h"

#include <cstddef>
#include <cstdlib>
#include <string>

namespace corvalen::settings {
namespace {
// The test build takes its loopback addresses from the environment when the
// test that starts it gives them there, so that each test serves them on
// ports it found free; the release build never looks.
std::string_view address([[maybe_unused]] const char* name, std::string_view builtIn,
                         [[maybe_unused]] std::string& given) {
#if CORVALEN_TEST_BUILD
    if (const char* text = std::getenv(name); text && *text) return given = text;
#endif
    return builtIn;
}
// A number of seconds the test build takes from its environment, so that a
// test can shorten a limit; anything but a positive number leaves it.
std::int64_t seconds([[maybe_unused]] const char* name, std::int64_t builtIn) {
#if CORVALEN_TEST_BUILD
    if (const char* text = std::getenv(name); text && *text) {
        char* end = nullptr;
        const long long given = std::strtoll(text, &end, 10);
        if (*end == '\0' && given > 0) return given;
    }
#endif
    return builtIn;
}
// Defined before the views below (one file: built in this order).
std::string givenHome, givenUpdate, givenMicroblog, givenSignerKeys;
// The built-in keys stand in the program's file behind this mark, once, so
// that the publish (and anyone) can read back what a signed program pins
// ("./dev.sh publish pins FILE") instead of trusting what it was given.
constexpr char kPinnedKeysRecord[] = "CorvalenPinnedSignerKeys=" CORVALEN_UPDATE_SIGNER_KEYS;
constexpr std::size_t kPinnedKeysMark = sizeof "CorvalenPinnedSignerKeys=" - 1;
}  // namespace

const std::string_view homePageAddress =
    address("CORVALEN_HOME_PAGE_ADDRESS", CORVALEN_HOME_PAGE_ADDRESS, givenHome);
const std::string_view updatePageAddress =
    address("CORVALEN_UPDATE_PAGE_ADDRESS", CORVALEN_UPDATE_PAGE_ADDRESS, givenUpdate);
const std::string_view microblogAddress =
    address("CORVALEN_MICROBLOG_ADDRESS", CORVALEN_MICROBLOG_ADDRESS, givenMicroblog);
const std::string_view supportGroupNumber = CORVALEN_SUPPORT_GROUP_NUMBER;
const std::string_view updateSignerName = CORVALEN_UPDATE_SIGNER_NAME;
// The test build's keys come with the certificates its tests make at run time.
const std::string_view updateSignerKeys =
    address("CORVALEN_UPDATE_SIGNER_KEYS", std::string_view(kPinnedKeysRecord).substr(kPinnedKeysMark), givenSignerKeys);
const std::int64_t updateMaxBytes = CORVALEN_UPDATE_MAX_BYTES;
const std::int64_t updateStallSeconds = seconds("CORVALEN_UPDATE_STALL_SECONDS", CORVALEN_UPDATE_STALL_SECONDS);
const std::int64_t updateTimeLimitSeconds = seconds("CORVALEN_UPDATE_TIME_LIMIT_SECONDS", CORVALEN_UPDATE_TIME_LIMIT_SECONDS);

bool refuseProgramStarts() noexcept {
#if CORVALEN_TEST_BUILD
    const char* text = std::getenv("CORVALEN_REFUSE_PROGRAM_STARTS");
    return text && *text;
#else
    return false;
#endif
}

bool clicksOnOwnWindows() noexcept {
#if CORVALEN_TEST_BUILD
    const char* text = std::getenv("CORVALEN_CLICK_OWN_WINDOWS");
    return text && *text;
#else
    return false;
#endif
}

unsigned installStepPauseMs() noexcept {
#if CORVALEN_TEST_BUILD
    const char* text = std::getenv("CORVALEN_INSTALL_STEP_PAUSE_MS");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const unsigned long given = std::strtoul(text, &end, 10);
    return *end == '\0' && given <= 60000 ? static_cast<unsigned>(given) : 0;
#else
    return 0;
#endif
}

bool installStepFails([[maybe_unused]] std::string_view step) noexcept {
#if CORVALEN_TEST_BUILD
    const char* text = std::getenv("CORVALEN_FAIL_INSTALL_STEP");
    return text && step == text;
#else
    return false;
#endif
}

std::chrono::milliseconds installStepPause([[maybe_unused]] std::string_view step) noexcept {
#if CORVALEN_TEST_BUILD
    const char* text = std::getenv("CORVALEN_PAUSE_INSTALL_STEP");
    if (!text || step != text) return std::chrono::milliseconds(0);
    const char* seconds = std::getenv("CORVALEN_PAUSE_INSTALL_SECONDS");
    if (!seconds || !*seconds) return std::chrono::seconds(5);
    char* end = nullptr;
    const unsigned long given = std::strtoul(seconds, &end, 10);
    return std::chrono::seconds(*end == '\0' && given > 0 && given <= 120 ? given : 5);
#endif
    return std::chrono::milliseconds(0);
}

bool takesScaleChangesFromTests() noexcept { return CORVALEN_TEST_BUILD != 0; }
std::chrono::milliseconds pageReadHold([[maybe_unused]] std::string_view read) noexcept {
#if CORVALEN_TEST_BUILD
    const char* text = std::getenv("CORVALEN_HOLD_PAGE_READ");
    if (!text || read != text) return std::chrono::milliseconds(0);
    const char* seconds = std::getenv("CORVALEN_HOLD_PAGE_READ_SECONDS");
    if (!seconds || !*seconds) return std::chrono::seconds(30);
    char* end = nullptr;
    const unsigned long given = std::strtoul(seconds, &end, 10);
    return std::chrono::seconds(*end == '\0' && given > 0 && given <= 120 ? given : 30);
#endif
    return std::chrono::milliseconds(0);
}

std::string_view homePageHost() {
    std::string_view host = homePageAddress;
    if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
    return host.substr(0, host.find('/'));
}
}  // namespace corvalen::settings
