#include "toolkit/page_request.h"

#include "toolkit/system_library.h"
#include "toolkit/web_address_rule.h"
#include "toolkit/wide_text.h"

namespace corvalen {

namespace {
constexpr wchar_t kUserAgent[] = L"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

// Set on every handle: Wine's connection handle does not take the send and
// receive limits over from the session, and its request takes them from the
// connection. A limit set on the session alone never reaches a request that
// waits for an answer.
void setStepLimits(HINTERNET handle, DWORD limitMs) noexcept {
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT}) {
        DWORD ms = limitMs;
        ::InternetSetOptionW(handle, option, &ms, sizeof ms);
    }
}
}  // namespace

std::optional<PageAddress> pageAddressOf(std::string_view address) {
    const std::optional<WebAddress> web = readWebAddress(address);
    if (!web) return std::nullopt;
    return PageAddress{widen(web->host), web->port, widen(web->path), web->secure};
}

std::optional<PageRequest> openPageRequest(const PageAddress& address, const PageRequestOptions& options) {
    // Without WinINet no page is read: the read fails as on a network fault.
    if (!systemLibraryReady("wininet.dll")) return std::nullopt;
    PageRequest page;
    page.session.reset(
        ::InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, options.sessionFlags));
    if (!page.session) return std::nullopt;
    setStepLimits(page.session.get(), options.stepLimitMs);
    if (options.statusCallback &&
        ::InternetSetStatusCallbackW(page.session.get(), options.statusCallback) == INTERNET_INVALID_STATUS_CALLBACK)
        return std::nullopt;
    page.connection.reset(::InternetConnectW(page.session.get(), address.host.c_str(), address.port, nullptr, nullptr,
                                             INTERNET_SERVICE_HTTP, 0, 0));
    if (!page.connection) return std::nullopt;
    setStepLimits(page.connection.get(), options.stepLimitMs);
    const wchar_t* accept[] = {L"*/*", nullptr};
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                        INTERNET_FLAG_NO_UI | (address.secure ? INTERNET_FLAG_SECURE : 0);
    page.request.reset(::HttpOpenRequestW(page.connection.get(), L"GET", address.object.c_str(), options.httpVersion,
                                          nullptr, accept, flags, options.context));
    if (!page.request) return std::nullopt;
    setStepLimits(page.request.get(), options.stepLimitMs);
    return page;
}

}  // namespace corvalen
