// The install's two questions about processes: did the new program start,
// and may the process that a leftover file names still be running.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "update/process_owner_rule.h"
#include "update/start_proof_rule.h"

namespace corvalen {
namespace {

TEST(StartProof, AnEndWithinTheTimeDecidesOtherwiseIdleOrStillRunningCounts) {
    struct Case {
        IdleWait idle;
        std::optional<std::uint32_t> exitCode;
        StartProof expected;
    };
    const Case cases[] = {
        {IdleWait::Idle, std::nullopt, StartProof::Started},      // reached its message loop
        {IdleWait::TimedOut, std::nullopt, StartProof::Started},  // still running when the time was over
        {IdleWait::NotAvailable, std::nullopt, StartProof::WaitForEnd},
        {IdleWait::Idle, 0u, StartProof::Started},  // ended by itself, successfully
        {IdleWait::NotAvailable, 0u, StartProof::Started},
        // Wine ends the idle wait when the process ends: the code tells.
        {IdleWait::Idle, 3u, StartProof::Failed},
        {IdleWait::Idle, 0xC0000135u, StartProof::Failed},  // an entry point or a library missing
        {IdleWait::TimedOut, 1u, StartProof::Failed},
        {IdleWait::NotAvailable, 259u, StartProof::Failed},  // STILL_ACTIVE given as a real code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.idle));
        SCOPED_TRACE(c.exitCode ? static_cast<long long>(*c.exitCode) : -1LL);
        EXPECT_EQ(proofOf(c.idle, c.exitCode), c.expected);
    }
}

TEST(ProcessOwner, OnlyAProcessSurelyGoneLetsItsFilesBeRemoved) {
    struct Case {
        const char* what;
        ProcessLookup lookup;
        bool mayRun;
    };
    const Case cases[] = {
        {"opened, running", {true, 0, false}, true},
        {"opened, ended", {true, 0, true}, false},
        {"no process of that id", {false, kErrorInvalidParameter, false}, false},
        {"another user's: access denied", {false, kErrorAccessDenied, false}, true},
        {"no memory for a handle", {false, 8, false}, true},
        {"any other failure", {false, 31, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(processMayRun(c.lookup), c.mayRun);
    }
}

}  // namespace
}  // namespace corvalen
