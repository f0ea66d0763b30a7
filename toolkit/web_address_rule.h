#pragma once
// The addresses our connections fetch: the update page, the home page of the
// hidden browser boxes and the download's connections all take an address
// through this one rule, and the publish command refuses what it refuses.
// "http" or "https" (letters in any case), "://", a host of at least one
// character with no blank or "@" in it, an optional ":port" of 1 to 65535 in
// decimal digits, then the path from its "/" on (the host's root when there
// is none), query included, fragment left off. Texts are GBK bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen {

struct WebAddress {
    bool secure = false;      // https
    std::string host;         // without the port; an IPv6 host keeps its brackets
    std::uint16_t port = 80;  // the scheme's default when none is given
    std::string path = "/";   // "/" and on, query included
};

// The address read, or nothing when no connection of ours could fetch it.
std::optional<WebAddress> readWebAddress(std::string_view url);

}  // namespace corvalen
