#include "config/settings.h"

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
// Defined before the views below (one file: built in this order).
std::string givenHome, givenUpdate, givenMicroblog;
}  // namespace

const std::string_view homePageAddress =
    address("CORVALEN_HOME_PAGE_ADDRESS", CORVALEN_HOME_PAGE_ADDRESS, givenHome);
const std::string_view updatePageAddress =
    address("CORVALEN_UPDATE_PAGE_ADDRESS", CORVALEN_UPDATE_PAGE_ADDRESS, givenUpdate);
const std::string_view microblogAddress =
    address("CORVALEN_MICROBLOG_ADDRESS", CORVALEN_MICROBLOG_ADDRESS, givenMicroblog);
const std::string_view supportGroupNumber = CORVALEN_SUPPORT_GROUP_NUMBER;
const std::string_view updateSignerName = CORVALEN_UPDATE_SIGNER_NAME;
const std::int64_t updateMaxBytes = CORVALEN_UPDATE_MAX_BYTES;

std::string_view homePageHost() {
    std::string_view host = homePageAddress;
    if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
    return host.substr(0, host.find('/'));
}
}  // namespace corvalen::settings
