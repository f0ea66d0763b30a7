#pragma once
#include <string>
#include <string_view>

namespace corvalen {

// The body of a GET of `address` through the system's HTTP client, whatever
// the response's status; empty when nothing could be fetched. Blocks the
// calling thread, but for a few seconds at most however the server behaves:
// a body that is cut off, by the server or by the time limit, gives the bytes
// received so far. Bodies beyond 1 MiB are cut there.
std::string fetchPage(std::string_view address);

}  // namespace corvalen
