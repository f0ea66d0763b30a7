#include "update/fetch_page.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "toolkit/page_reader.h"

namespace corvalen {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The page is read before the main window is shown, so every way a host can
// stall (a name that takes long to resolve, a connection that is never
// accepted or answered, a body that comes a byte at a time) must end soon.
// WinINet's own limits cover single steps only, and not name resolution;
// the whole fetch has one limit of its own on top.
constexpr DWORD kStepLimitMs = 3000;
constexpr milliseconds kFetchLimit{4000};
// A request that went out over a kept connection and got no reply is sent
// once more over a new one, with at least this much time of its own.
constexpr milliseconds kFreshConnectionLimit{2000};
// No update page comes near this; a server that sends more is not one.
constexpr std::size_t kMaxBody = std::size_t{1} << 20;
}  // namespace

std::string fetchPage(std::string_view address) {
    const auto deadline = Clock::now() + kFetchLimit;
    const std::optional<PageAddress> target = pageAddressOf(address);
    if (!target) return {};
    // WinINet keeps a connection after a reply in HTTP/1.1 that does not say
    // "Connection: close", and hands it to the next request to that server in
    // this process, even when the server has since stopped reading it (legal:
    // our request asked for no keep-alive). Such a request gets no reply;
    // sent again, it goes over a new connection, since WinINet drops the one
    // that failed.
    PageReadLimits limits{
        .stepLimitMs = kStepLimitMs, .httpVersion = L"HTTP/1.0", .maxBody = kMaxBody, .deadline = deadline};
    PageReply first = readPage(*target, limits);
    if (first.body || !first.keptConnection) return first.body.value_or(std::string());
    limits.deadline = std::max(deadline, Clock::now() + kFreshConnectionLimit);
    return readPage(*target, limits).body.value_or(std::string());
}

}  // namespace corvalen
