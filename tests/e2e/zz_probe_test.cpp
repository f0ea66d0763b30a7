/*
 * Repeats one update run thirty times against a single script server, printing each trace's
 * outcome, then totals lost pages beside page requests; only setting the page is asserted.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "testkit/servers.h"
#include "testkit/testkit.h"
#include "testkit/update_road_kit.h"
using namespace testkit;
TEST(Probe, PageReads) {
    ScriptServerRun server;
    ASSERT_TRUE(ScriptServer::setPage(server.port(), kUpdatePagePath, "<html>nothing</html>"));
    int lost = 0;
    for (int i = 0; i < 30; ++i) {
        ProgramFolder folder;
        UpdateRun run(folder, server.port());
        // Either text ends the wait; "none" below means neither appeared within 20 seconds.
        bool done = waitUntil([&] { return run.traced("read in") || run.traced("not handed"); }, 20s);
        std::string t = readFile(run.trace);
        auto at = t.find("read in");
        std::printf("%d: %s | %s\n", i, done ? "done" : "none", at == std::string::npos ? t.c_str() : t.substr(at).c_str());
        if (t.find("not handed") != std::string::npos) ++lost;
        run.program.terminate();
    }
    int gets = 0;
    // Searching from position 0 makes this a prefix test, so longer paths count too.
    for (auto& l : ScriptServer::requests(server.port())) if (l.rfind("GET " + kUpdatePagePath, 0) == 0) ++gets;
    std::printf("lost %d, page requests %d\n", lost, gets);
}
