#pragma once
// Which addresses the download engine takes, and how it reads them: a scheme
// it knows (letters in any case) with "://", a host of at least one character
// that may carry ":port", and a "/" after the host. Texts are GBK bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen {

enum class DownloadScheme { Http, Https, Ftp, Mms, Rtsp };

struct DownloadAddress {
    DownloadScheme scheme = DownloadScheme::Http;
    std::string host;         // without the port; an IPv6 host keeps its brackets
    std::uint16_t port = 0;   // the scheme's default when none is given; 0 when the given one is no port number
    std::string path;         // from the "/" after the host on, query included, fragment left off
};

// The address read, or nothing when addTask has to refuse it.
std::optional<DownloadAddress> readDownloadAddress(std::string_view url);

// An address that addTask takes and a connection then fetches
// (toolkit/web_address_rule.h): what a download address handed to the
// program's copies must be.
bool fetchableDownloadAddress(std::string_view url);

// The path as it goes on the request line: bytes that are not printable ASCII
// (GBK file names, spaces) are percent-escaped byte by byte, so the server sees
// the GBK bytes and no layer below re-encodes them.
std::string requestTarget(std::string_view path);

// The Referer a request carries when the task gives none: the address up to
// its last "/".
std::string_view defaultReferer(std::string_view url);

// Where a 301/302 with this Location leads from `current`: an absolute
// address, "//host/path", "/path" or a path relative to the current one.
// Nothing when the result is no address that addTask would take from the
// page and a connection fetch (fetchableDownloadAddress).
std::optional<std::string> redirectTarget(std::string_view current, std::string_view location);

}  // namespace corvalen
