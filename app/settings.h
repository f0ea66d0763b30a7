#pragma once
// Settings fixed when the program is built (see cmake/Settings.cmake); the
// test build takes the three addresses from CORVALEN_HOME_PAGE_ADDRESS,
// CORVALEN_UPDATE_PAGE_ADDRESS and CORVALEN_MICROBLOG_ADDRESS when they are set.
#include <string_view>

namespace corvalen::settings {
extern const std::string_view homePageAddress;    // scheme and host
extern const std::string_view updatePageAddress;
extern const std::string_view microblogAddress;
extern const std::string_view supportGroupNumber;
extern const std::string_view updateSignerName;
extern const std::string_view ftpPassword;
// The host part of homePageAddress, as captions show it.
std::string_view homePageHost();
}  // namespace corvalen::settings
