#pragma once
// One GET of a page (toolkit/page_request.h) sent and its reply read, for
// every caller that reads a page (the hidden browser boxes, the update page):
// the body whatever the response's status, up to the caller's size; a body
// that is cut off, by the server or by a limit, gives the bytes received so far.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "toolkit/page_request.h"

namespace corvalen {

struct PageReadLimits {
    DWORD stepLimitMs = 0;                 // connect, send and receive, each
    const wchar_t* httpVersion = nullptr;  // nothing: WinINet's own (HTTP/1.1)
    std::size_t maxBody = 0;               // the body is cut there
    // The whole read ends here, whatever the server does. Only a request run
    // asynchronously can be left on a time of our own, so a read with a
    // deadline runs so; one without blocks in each step up to the step limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Once false, nothing more is sent or read; none: read to the end.
    const std::atomic<bool>* wanted = nullptr;
};

struct PageReply {
    std::optional<std::string> body;  // none: no reply came
    bool keptConnection = false;      // the request without a reply went over a connection WinINet had kept
};

PageReply readPage(const PageAddress& address, const PageReadLimits& limits);

}  // namespace corvalen
