#pragma once
// Settings fixed when the program is built (see cmake/Settings.cmake); the
// test build takes the three addresses from CORVALEN_HOME_PAGE_ADDRESS,
// CORVALEN_UPDATE_PAGE_ADDRESS and CORVALEN_MICROBLOG_ADDRESS when they are set.
#include <cstdint>
#include <string_view>

namespace corvalen::settings {
extern const std::string_view homePageAddress;    // scheme and host
extern const std::string_view updatePageAddress;
extern const std::string_view microblogAddress;
extern const std::string_view supportGroupNumber;
extern const std::string_view updateSignerName;
// Largest update file; a download announcing more fails before any file is made.
extern const std::int64_t updateMaxBytes;
// The host part of homePageAddress, as captions show it.
std::string_view homePageHost();
}  // namespace corvalen::settings
