#pragma once
// What an HTTP reply says about the bytes it carries: the length in
// Content-Length, the run and total length in Content-Range, and whether the
// reply is the one that was asked for.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvalen {

// A decimal length ("1234", blanks around allowed); nothing for anything else.
std::optional<std::int64_t> readContentLength(std::string_view text);

struct ContentRange {
    std::int64_t first = 0;   // position of the first byte carried
    std::int64_t last = 0;    // position of the last byte carried
    std::int64_t total = 0;   // length of the whole file
};
// "bytes 0-99/1000"; nothing when the total is "*" or the text is no range.
std::optional<ContentRange> readContentRange(std::string_view text);

// The run a request's Range asks for: "bytes=first-last", or "bytes=first-"
// for everything from `first` to the end of the file.
struct AskedRange {
    std::int64_t first = 0;
    std::optional<std::int64_t> last;
};

enum class ReplyVerdict {
    Body,        // the body carries the file's bytes from `start` on
    Redirect,    // 301 or 302: its Location is the next address
    Refused,     // any status but 200, 206, 301 and 302
    NoLength,    // the reply states no usable length of the file
    WrongRange,  // a 206 whose run is not the one asked for, or whose length disagrees with its run
};

struct ReplyReading {
    ReplyVerdict verdict = ReplyVerdict::Refused;
    std::int64_t start = 0;   // file position of the body's first byte
    std::int64_t total = -1;  // length of the whole file
    bool ranged = false;      // a 206: the server honours Range
};

// Reads a reply's status and its Content-Length and Content-Range headers
// (nothing when absent) against the range that was asked for. A 200 carries
// the whole file whatever was asked; a 206 must carry exactly the run asked
// for, since a server that answers something else would be asked again and
// again for bytes it never sends.
ReplyReading readReply(int status, std::optional<std::string_view> contentLength,
                       std::optional<std::string_view> contentRange, const AskedRange& asked);

}  // namespace corvalen
