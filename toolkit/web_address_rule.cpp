#include "toolkit/web_address_rule.h"

#include "toolkit/gbk_text_rule.h"

namespace corvalen {

namespace {

// 1 to 65535 in decimal digits; anything else (empty, 0, letters, too large)
// names no port that a connection can reach.
std::optional<std::uint16_t> readPort(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A host name or address as a connection is handed it: user information
// ("user@host") and blanks or control bytes are no part of one.
bool plausibleHost(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '@' || c == '\\') return false;
    }
    return true;
}

}  // namespace

std::optional<WebAddress> readWebAddress(std::string_view url) {
    std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    WebAddress address;
    std::string_view scheme = url.substr(0, colon);
    if (gbk::equalIgnoreAsciiCase(scheme, "https")) {
        address.secure = true;
        address.port = 443;
    } else if (!gbk::equalIgnoreAsciiCase(scheme, "http")) {
        return std::nullopt;
    }

    std::string_view rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find('#'));
    std::size_t hostEnd = rest.find_first_of("/?");
    std::string_view hostPort = rest.substr(0, hostEnd);
    // The port's colon is the last one, after an IPv6 host's closing bracket.
    std::size_t portColon = hostPort.rfind(':');
    std::size_t bracket = hostPort.rfind(']');
    if (portColon != std::string_view::npos && (bracket == std::string_view::npos || portColon > bracket)) {
        std::optional<std::uint16_t> port = readPort(hostPort.substr(portColon + 1));
        if (!port) return std::nullopt;
        address.port = *port;
        hostPort = hostPort.substr(0, portColon);
    }
    if (!plausibleHost(hostPort)) return std::nullopt;
    address.host = hostPort;
    if (hostEnd != std::string_view::npos) {
        std::string_view path = rest.substr(hostEnd);
        address.path = path.front() == '/' ? std::string(path) : "/" + std::string(path);
    }
    return address;
}

}  // namespace corvalen
