// The download engine's rules on arbitrary texts: addresses (the engine's and
// the connections' one rule), redirects, reply headers, free file names, and
// parts handed between connections.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "download/download_address_rule.h"
#include "download/download_parts_rule.h"
#include "download/download_reply_rule.h"
#include "download/free_name_rule.h"
#include "toolkit/web_address_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t half = text.find('\n');
    std::string_view first = text.substr(0, half);
    std::string_view second = half == std::string_view::npos ? std::string_view() : text.substr(half + 1);

    if (auto address = corvalen::readDownloadAddress(first)) corvalen::requestTarget(address->path);
    if (auto web = corvalen::readWebAddress(first)) {
        // What a connection is handed always names a host, a port and a path.
        if (web->host.empty() || web->port == 0 || web->path.empty() || web->path.front() != '/') __builtin_trap();
    }
    if (corvalen::fetchableDownloadAddress(first) && !corvalen::readDownloadAddress(first)) __builtin_trap();
    corvalen::defaultReferer(first);
    if (auto target = corvalen::redirectTarget(first, second)) {
        // A redirect leads only where the page's own address could.
        if (!corvalen::fetchableDownloadAddress(*target)) __builtin_trap();
    }
    if (auto range = corvalen::readContentRange(second)) {
        if (range->first > range->last || range->last >= range->total) __builtin_trap();
    }
    corvalen::readContentLength(first);
    // A reply read against a range taken from the input: a body it accepts
    // lies inside the file, and a 206's body starts where it was asked to.
    const corvalen::AskedRange asked{static_cast<std::int64_t>(size % 7) * 1000,
                                     size % 3 ? std::optional<std::int64_t>(size * 100) : std::nullopt};
    const int status = size % 2 ? 206 : 200;
    const corvalen::ReplyReading reply = corvalen::readReply(status, first, second, asked);
    if (reply.verdict == corvalen::ReplyVerdict::Body) {
        if (reply.total < 0 || (reply.ranged && reply.start != asked.first)) __builtin_trap();
        if (reply.ranged && reply.start >= reply.total) __builtin_trap();
    }

    int tries = 0;
    corvalen::freeLocalPath(first, [&](const std::string&) { return ++tries < static_cast<int>(size % 120); });
    if (tries > 99) __builtin_trap();

    // Parts: each byte of the second text is one step of one of three connections.
    corvalen::PartTable parts;
    std::int64_t length = static_cast<std::int64_t>(size) * 40000;
    int running = parts.plan(length, 3);
    std::int64_t written = 0;
    for (unsigned char step : second) {
        int connection = step % running + 1;
        std::int64_t at = 0;
        if (step & 0x80) parts.release(connection);
        else if (step & 0x40) parts.handOn(connection);
        else written += parts.reserve(connection, (step & 0x3F) * 5000 + 1, at);
    }
    std::int64_t left = 0;
    for (const auto& p : parts.parts()) left += p.remaining();
    // Every byte is either written once or still owed.
    if (written + left != length) __builtin_trap();
    return 0;
}
