#include "toolkit/page_reader.h"

#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "toolkit/unique_handle.h"

namespace corvalen {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What WinINet hands back for one request. A request with a deadline is run
// asynchronously so that the wait for it can end there; WinINet may still
// complete an abandoned operation into this record later, so the record
// belongs to the request handle and goes when WinINet reports that handle
// closing, never earlier. WinINet reports a blocking request's steps too, on
// the calling thread, so both kinds hand their record over alike.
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
    Request(HINTERNET handle, Exchange& exchange, const PageReadLimits& limits)
        : handle_(handle), x_(exchange), limits_(limits) {}

    bool send() {
        ::ResetEvent(x_.completed.get());
        return ::HttpSendRequestW(handle_, nullptr, 0, nullptr, 0) || completedInTime();
    }
    bool wentOverNewConnection() const { return x_.connected; }
    bool wanted() const { return !limits_.wanted || *limits_.wanted; }

    // Whatever arrives before the end, an error or the time limit. Each read
    // takes only what is already there, so a slow body yields its bytes as
    // they come instead of one large read that waits to be filled.
    std::string readBody() {
        std::string body;
        while (body.size() < limits_.maxBody && wanted()) {
            ::ResetEvent(x_.completed.get());
            if (!::InternetQueryDataAvailable(handle_, &x_.available, 0, 0)) {
                if (!completedInTime()) break;
                continue;  // asked again, it now answers from what has arrived
            }
            if (x_.available == 0) break;  // the end of the body
            DWORD want = static_cast<DWORD>(
                std::min<std::size_t>({x_.available, sizeof x_.buffer, limits_.maxBody - body.size()}));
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
        if (!limits_.deadline || ::GetLastError() != ERROR_IO_PENDING) return false;
        auto left = std::chrono::duration_cast<milliseconds>(*limits_.deadline - Clock::now()).count();
        DWORD wait = left > 0 ? static_cast<DWORD>(left) : 0;
        return ::WaitForSingleObject(x_.completed.get(), wait) == WAIT_OBJECT_0 && x_.result.dwResult != 0;
    }

    HINTERNET handle_;
    Exchange& x_;
    const PageReadLimits& limits_;
};
}  // namespace

PageReply readPage(const PageAddress& address, const PageReadLimits& limits) {
    auto exchange = std::make_unique<Exchange>();
    if (!exchange->completed) return {};
    const std::optional<PageRequest> opened =
        openPageRequest(address, {.stepLimitMs = limits.stepLimitMs,
                                  .httpVersion = limits.httpVersion,
                                  .sessionFlags = limits.deadline ? DWORD{INTERNET_FLAG_ASYNC} : 0,
                                  .statusCallback = &onInternetStatus,
                                  .context = reinterpret_cast<DWORD_PTR>(exchange.get())});
    if (!opened) return {};
    // From here the request handle owns the exchange (see Exchange).
    Request request(opened->request.get(), *exchange.release(), limits);
    if (!request.wanted()) return {};
    if (!request.send()) return {std::nullopt, !request.wentOverNewConnection()};
    return {request.readBody(), false};
}

}  // namespace corvalen
