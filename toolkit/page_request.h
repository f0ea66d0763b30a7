#pragma once
// One GET of a page through WinINet, as the hidden browser boxes and the
// update page both ask for it: a direct connection (no proxy), the same user
// agent, always from the server with nothing cached and no cookie kept, and
// the caller's limit for each step set on every handle. The reply is read by
// toolkit/page_reader.h, which opens its request here.
#include <windows.h>
#include <wininet.h>

#include <optional>
#include <string>
#include <string_view>

#include "toolkit/internet_handle.h"

namespace corvalen {

// An http or https address as WinINet takes it apart.
struct PageAddress {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query; "/" for none
    bool secure = false;
};
// Nothing for an address that toolkit/web_address_rule.h refuses. GBK.
std::optional<PageAddress> pageAddressOf(std::string_view address);

struct PageRequestOptions {
    DWORD stepLimitMs = 0;                  // connect, send and receive, each
    const wchar_t* httpVersion = nullptr;   // nothing: WinINet's own (HTTP/1.1)
    DWORD sessionFlags = 0;                 // INTERNET_FLAG_ASYNC for a request run asynchronously
    INTERNET_STATUS_CALLBACK statusCallback = nullptr;  // set on the session, before it connects
    DWORD_PTR context = 0;                  // the request's, handed to the status callback
};

// Destroyed in the reverse order: the request, its connection, the session.
struct PageRequest {
    InternetHandle session;
    InternetHandle connection;
    InternetHandle request;
};
// Opens the request without sending it; nothing when a step fails (the
// request then never took the context).
std::optional<PageRequest> openPageRequest(const PageAddress& address, const PageRequestOptions& options);

}  // namespace corvalen
