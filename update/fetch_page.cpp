#include "update/fetch_page.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "toolkit/page_request.h"
#include "toolkit/unique_handle.h"
#include "toolkit/wide_text.h"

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

// What WinINet's threads hand back for one request. The request is run
// asynchronously so that the wait for it can end on our time limit; WinINet
// may still complete an abandoned operation into this record later, so the
// record belongs to the request handle and goes when WinINet reports that
// handle closing, never earlier.
struct Exchange {
    KernelHandle completed{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    // WinINet reports connecting only when it opens a new connection, not
    // when it takes one from its pool; a new one that then fails counts as new.
    std::atomic<bool> connected{false};
    INTERNET_ASYNC_RESULT result{};
    DWORD available = 0;
    DWORD received = 0;
    char buffer[8192];
};

void CALLBACK onInternetStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) noexcept {
    auto* exchange = reinterpret_cast<Exchange*>(context);
    if (!exchange) return;
    if (status == INTERNET_STATUS_CONNECTING_TO_SERVER) {
        exchange->connected = true;
    } else if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
        exchange->result = *static_cast<const INTERNET_ASYNC_RESULT*>(info);
        ::SetEvent(exchange->completed.get());
    } else if (status == INTERNET_STATUS_HANDLE_CLOSING) {
        std::unique_ptr<Exchange> last(exchange);
    }
}

class Request {
public:
    Request(HINTERNET handle, Exchange& exchange, Clock::time_point deadline)
        : handle_(handle), x_(exchange), deadline_(deadline) {}

    bool send() {
        ::ResetEvent(x_.completed.get());
        return ::HttpSendRequestW(handle_, nullptr, 0, nullptr, 0) || completedInTime();
    }
    bool wentOverNewConnection() const { return x_.connected; }

    // Whatever arrives before the end, an error or the time limit. Each read
    // takes only what is already there, so a slow body yields its bytes as
    // they come instead of one large read that waits to be filled.
    std::string readBody() {
        std::string body;
        while (body.size() < kMaxBody) {
            ::ResetEvent(x_.completed.get());
            if (!::InternetQueryDataAvailable(handle_, &x_.available, 0, 0)) {
                if (!completedInTime()) break;
                continue;  // asked again, it now answers from what has arrived
            }
            if (x_.available == 0) break;  // the end of the body
            DWORD want = static_cast<DWORD>(std::min<std::size_t>({x_.available, sizeof x_.buffer, kMaxBody - body.size()}));
            ::ResetEvent(x_.completed.get());
            x_.received = 0;
            if (!::InternetReadFile(handle_, x_.buffer, want, &x_.received) && !completedInTime()) break;
            if (x_.received == 0) break;
            body.append(x_.buffer, x_.received);
        }
        return body;
    }

private:
    // After a call that returned FALSE: true when it had gone pending and
    // then succeeded before the deadline.
    bool completedInTime() {
        if (::GetLastError() != ERROR_IO_PENDING) return false;
        auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now()).count();
        DWORD wait = left > 0 ? static_cast<DWORD>(left) : 0;
        return ::WaitForSingleObject(x_.completed.get(), wait) == WAIT_OBJECT_0 && x_.result.dwResult != 0;
    }

    HINTERNET handle_;
    Exchange& x_;
    Clock::time_point deadline_;
};

}  // namespace

namespace {
struct Attempt {
    std::optional<std::string> body;  // none: no reply came
    bool keptConnection = false;      // the request went over a connection WinINet had kept
};

Attempt fetchOnce(const PageAddress& target, Clock::time_point deadline) {
    auto exchange = std::make_unique<Exchange>();
    if (!exchange->completed) return {};
    const std::optional<PageRequest> opened =
        openPageRequest(target, {.stepLimitMs = kStepLimitMs,
                                 .httpVersion = L"HTTP/1.0",
                                 .sessionFlags = INTERNET_FLAG_ASYNC,
                                 .statusCallback = &onInternetStatus,
                                 .context = reinterpret_cast<DWORD_PTR>(exchange.get())});
    if (!opened) return {};
    // From here the request handle owns the exchange (see Exchange).
    Request fetch(opened->request.get(), *exchange.release(), deadline);
    if (!fetch.send()) return {std::nullopt, !fetch.wentOverNewConnection()};
    return {fetch.readBody(), false};
}
}  // namespace

std::string fetchPage(std::string_view address) {
    const auto deadline = Clock::now() + kFetchLimit;
    const std::optional<PageAddress> target = pageAddressOf(widen(address));
    if (!target) return {};
    // WinINet keeps a connection after a reply in HTTP/1.1 that does not say
    // "Connection: close", and hands it to the next request to that server in
    // this process, even when the server has since stopped reading it (legal:
    // our request asked for no keep-alive). Such a request gets no reply;
    // sent again, it goes over a new connection, since WinINet drops the one
    // that failed.
    Attempt first = fetchOnce(*target, deadline);
    if (first.body || !first.keptConnection) return first.body.value_or(std::string());
    Attempt again = fetchOnce(*target, std::max(deadline, Clock::now() + kFreshConnectionLimit));
    return again.body.value_or(std::string());
}

}  // namespace corvalen
