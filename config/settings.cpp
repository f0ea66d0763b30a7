#include "config/settings.h"

namespace corvalen::settings {
const std::string_view homePageAddress = CORVALEN_HOME_PAGE_ADDRESS;
const std::string_view updatePageAddress = CORVALEN_UPDATE_PAGE_ADDRESS;
const std::string_view microblogAddress = CORVALEN_MICROBLOG_ADDRESS;
const std::string_view supportGroupNumber = CORVALEN_SUPPORT_GROUP_NUMBER;
const std::string_view updateSignerName = CORVALEN_UPDATE_SIGNER_NAME;
const std::int64_t updateMaxBytes = CORVALEN_UPDATE_MAX_BYTES;

std::string_view homePageHost() {
    std::string_view host = homePageAddress;
    if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
    return host.substr(0, host.find('/'));
}
}  // namespace corvalen::settings
