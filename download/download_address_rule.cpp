#include "download/download_address_rule.h"

#include <array>

#include "toolkit/gbk_text_rule.h"
#include "toolkit/web_address_rule.h"

namespace corvalen {

namespace {

struct SchemeName {
    std::string_view name;
    DownloadScheme scheme;
    std::uint16_t defaultPort;
};

constexpr std::array<SchemeName, 5> kSchemes{{
    {"http", DownloadScheme::Http, 80},
    {"https", DownloadScheme::Https, 443},
    {"ftp", DownloadScheme::Ftp, 21},
    {"mms", DownloadScheme::Mms, 1755},
    {"rtsp", DownloadScheme::Rtsp, 554},
}};

// "65535" and below; anything else (empty, letters, too large) is no port.
std::uint16_t readPort(std::string_view text) {
    // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
    // A text of "0" gives the same 0 as an unreadable one.
    if (text.empty() || text.size() > 5) return 0;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

}  // namespace

std::optional<DownloadAddress> readDownloadAddress(std::string_view url) {
    std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    const SchemeName* known = nullptr;
    for (const auto& s : kSchemes)
        if (gbk::equalIgnoreAsciiCase(url.substr(0, colon), s.name)) known = &s;
    if (!known) return std::nullopt;

    std::string_view rest = url.substr(colon + 3);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;

    DownloadAddress address;
    address.scheme = known->scheme;
    std::string_view hostPort = rest.substr(0, slash);
    // The port's colon is the last one, after an IPv6 host's closing bracket.
    std::size_t portColon = hostPort.rfind(':');
    std::size_t bracket = hostPort.rfind(']');
    // In "[::1]:8080" the last colon (5) lies behind the bracket (4), so the port is 8080. In
    // "[::1]" it lies inside (2), so the whole text is the host and the scheme's port serves.
    if (portColon != std::string_view::npos && (bracket == std::string_view::npos || portColon > bracket)) {
        address.host = hostPort.substr(0, portColon);
        address.port = readPort(hostPort.substr(portColon + 1));
    } else {
        address.host = hostPort;
        address.port = known->defaultPort;
    }
    std::string_view path = rest.substr(slash);
    path = path.substr(0, path.find('#'));
    address.path = path;
    return address;
}

bool fetchableDownloadAddress(std::string_view url) { return readDownloadAddress(url) && readWebAddress(url); }

std::string requestTarget(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // A plain char may be negative for GBK bytes, which would break the comparisons and the
        // index into kHex. Byte 0xC4 goes out as "%C4"; a "%" already in the path stays as it is.
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string_view defaultReferer(std::string_view url) {
    std::size_t last = url.rfind('/');
    return last == std::string_view::npos ? url : url.substr(0, last);
}

std::optional<std::string> redirectTarget(std::string_view current, std::string_view location) {
    while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) location.remove_prefix(1);
    while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) location.remove_suffix(1);
    if (location.empty()) return std::nullopt;

    std::string target;
    std::size_t schemeEnd = current.find("://");
    if (location.find("://") != std::string_view::npos) {
        target = location;
    } else if (schemeEnd == std::string_view::npos) {
        return std::nullopt;
    } else if (location.substr(0, 2) == "//") {
        target = std::string(current.substr(0, schemeEnd + 1)) + std::string(location);
    } else {
        std::size_t pathStart = current.find('/', schemeEnd + 3);
        if (pathStart == std::string_view::npos) return std::nullopt;
        if (location.front() == '/') {
            target = std::string(current.substr(0, pathStart)) + std::string(location);
        } else {
            // Relative to the current path's folder; the query does not count.
            std::string_view path = current.substr(pathStart);
            path = path.substr(0, path.find_first_of("?#"));
            target = std::string(current.substr(0, pathStart)) +
                     std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
        }
    }
    // A Location of "http://host" (no path) means the host's root.
    std::size_t hostStart = target.find("://");
    if (hostStart != std::string::npos && target.find('/', hostStart + 3) == std::string::npos) target += '/';
    // The one rule for what our connections fetch: a redirect leads nowhere
    // that the address on the page itself could not name.
    if (!fetchableDownloadAddress(target)) return std::nullopt;
    return target;
}

}  // namespace corvalen
