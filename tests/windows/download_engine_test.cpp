// The download engine against real servers on loopback: nginx serves whole
// files with Range, the script server plays the faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "download/download_engine.h"
#include "testkit/servers.h"
#include "testkit/testkit.h"
#include "toolkit/wide_text.h"

namespace {

using namespace corvalen;
using namespace testkit;

// 6303801 and 307207 bytes: neither is a multiple of the 10240-byte receive chunk or of five
// connections, so the parts and the last reads come out uneven.
constexpr std::int64_t kBigLength = 6 * 1024 * 1024 + 12345;
constexpr std::int64_t kSmallLength = 300 * 1024 + 7;

// Short retries: the tests' faults should not take the engine-wide 5 s each.
EngineSettings testSettings() { return {3, 200, 5}; }

// The generator's sequence is fixed by its seed, so each run serves the same bytes. Random content
// also makes a part written at the wrong offset show up in the comparison, which a repeating
// pattern could hide.
std::string randomBytes(std::int64_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (auto& b : bytes) b = static_cast<char>(generator());
    return bytes;
}

std::string newFolder(const std::string& tag) { return freshFolder(tag); }

// The error_code overload does not throw on a failed removal, so a file still in use during
// clean-up does not fail a test that has passed.
void removeFolder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(widePath(path), ignored);
}

// A path as the engine's GBK local path.
std::string localPathOf(const std::string& path) { return narrow(widePath(path)); }

// Everything the event callback saw, with the thread it ran on.
class Recorder {
public:
    struct Seen {
        DownloadEvent code;
        std::int64_t source = 0, value = 0, extra = 0;
        std::string path;        // LengthKnown
        DWORD thread = 0;
        std::int64_t doneLength = 0;   // TaskEnded: what doneLength read during the callback
        std::uint32_t handle = 0;      // TaskEnded: what the Download held during the callback
    };

    // The callback reads this without the lock on an engine thread, so it has to be set before the
    // task starts.
    std::int32_t fileExistsAnswer = kStoreUnderFreeName;

    // The returned function keeps references to the recorder, the engine and the Download, so all
    // three have to outlive its last call.
    DownloadEventCallback callback(DownloadEngine& engine, Download& download) {
        return [this, &engine, &download](DownloadEvent code, std::int64_t source, std::int64_t value,
                                          std::intptr_t extra, std::uint32_t) -> std::int32_t {
            Seen seen{code, source, value, extra};
            seen.thread = ::GetCurrentThreadId();
            // For LengthKnown, extra is a pointer to the path. The text is copied during the
            // callback, so the record does not depend on how long the pointer stays good.
            if (code == DownloadEvent::LengthKnown) seen.path = reinterpret_cast<const char*>(extra);
            if (code == DownloadEvent::TaskEnded) {
                // Both are read before mutex_ is taken, so the recorder does not hold its lock
                // while it calls into the engine.
                seen.doneLength = engine.doneLength(download);
                seen.handle = download.handle();
            }
            std::lock_guard<std::mutex> guard(mutex_);
            events_.push_back(seen);
            return code == DownloadEvent::FileExists ? fileExistsAnswer : 0;
        };
    }

    // Returns a copy made under the lock, so callers can go through it while engine threads still
    // add events. Two calls in a row may therefore see lists of different lengths.
    std::vector<Seen> events() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    int count(DownloadEvent code) const {
        int n = 0;
        for (const auto& e : events()) n += e.code == code;
        return n;
    }
    std::optional<Seen> first(DownloadEvent code) const {
        for (const auto& e : events())
            if (e.code == code) return e;
        return std::nullopt;
    }
    // -1 when the event never came. A check that one event comes before another thus fails if the
    // later one is missing, as long as the earlier one is known to be there.
    std::ptrdiff_t indexOf(DownloadEvent code) const {
        auto seen = events();
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i].code == code) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    // True as soon as TaskEnded is recorded, which happens inside the callback. The engine may
    // still be finishing then, so a test that needs an empty Download has to wait for that
    // separately.
    bool waitForEnd(std::chrono::milliseconds timeout = 60s) const {
        return waitUntil([this] { return count(DownloadEvent::TaskEnded) > 0; }, timeout);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Seen> events_;
};

// One download of a test: its object, its recorder, and its task, whose
// callback feeds the recorder. Tests change the task before start().
struct TaskRun {
    TaskRun(DownloadEngine& e, DownloadTask t) : engine(e), task(std::move(t)) {
        task.eventCallback = recorder.callback(engine, download);
    }
    // The task's callback refers to this object's own recorder and download, so a copy would go on
    // reporting into the original.
    TaskRun(const TaskRun&) = delete;
    TaskRun& operator=(const TaskRun&) = delete;
    bool start() { return engine.addTask(download, task); }

    DownloadEngine& engine;
    Download download;
    Recorder recorder;
    DownloadTask task;
};

// The payloads and both servers are made once for the suite, while gtest builds a new fixture
// object, and with it a new engine, for each test. requestsFor counts by path over what the script
// server has logged, so a test that counts requests needs page paths that no other test uses.
class DownloadEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new std::string(newFolder("www"));
        big_ = new std::string(randomBytes(kBigLength, 1));
        small_ = new std::string(randomBytes(kSmallLength, 2));
        writeFile(*root_ + "/big.bin", *big_);
        writeFile(*root_ + "/small.bin", *small_);
        // Without Wine the server pointers stay null. SetUp has to leave at TESTKIT_NEEDS_WINE
        // before it uses them, and deleting them later does nothing.
        if (!underWine()) return;
        nginx_ = new Nginx(*root_);
        script_ = new ScriptServer(*root_);
    }
    static void TearDownTestSuite() {
        // The servers go first because they serve out of the folder removed below; the string
        // root_ goes last because that removal still needs it.
        delete script_;
        delete nginx_;
        delete small_;
        delete big_;
        removeFolder(*root_);
        delete root_;
    }
    void SetUp() override {
        TESTKIT_NEEDS_WINE();
        ASSERT_TRUE(nginx_->running());
        ASSERT_TRUE(script_->running());
        folder_ = caseFolder();
    }
    void TearDown() override {
        // Table tests point folder_ at a new folder for each case, so the list, not folder_, tells
        // what there is to remove.
        for (const auto& f : folders_) removeFolder(f);
    }
    // A folder of its own for one case of a table.
    std::string caseFolder() {
        folders_.push_back(newFolder("case"));
        return folders_.back();
    }

    static std::string nginxUrl(const std::string& path) {
        return nginx_->address(path);
    }
    static std::string scriptUrl(const std::string& path) {
        return script_->address(path);
    }
    // A script page with these options whose body is one of the served files.
    static void setScriptPage(const std::string& path, const std::string& options,
                              const std::string& file = "small.bin") {
        // ASSERT_TRUE leaves only this helper: a page that could not be set is recorded as a
        // failure, but the calling test runs on.
        ASSERT_TRUE(script_->setPage(path, "",
                                     "file=" + hostPath(*root_ + "/" + file) + (options.empty() ? "" : "&" + options)));
    }
    static int requestsFor(const std::string& path) {
        int n = 0;
        // The blank after the path ends the match, so that /r1 does not also count a request for
        // /r10.
        for (const auto& line : script_->requests()) n += line.rfind("GET " + path + " ", 0) == 0;
        return n;
    }

    DownloadTask task(const std::string& url, const std::string& name, int connections = 5) {
        DownloadTask t;
        t.url = url;
        // folder_ is read when the task is made, so a table case has to switch folders before it
        // calls this.
        t.localPath = localPathOf(folder_ + "/" + name);
        t.connections = connections;
        t.connectTimeout = 5000;
        t.sendTimeout = 5000;
        t.receiveTimeout = 10000;
        t.receiveChunk = 10240;
        return t;
    }

    static std::string* root_;
    static std::string* big_;
    static std::string* small_;
    static Nginx* nginx_;
    static ScriptServer* script_;
    std::string folder_;
    std::vector<std::string> folders_;
    DownloadEngine engine_{testSettings()};
};

std::string* DownloadEngineTest::root_ = nullptr;
std::string* DownloadEngineTest::big_ = nullptr;
std::string* DownloadEngineTest::small_ = nullptr;
Nginx* DownloadEngineTest::nginx_ = nullptr;
ScriptServer* DownloadEngineTest::script_ = nullptr;

TEST_F(DownloadEngineTest, FiveConnectionsFetchTheFileByteForByte) {
    TaskRun run(engine_, task(nginxUrl("/big.bin"), "big.bin"));
    Recorder& recorder = run.recorder;
    ASSERT_TRUE(run.start());
    EXPECT_NE(run.download.handle(), 0u);
    ASSERT_TRUE(recorder.waitForEnd());

    // Hashes are compared instead of the contents, so a mismatch does not print six megabytes into
    // the log.
    EXPECT_EQ(sha256OfFile(folder_ + "/big.bin"), sha256Of(*big_));
    EXPECT_EQ(recorder.count(DownloadEvent::LengthKnown), 1);
    EXPECT_EQ(recorder.first(DownloadEvent::LengthKnown)->value, kBigLength);
    EXPECT_EQ(recorder.first(DownloadEvent::LengthKnown)->path, run.task.localPath);
    EXPECT_EQ(recorder.count(DownloadEvent::ConnectionStarted), 5);
    EXPECT_EQ(recorder.count(DownloadEvent::ConnectionFailed), 0);
    auto ended = *recorder.first(DownloadEvent::TaskEnded);
    EXPECT_EQ(ended.value, kBigLength);
    EXPECT_EQ(ended.doneLength, kBigLength);
    EXPECT_NE(ended.handle, 0u) << "the object holds the task while TaskEnded is handled";
    EXPECT_NE(ended.thread, ::GetCurrentThreadId());

    // The five connections together have to report each byte once: a stretch fetched and counted
    // twice would push the sum above kBigLength even though the file is right.
    std::int64_t bytes = 0;
    for (const auto& e : recorder.events())
        if (e.code == DownloadEvent::BytesReceived) bytes += e.value;
    EXPECT_EQ(bytes, kBigLength);
    // Emptied after TaskEnded was handled, and nothing comes after it.
    EXPECT_TRUE(waitUntil([&] { return run.download.handle() == 0; }, 5s));
    EXPECT_EQ(engine_.doneLength(run.download), 0);
    // Gives a late event time to arrive before the list is checked for its last entry.
    pumpFor(300ms);
    EXPECT_EQ(recorder.events().back().code, DownloadEvent::TaskEnded);
    EXPECT_EQ(recorder.count(DownloadEvent::TaskEnded), 1);
}

TEST_F(DownloadEngineTest, AnExistingFileIsAskedAboutFirst) {
    // The second case has small(1).bin taken as well, so the search for a free name has to go on
    // to small(2).bin. The answer 7 is expected to act as kGiveUp does: nothing is stored and the
    // task ends with 0.
    const struct {
        std::int32_t answer;
        std::vector<std::string> present;  // files there before
        const char* stored;                // where the download lands; nullptr: nowhere
    } cases[] = {
        {kStoreUnderFreeName, {"small.bin"}, "small(1).bin"},
        {kStoreUnderFreeName, {"small.bin", "small(1).bin"}, "small(2).bin"},
        {kGiveUp, {"small.bin"}, nullptr},
        {kOverwrite, {"small.bin"}, "small.bin"},
        {7, {"small.bin"}, nullptr},
    };
    const std::string before = "an older file";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // In a shared folder, files stored by one case would count as already present in the next.
        folder_ = caseFolder();
        for (const auto& name : c.present) writeFile(folder_ + "/" + name, before);
        TaskRun run(engine_, task(nginxUrl("/small.bin"), "small.bin"));
        Recorder& recorder = run.recorder;
        recorder.fileExistsAnswer = c.answer;
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(recorder.waitForEnd());

        auto asked = recorder.first(DownloadEvent::FileExists);
        ASSERT_TRUE(asked.has_value());
        // For FileExists, source carries the size of the file on disk, 13 bytes here, and value
        // the size the server announced, 307207.
        EXPECT_EQ(asked->source, static_cast<std::int64_t>(before.size()));
        EXPECT_EQ(asked->value, kSmallLength);
        EXPECT_NE(asked->thread, ::GetCurrentThreadId());
        if (c.stored) {
            EXPECT_EQ(readFile(folder_ + "/" + c.stored), *small_);
            // LengthKnown has to name the path really written to, which differs from the task's
            // localPath when a free name was chosen.
            EXPECT_EQ(recorder.first(DownloadEvent::LengthKnown)->path, localPathOf(folder_ + "/" + c.stored));
            EXPECT_EQ(recorder.first(DownloadEvent::TaskEnded)->value, kSmallLength);
            // The question has to come first, since its answer settles the path that LengthKnown
            // reports.
            EXPECT_LT(recorder.indexOf(DownloadEvent::FileExists), recorder.indexOf(DownloadEvent::LengthKnown));
        } else {
            EXPECT_EQ(recorder.count(DownloadEvent::LengthKnown), 0);
            EXPECT_EQ(recorder.first(DownloadEvent::TaskEnded)->value, 0);
            EXPECT_EQ(recorder.count(DownloadEvent::ConnectionFailed), 1);
        }
        // Only the overwriting case may change small.bin; in the others the older file has to keep
        // its bytes, also when the download was given up.
        bool overwritten = c.stored && std::string(c.stored) == "small.bin";
        if (!overwritten) {
            EXPECT_EQ(readFile(folder_ + "/small.bin"), before);
        }
    }
}

TEST_F(DownloadEngineTest, RepliesWithoutAFileEndTheTaskWithZero) {
    const struct {
        const char* path;
        const char* options;  // nullptr: no page, the server's 404
    } cases[] = {
        {"/missing.bin", nullptr},
        {"/error.bin", "status=500"},
        {"/nolength.bin", "nolength=1&norange=1"},
        {"/teapot.bin", "status=418"},
        {"/wrong-range.bin", "wrong_range=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.options) setScriptPage(c.path, c.options);
        // The cases share one file name, which works because none of them may leave a file; a
        // leftover would be asked about in the next case.
        TaskRun run(engine_, task(scriptUrl(c.path), "fault.bin"));
        Recorder& recorder = run.recorder;
        // messageCallback runs on the engine's threads, so the set and the flag are used under
        // this lock, also when the test reads them at the end.
        std::mutex mutex;
        std::set<int> levels;
        bool timesRead = true;
        run.task.messageCallback = [&](std::int64_t, const std::string& time, const std::string&, std::int32_t level,
                                std::uint32_t) {
            std::lock_guard<std::mutex> guard(mutex);
            levels.insert(level);
            // Checks the shape only: eight characters with colons at positions 2 and 5, as in
            // 12:34:56. One bad time keeps the flag false for the rest of the case.
            timesRead = timesRead && time.size() == 8 && time[2] == ':' && time[5] == ':';
        };
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(recorder.waitForEnd(20s));
        EXPECT_EQ(recorder.count(DownloadEvent::ConnectionFailed), 1);
        EXPECT_EQ(recorder.count(DownloadEvent::LengthKnown), 0);
        EXPECT_EQ(recorder.first(DownloadEvent::TaskEnded)->value, 0);
        EXPECT_FALSE(fileExists(folder_ + "/fault.bin"));
        // Ended at once: no tries again.
        EXPECT_EQ(requestsFor(c.path), 1);
        // The request and the reply went to messageCallback; no error text reaches eventCallback.
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_TRUE(levels.count(1) && levels.count(2));
        EXPECT_TRUE(timesRead);
    }
}

TEST_F(DownloadEngineTest, AServerAnsweringEveryRangeWithAnotherOneFailsTheTaskWithinSeconds) {
    setScriptPage("/always-first-byte.bin", "wrong_range=1", "big.bin");
    // The engine-wide pace of tries again (5 s apart, 999 of them): asking
    // again for bytes such a server never sends would take over an hour.
    DownloadEngine engine;
    TaskRun run(engine, task(scriptUrl("/always-first-byte.bin"), "first-byte.bin"));
    ASSERT_TRUE(run.start());
    // Tries 5 s apart would fit about four times into these 20 s, so the single request counted
    // below is what shows that none was made.
    ASSERT_TRUE(run.recorder.waitForEnd(20s));
    EXPECT_EQ(run.recorder.count(DownloadEvent::ConnectionFailed), 1);
    EXPECT_EQ(run.recorder.count(DownloadEvent::LengthKnown), 0);
    EXPECT_EQ(run.recorder.first(DownloadEvent::TaskEnded)->value, 0);
    EXPECT_FALSE(fileExists(folder_ + "/first-byte.bin"));
    EXPECT_EQ(requestsFor("/always-first-byte.bin"), 1);
}

TEST_F(DownloadEngineTest, BrokenConnectionsAreTriedAgainAndTheFileIsWhole) {
    const struct {
        const char* path;
        const char* options;
    } cases[] = {
        {"/dropped.bin", "drop=50000&drop_times=2"},
        {"/stalled.bin", "stall_after=40000&stall_times=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        setScriptPage(c.path, c.options);
        // Drops the leading slash: /dropped.bin is stored as dropped.bin.
        std::string name = std::string(c.path + 1);
        TaskRun run(engine_, task(scriptUrl(c.path), name, 2));
        Recorder& recorder = run.recorder;
        // Cut from the fixture's 10000, so that a stalled connection is given up early enough for
        // both stalls to fit into the 30 s wait.
        run.task.receiveTimeout = 1000;
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(recorder.waitForEnd(30s));
        EXPECT_EQ(readFile(folder_ + "/" + name), *small_);
        EXPECT_EQ(recorder.first(DownloadEvent::TaskEnded)->value, kSmallLength);
        // Two connections make two requests, and each of the two breaks costs one more: 2 + 2 = 4.
        EXPECT_GE(requestsFor(c.path), 4);
    }
}

TEST_F(DownloadEngineTest, RedirectsAreFollowedAndALoopEnds) {
    // Two hops of different kinds: a location that is only a path on the same server, then a full
    // address that leads away to nginx.
    setScriptPage("/r1", "status=302&location=/r2");
    setScriptPage("/r2", "status=301&location=" + nginxUrl("/small.bin"));
    TaskRun moved(engine_, task(scriptUrl("/r1"), "moved.bin"));
    ASSERT_TRUE(moved.start());
    ASSERT_TRUE(moved.recorder.waitForEnd());
    EXPECT_EQ(readFile(folder_ + "/moved.bin"), *small_);
    EXPECT_EQ(moved.recorder.first(DownloadEvent::TaskEnded)->value, kSmallLength);
    // Without a referer of the task's, the address up to its last "/".
    std::string request;
    // The search below ends in a tab, so one is added to the log line; the Referer then matches
    // even as its last field.
    for (const auto& line : script_->requests())
        if (line.rfind("GET /r1 ", 0) == 0) request = line + "\t";
    EXPECT_NE(request.find("\tReferer: " + scriptUrl("") + "\t"), std::string::npos) << request;

    setScriptPage("/loop", "status=302&location=/loop");
    TaskRun loop(engine_, task(scriptUrl("/loop"), "loop.bin"));
    Recorder& recorder = loop.recorder;
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(recorder.waitForEnd(20s));
    EXPECT_EQ(recorder.count(DownloadEvent::ConnectionFailed), 1);
    EXPECT_EQ(recorder.first(DownloadEvent::TaskEnded)->value, 0);
    // The first request plus one for each redirect allowed; the reply to the last one is not
    // followed any more.
    EXPECT_EQ(requestsFor("/loop"), testSettings().maxRedirects + 1);
    EXPECT_FALSE(fileExists(folder_ + "/loop.bin"));
}

TEST_F(DownloadEngineTest, AServerThatIgnoresRangeIsReadOverOneConnection) {
    setScriptPage("/whole.bin", "norange=1");
    TaskRun run(engine_, task(scriptUrl("/whole.bin"), "whole.bin"));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.recorder.waitForEnd());
    EXPECT_EQ(readFile(folder_ + "/whole.bin"), *small_);
    // task() asks for five connections by default, but a server that sends the whole file each
    // time has no part to give the other four, so just one may start.
    EXPECT_EQ(run.recorder.count(DownloadEvent::ConnectionStarted), 1);
}

TEST_F(DownloadEngineTest, WorkOfASlowConnectionIsHandedOn) {
    // The second request (the second connection's part) crawls.
    setScriptPage("/crawl.bin", "slow_request=2&slow_rate=4000&throttle=2000000", "big.bin");
    TaskRun run(engine_, task(scriptUrl("/crawl.bin"), "crawl.bin", 3));
    ASSERT_TRUE(run.start());
    // A third of big.bin is about 2.1 million bytes. At a rate of 4000 a second that part alone
    // would take almost nine minutes, so the task can end within the 60 s wait only if another
    // connection takes the work over.
    ASSERT_TRUE(run.recorder.waitForEnd());
    EXPECT_EQ(sha256OfFile(folder_ + "/crawl.bin"), sha256Of(*big_));
    EXPECT_EQ(run.recorder.first(DownloadEvent::TaskEnded)->value, kBigLength);
    EXPECT_GE(run.recorder.count(DownloadEvent::PartSwitched), 1);
}

TEST_F(DownloadEngineTest, DestroyTaskStopsAtOnceAndTaskEndedStillFollows) {
    // The rest of the file would take some ten seconds more.
    setScriptPage("/slow.bin", "throttle=20000");
    TaskRun run(engine_, task(scriptUrl("/slow.bin"), "slow.bin", 2));
    Download& download = run.download;
    Recorder& recorder = run.recorder;
    run.task.stopWait = 1000;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(waitUntil([&] { return engine_.doneLength(download) > 30000; }, 20s));

    // Two calls in quick succession: the second only has what came between.
    std::int64_t before = engine_.doneLength(download);
    std::int64_t first = engine_.taskSpeed(download);
    std::int64_t second = engine_.taskSpeed(download);
    std::int64_t after = engine_.doneLength(download);
    EXPECT_GT(first, 0);
    EXPECT_LE(second, after - before + 10240);
    EXPECT_GT(engine_.totalSpeed(), 0);

    auto started = Clock::now();
    engine_.destroyTask(download);
    // Its stopWait, and what a busy machine adds to its steps of 20 ms.
    EXPECT_LE(Clock::now() - started, 4000ms);
    EXPECT_EQ(download.handle(), 0u);
    EXPECT_EQ(engine_.doneLength(download), 0);
    EXPECT_EQ(engine_.taskSpeed(download), 0);

    ASSERT_TRUE(recorder.waitForEnd(10s));
    auto ended = *recorder.first(DownloadEvent::TaskEnded);
    EXPECT_NE(ended.thread, ::GetCurrentThreadId());
    std::int64_t bytes = 0;
    for (const auto& e : recorder.events())
        if (e.code == DownloadEvent::BytesReceived) bytes += e.value;
    EXPECT_GT(ended.value, 30000);
    EXPECT_LT(ended.value, kSmallLength);
    EXPECT_EQ(ended.value, bytes);
    pumpFor(300ms);
    EXPECT_EQ(recorder.count(DownloadEvent::TaskEnded), 1);
    EXPECT_EQ(recorder.events().back().code, DownloadEvent::TaskEnded);
}

TEST_F(DownloadEngineTest, AConnectionStoppedWhileItsRequestIsHeldNeverTouchesTheDisk) {
    setScriptPage("/held-first.bin", "delay=2");
    std::string path = folder_ + "/held-first.bin";
    {
        // An engine of this block's own, so that its destructor has run before the checks below
        // it.
        DownloadEngine engine(testSettings());
        TaskRun run(engine, task(scriptUrl("/held-first.bin"), "held-first.bin", 1));
        // A short stop wait lets TaskEnded come while the server is still holding the reply back.
        run.task.stopWait = 100;
        ASSERT_TRUE(run.start());
        // Stopping before the request has reached the server would test a connection that never
        // asked, so the log is watched first.
        ASSERT_TRUE(waitUntil([&] { return requestsFor("/held-first.bin") == 1; }, 10s));
        engine.destroyTask(run.download);
        ASSERT_TRUE(run.recorder.waitForEnd(10s));
        EXPECT_EQ(run.recorder.first(DownloadEvent::TaskEnded)->value, 0);
        // Ending the engine waits for the held connection, which ends only
        // after the server has answered it.
    }
    // Checked only after the engine is gone, when no connection is left that could still create
    // the file.
    EXPECT_FALSE(fileExists(path));
    EXPECT_EQ(requestsFor("/held-first.bin"), 1);
}

TEST_F(DownloadEngineTest, AnAnnouncedLengthAboveTheLimitFailsBeforeAnyFileIsMade) {
    // The limit itself is allowed: with 307207 bytes served, a maxLength of 307206 is refused and
    // 307207 is stored.
    const struct {
        std::int64_t maxLength;
        bool stored;
    } cases[] = {
        {kSmallLength - 1, false},
        {1, false},
        {kSmallLength, true},
        {0, true},  // no limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxLength);
        folder_ = caseFolder();
        TaskRun run(engine_, task(nginxUrl("/small.bin"), "capped.bin"));
        Recorder& recorder = run.recorder;
        run.task.maxLength = c.maxLength;
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(recorder.waitForEnd());
        if (c.stored) {
            EXPECT_EQ(readFile(folder_ + "/capped.bin"), *small_);
            EXPECT_EQ(recorder.first(DownloadEvent::TaskEnded)->value, kSmallLength);
        } else {
            EXPECT_FALSE(fileExists(folder_ + "/capped.bin"));
            EXPECT_EQ(recorder.first(DownloadEvent::TaskEnded)->value, 0);
            EXPECT_EQ(recorder.count(DownloadEvent::LengthKnown), 0);
            EXPECT_EQ(recorder.count(DownloadEvent::ConnectionFailed), 1);
        }
    }
}

TEST_F(DownloadEngineTest, ASpeedLimitHoldsTheTaskBack) {
    TaskRun run(engine_, task(nginxUrl("/small.bin"), "limited.bin", 2));
    // At this rate 307207 bytes need 307207 * 1000 / 200000 = 1536 ms. The check takes off 200 ms
    // of tolerance and so asks for at least 1336 ms.
    run.task.speedLimit = 200000;
    // Taken before the start, so that the measured time covers the whole transfer and cannot come
    // out too short.
    auto started = Clock::now();
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.recorder.waitForEnd());
    EXPECT_EQ(readFile(folder_ + "/limited.bin"), *small_);
    // At most 200000 bytes a second: the file cannot have come faster.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(kSmallLength * 1000 / 200000 - 200));
}

TEST_F(DownloadEngineTest, AddTaskRefusesBadAddressesAndNoEventFollows) {
    TaskRun run(engine_, task("", "refused.bin"));
    // In turn: no address at all, a scheme that is not taken, no path after the host, no host, and
    // a file address.
    for (const char* url : {"", "gopher://127.0.0.1/x", "http://127.0.0.1", "http:///small.bin", "file://c/x"}) {
        SCOPED_TRACE(url);
        run.task.url = url;
        // One TaskRun serves all the addresses, which works because a refused addTask leaves the
        // Download empty and ready for the next try.
        EXPECT_FALSE(run.start());
        EXPECT_EQ(run.download.handle(), 0u);
    }
    // Events come from other threads, so a wrong one is given time to arrive before the list is
    // found empty.
    pumpFor(300ms);
    EXPECT_TRUE(run.recorder.events().empty());
}

TEST_F(DownloadEngineTest, AddTaskRefusesAnObjectThatHoldsATask) {
    setScriptPage("/held.bin", "throttle=30000");
    TaskRun run(engine_, task(scriptUrl("/held.bin"), "held.bin", 1));
    Download& download = run.download;
    ASSERT_TRUE(run.start());
    std::uint32_t handle = download.handle();
    // A recorder apart from the first task's, so an event of the refused task could not be
    // mistaken for one of the running task.
    Recorder other;
    DownloadTask second = task(nginxUrl("/small.bin"), "second.bin");
    second.eventCallback = other.callback(engine_, download);
    EXPECT_FALSE(engine_.addTask(download, second));
    // The refusal must leave the running task in place: the handle is unchanged, and the bytes
    // waited for next show that it still downloads.
    EXPECT_EQ(download.handle(), handle);
    ASSERT_TRUE(waitUntil([&] { return engine_.doneLength(download) > 0; }, 10s));
    engine_.destroyTask(download);
    ASSERT_TRUE(run.recorder.waitForEnd(10s));
    EXPECT_TRUE(other.events().empty());
    EXPECT_FALSE(fileExists(folder_ + "/second.bin"));
}

TEST_F(DownloadEngineTest, SchemesWithoutAConnectionEndTheTaskWithZero) {
    // https is taken, but this server does not speak TLS: the handshake fails
    // every time and no file is made.
    for (const std::string& url : {"https://127.0.0.1:" + std::to_string(script_->port()) + "/small.bin",
                                   std::string("ftp://127.0.0.1/small.bin"), std::string("mms://127.0.0.1/x"),
                                   std::string("RTSP://127.0.0.1/x")}) {
        SCOPED_TRACE(url);
        TaskRun run(engine_, task(url, "other.bin"));
        Recorder& recorder = run.recorder;
        // Unlike gopher, these schemes are accepted by addTask, and the failure arrives through
        // the events instead. RTSP in capitals shows that the scheme's case does not matter.
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(recorder.waitForEnd(20s));
        EXPECT_EQ(recorder.count(DownloadEvent::ConnectionFailed), 1);
        EXPECT_EQ(recorder.first(DownloadEvent::TaskEnded)->value, 0);
        EXPECT_FALSE(fileExists(folder_ + "/other.bin"));
    }
}


// Whoever ends the engine, and on whichever thread (inside its own callbacks
// included, where the thread that calls cannot be waited for): the task ends
// with exactly one TaskEnded, within the stop wait, and nothing aborts.
TEST_F(DownloadEngineTest, TheEngineEndedOnAnyThreadEndsItsTaskOnce) {
    setScriptPage("/ended-engine.bin", "throttle=60000");
    enum class Where { InTaskEnded, InLengthKnown, InFileExists, OnAnotherThread };
    const struct {
        const char* name;
        Where where;
        bool fileThere;  // so that FileExists is asked
        bool throttled;  // still under way when the engine goes
    } cases[] = {
        {"in its TaskEnded", Where::InTaskEnded, false, false},
        {"in its LengthKnown", Where::InLengthKnown, false, true},
        {"in a connection's FileExists", Where::InFileExists, true, true},
        {"on a thread of nobody's", Where::OnAnotherThread, false, true},
    };
    constexpr std::int32_t kStopWait = 1000;
    // What the callback shares with the test; it may be called after the
    // engine is gone, so it owns its own share.
    struct Ending {
        std::mutex mutex;
        std::unique_ptr<DownloadEngine> engine;
        std::optional<Clock::time_point> endedEngineAt, taskEndedAt;
        int taskEnded = 0;
        // Out of the lock: the task's other callbacks are not kept waiting.
        void endEngine() {
            std::unique_ptr<DownloadEngine> going;
            {
                std::lock_guard<std::mutex> guard(mutex);
                going = std::move(engine);
                if (going) endedEngineAt = Clock::now();
            }
            going.reset();
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder_ = caseFolder();
        if (c.fileThere) writeFile(folder_ + "/ended.bin", "an older file");
        auto ending = std::make_shared<Ending>();
        ending->engine = std::make_unique<DownloadEngine>(testSettings());
        Download download;
        DownloadTask t = task(c.throttled ? scriptUrl("/ended-engine.bin") : nginxUrl("/small.bin"), "ended.bin", 2);
        t.stopWait = kStopWait;
        t.eventCallback = [ending, where = c.where](DownloadEvent code, std::int64_t, std::int64_t, std::intptr_t,
                                                    std::uint32_t) -> std::int32_t {
            if (code == DownloadEvent::TaskEnded) {
                std::lock_guard<std::mutex> guard(ending->mutex);
                ++ending->taskEnded;
                ending->taskEndedAt = Clock::now();
            }
            if ((where == Where::InTaskEnded && code == DownloadEvent::TaskEnded) ||
                (where == Where::InLengthKnown && code == DownloadEvent::LengthKnown) ||
                (where == Where::InFileExists && code == DownloadEvent::FileExists))
                ending->endEngine();
            return code == DownloadEvent::FileExists ? kOverwrite : 0;
        };
        ASSERT_TRUE(ending->engine->addTask(download, t));
        if (c.where == Where::OnAnotherThread) {
            ASSERT_TRUE(waitUntil([&] { return ending->engine->doneLength(download) > 30000; }, 20s));
            std::thread([ending] { ending->endEngine(); }).join();
        }

        ASSERT_TRUE(waitUntil(
            [&] {
                std::lock_guard<std::mutex> guard(ending->mutex);
                return ending->taskEnded > 0;
            },
            30s));
        // Time for a second TaskEnded to come, if one were on its way.
        pumpFor(500ms);
        std::lock_guard<std::mutex> guard(ending->mutex);
        EXPECT_EQ(ending->taskEnded, 1);
        ASSERT_TRUE(ending->endedEngineAt.has_value());
        // Its stopWait, and what a busy machine adds to its steps of 20 ms.
        EXPECT_LE(*ending->taskEndedAt - *ending->endedEngineAt, std::chrono::milliseconds(kStopWait) + 3s);
    }
}

}  // namespace
