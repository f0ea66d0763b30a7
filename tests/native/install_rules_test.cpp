// The install's questions about processes and leftovers: did the new
// program start, which files in the folder are an update's leftovers, and
// may the process that a leftover names still be running.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <optional>

#include "update/leftover_name_rule.h"
#include "update/process_owner_rule.h"
#include "update/start_proof_rule.h"

namespace corvalen {
namespace {

TEST(StartProof, AWindowStillRunningAfterItsWhileOrAnEndWithZeroProvesItNothingElse) {
    using std::chrono::milliseconds;
    using Shown = std::optional<milliseconds>;
    struct Case {
        const char* what;
        StartWatch watch;
        StartProof expected;
    };
    const Case cases[] = {
        {"just made", {milliseconds(0), Shown(), std::nullopt}, StartProof::KeepWatching},
        // Waiting for messages, or busy, shows the user nothing.
        {"no window yet", {milliseconds(14999), Shown(), std::nullopt}, StartProof::KeepWatching},
        {"no window in all the time", {kStartProofTime, Shown(), std::nullopt}, StartProof::EndIt},
        {"a window, not yet long", {milliseconds(3000), Shown(milliseconds(1500)), std::nullopt}, StartProof::KeepWatching},
        {"a window, running on after it", {milliseconds(3500), Shown(milliseconds(1500)), std::nullopt},
         StartProof::Started},
        {"a window at once, running on", {kWindowProofTime, Shown(milliseconds(0)), std::nullopt}, StartProof::Started},
        {"a window at the last moment that allows its while",
         {kStartProofTime, Shown(kStartProofTime - kWindowProofTime), std::nullopt}, StartProof::Started},
        {"a window too late for its while", {kStartProofTime, Shown(milliseconds(14000)), std::nullopt},
         StartProof::EndIt},
        // Its end decides, window or not.
        {"ended well at once", {milliseconds(100), Shown(), 0u}, StartProof::Started},
        {"ended well after a window", {milliseconds(2500), Shown(milliseconds(2000)), 0u}, StartProof::Started},
        {"window, then exit code 3", {milliseconds(2500), Shown(milliseconds(1500)), 3u}, StartProof::Failed},
        {"a library missing", {milliseconds(50), Shown(), 0xC0000135u}, StartProof::Failed},
        {"STILL_ACTIVE given as a real code", {milliseconds(50), Shown(), 259u}, StartProof::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(proofOf(c.watch), c.expected);
    }
}

TEST(LeftoverNames, OnlyTheNamesTheUpdateWritesAreTakenForItsLeftovers) {
    struct Case {
        const wchar_t* name;
        std::optional<std::uint32_t> staging, aside;  // the owner each rule reads
    };
    const Case cases[] = {
        {L"corvalen.exe.0badf00d.download", 0x0badf00du, std::nullopt},
        {L"setup.exe.0badf00d.download", 0x0badf00du, std::nullopt},  // any program name a page gave
        {L"Setup.EXE.00000010.download", 0x10u, std::nullopt},
        {L"新版本.exe.ffffffff.download", 0xffffffffu, std::nullopt},
        // A user's files that merely look alike.
        {L"notes.20240101.download", std::nullopt, std::nullopt},
        {L".exe.0badf00d.download", std::nullopt, std::nullopt},
        {L"setup.exe.0BADF00D.download", std::nullopt, std::nullopt},  // we write lower case
        {L"setup.exe.0badf00.download", std::nullopt, std::nullopt},
        {L"setup.exe0badf00d.download", std::nullopt, std::nullopt},
        {L"setup.exe.0badf00d.Download", std::nullopt, std::nullopt},
        {L"0badf00d.download", std::nullopt, std::nullopt},
        {L"corvalen.old-0badf00d0000000000000001.exe", std::nullopt, 0x0badf00du},
        {L"other.old-000004d20123456789abcdef.exe", std::nullopt, 0x4d2u},
        {L"corvalen.old-0badf00d000000000000001.exe", std::nullopt, std::nullopt},  // one digit short
        {L"corvalen.old-0badf00d00000000000000001.exe", std::nullopt, std::nullopt},  // one too many
        {L".old-0badf00d0000000000000001.exe", std::nullopt, std::nullopt},
        {L"corvalen.old-0badf00d000000000000000g.exe", std::nullopt, std::nullopt},
        {L"corvalen.old-0badf00d0000000000000001.exe.bak", std::nullopt, std::nullopt},
        {L"corvalen.old.exe", std::nullopt, std::nullopt},
        // The form that carries the owner's start time, and the try.
        {L"corvalen.old-0badf00d-01d9e1a2b3c4d5e6-0.exe", std::nullopt, 0x0badf00du},
        {L"Setup.old-00000020-0000000000000001-7.exe", std::nullopt, 0x20u},
        {L"corvalen.old-0badf00d-01d9e1a2b3c4d5e-0.exe", std::nullopt, std::nullopt},    // a start one short
        {L"corvalen.old-0badf00d-01d9e1a2b3c4d5e6-.exe", std::nullopt, std::nullopt},    // no try
        {L"corvalen.old-0badf00d_01d9e1a2b3c4d5e6-0.exe", std::nullopt, std::nullopt},
        {L"corvalen.old-0badf00d-01D9E1A2B3C4D5E6-0.exe", std::nullopt, std::nullopt},   // we write lower case
        {L".old-0badf00d-01d9e1a2b3c4d5e6-0.exe", std::nullopt, std::nullopt},
        {L"", std::nullopt, std::nullopt},
    };
    for (std::size_t row = 0; row < std::size(cases); ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_EQ(stagingFileOwner(c.name), c.staging);
        EXPECT_EQ(movedAsideOwner(c.name), c.aside);
    }
}

TEST(LeftoverNames, AMovedAsideNameTellsItsOwnersStartAndTheProgramsName) {
    struct Case {
        const wchar_t* name;
        std::optional<std::uint64_t> started;
        std::optional<std::wstring_view> stem;
    };
    const Case cases[] = {
        {L"corvalen.old-0badf00d-01d9e1a2b3c4d5e6-0.exe", 0x01d9e1a2b3c4d5e6u, L"corvalen"},
        {L"my.tool.old-00000020-ffffffffffffffff-f.exe", 0xffffffffffffffffu, L"my.tool"},
        // The earlier form names no start: its owner's number alone decides.
        {L"corvalen.old-0badf00d0000000000000001.exe", std::nullopt, L"corvalen"},
        {L"corvalen.old.exe", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring_view(c.name).size());
        EXPECT_EQ(movedAsideOwnerStart(c.name), c.started);
        EXPECT_EQ(movedAsideStem(c.name), c.stem);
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
        // Its number is held by a process that started at another time.
        {"opened, running, started otherwise", {true, 0, false, true}, false},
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
