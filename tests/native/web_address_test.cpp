// The one rule for an address our connections fetch (the update page, the
// home page, a download's connections), and the download address that users'
// copies can both add as a task and fetch.
#include <gtest/gtest.h>

#include "download/download_address_rule.h"
#include "toolkit/web_address_rule.h"

namespace corvalen {
namespace {

struct WebCase {
    const char* url;
    bool accepted;
    bool secure = false;
    const char* host = "";
    int port = 0;
    const char* path = "";
};

TEST(WebAddress, IsReadOrRefusedAsTheConnectionsNeed) {
    const WebCase cases[] = {
        {"", false},
        {"http://", false},
        {"http:///x", false},                    // no host
        {"http://:80/x", false},
        {"ftp://h/c.exe", false},                // a scheme no connection of ours speaks
        {"mms://h/x", false},
        {"file:///c/x", false},
        {"http:/h/x", false},
        {" http://h/x", false},
        {"http://h:0/x", false},                 // no port to connect to
        {"http://h:/x", false},
        {"http://h:65536/x", false},
        {"http://h:99999/x", false},
        {"http://h:8x/x", false},
        {"http://h:-1/x", false},
        {"http://user@h/x", false},              // user information is not a host
        {"http://h h/x", false},
        {"http://h\\x/y", false},
        {"http://h", true, false, "h", 80, "/"},  // the host's root
        {"http://h/", true, false, "h", 80, "/"},
        {"HTTPS://Host/a/b.html", true, true, "Host", 443, "/a/b.html"},
        {"http://h?x=1", true, false, "h", 80, "/?x=1"},
        {"http://h/x?y=1#top", true, false, "h", 80, "/x?y=1"},
        {"http://127.0.0.1:1/p", true, false, "127.0.0.1", 1, "/p"},
        {"https://h:65535/p", true, true, "h", 65535, "/p"},
        {"http://[::1]:81/f", true, false, "[::1]", 81, "/f"},
        {"http://[::1]/f", true, false, "[::1]", 80, "/f"},
        {"http://h/\xB8\xFC\xD0\xC2.exe", true, false, "h", 80, "/\xB8\xFC\xD0\xC2.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto address = readWebAddress(c.url);
        ASSERT_EQ(address.has_value(), c.accepted);
        if (!address) continue;
        EXPECT_EQ(address->secure, c.secure);
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->path, c.path);
    }
}

// addTask's contract takes more schemes and requires a path; a copy's
// download address must pass both that and a connection.
TEST(WebAddress, DownloadAddressIsFetchableOnlyWhenTheTaskAndAConnectionTakeIt) {
    const std::pair<const char*, bool> cases[] = {
        {"http://h/c.exe", true},
        {"https://h:8443/d/c.exe", true},
        {"ftp://h/c.exe", false},   // addTask takes it, no connection fetches it
        {"rtsp://h/c.exe", false},
        {"http://h:0/c.exe", false},
        {"http://h:99999/c.exe", false},
        {"http://h", false},        // a connection would fetch it, addTask refuses it
        {"http://h?c.exe", false},
    };
    for (const auto& [url, fetchable] : cases) EXPECT_EQ(fetchableDownloadAddress(url), fetchable) << url;
}

}  // namespace
}  // namespace corvalen
