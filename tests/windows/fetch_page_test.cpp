// The update page read against the connection habits of real servers. Each
// row reads the page twice in one process, as start-up and the update window
// do: WinINet keeps connections of the whole process in one pool, so the
// second read meets whatever the first one left there.
#include <gtest/gtest.h>

#include <string>

#include "testkit/servers.h"
#include "testkit/testkit.h"
#include "update/fetch_page.h"

namespace {

using namespace testkit;

class FetchPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new ScriptServer(); }
    static void TearDownTestSuite() { delete server_; }
    void SetUp() override { ASSERT_TRUE(server_->running()); }

    static std::string address(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
    }
    static int requestsFor(const std::string& path) {
        int n = 0;
        for (const auto& line : server_->requests()) n += line.rfind("GET " + path + " ", 0) == 0;
        return n;
    }

    static ScriptServer* server_;
};
ScriptServer* FetchPageTest::server_ = nullptr;

TEST_F(FetchPageTest, BothReadsGetThePageWhateverTheServerDoesWithTheConnection) {
    const struct {
        const char* path;
        const char* habit;
    } cases[] = {
        {"/http10.html", ""},
        {"/close.html", "habit=close"},
        {"/silent-close.html", "habit=http11-silent-close"},
        {"/late-close.html", "habit=http11-silent-close&linger=1"},
        {"/keepalive.html", "habit=keepalive"},
        {"/chunked.html", "habit=chunked"},
    };
    // Longer than one chunk of the chunked habit and than one read.
    std::string body = "<html><body>";
    for (int i = 0; body.size() < 10000; ++i) body += "<p>line " + std::to_string(i) + "</p>\r\n";
    body += "</body></html>";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.habit);
        ASSERT_TRUE(server_->setPage(c.path, body, c.habit));
        EXPECT_EQ(corvalen::fetchPage(address(c.path)), body) << "first read";
        EXPECT_EQ(corvalen::fetchPage(address(c.path)), body) << "second read";
        // Our own control requests share the process's pool of kept
        // connections, so they too may first meet one the server no longer reads.
        EXPECT_TRUE(waitUntil([&] { return requestsFor(c.path) == 2; }, 10s)) << requestsFor(c.path);
    }
}

// A server of its own: the pool of this process may still hold a connection
// that an earlier test's keep-alive server reads, and a request that goes out
// over it and is dropped there is rightly sent again.
TEST_F(FetchPageTest, ARequestDroppedOnANewConnectionIsNotSentAgain) {
    ScriptServer own;
    ASSERT_TRUE(own.running());
    ASSERT_TRUE(own.setPage("/once.html", "<p>once</p>", "habit=http11-silent-close&fail-after=1"));
    EXPECT_EQ(corvalen::fetchPage(own.address("/once.html")), "<p>once</p>");
    EXPECT_EQ(corvalen::fetchPage(own.address("/once.html")), "");
    int requests = 0;
    for (const auto& line : own.requests()) requests += line.rfind("GET /once.html ", 0) == 0;
    EXPECT_EQ(requests, 2);
}

}  // namespace
