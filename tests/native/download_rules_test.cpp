// The download engine's pure rules: which addresses addTask takes, the free
// file name after FileExists, and how parts are shared among connections.
#include <gtest/gtest.h>

#include <set>

#include "download/download_address_rule.h"
#include "download/download_parts_rule.h"
#include "download/download_reply_rule.h"
#include "download/free_name_rule.h"

namespace corvalen {
namespace {

// Refused rows give only the first two fields. The rest are then zero or null and must not be
// compared.
struct AddressCase {
    const char* url;
    bool accepted;
    DownloadScheme scheme;
    const char* host;
    int port;
    const char* path;
};

// The scheme is matched without regard to case and sets the default port, while the host keeps its
// spelling. A port that is empty, too large or not a number becomes 0 instead of refusing the
// address. The fragment after "#" is dropped, and the colons inside "[::1]" do not start a port.
TEST(DownloadAddress, IsTakenOrRefusedAsTheRulesSay) {
    const AddressCase cases[] = {
        {"", false},
        {"http://", false},
        {"http://host", false},                 // no "/" after the host
        {"http:///file", false},                // empty host
        {"gopher://host/x", false},
        {"http:/host/x", false},
        {" http://host/x", false},              // does not begin with the scheme
        {"file://c/x", false},
        {"http://host/", true, DownloadScheme::Http, "host", 80, "/"},
        {"HTTP://Host/a/b.exe", true, DownloadScheme::Http, "Host", 80, "/a/b.exe"},
        {"hTTpS://h/x?y=1#top", true, DownloadScheme::Https, "h", 443, "/x?y=1"},
        {"ftp://h/x", true, DownloadScheme::Ftp, "h", 21, "/x"},
        {"mms://h/x", true, DownloadScheme::Mms, "h", 1755, "/x"},
        {"RTSP://h/x", true, DownloadScheme::Rtsp, "h", 554, "/x"},
        {"http://127.0.0.1:8080/f", true, DownloadScheme::Http, "127.0.0.1", 8080, "/f"},
        {"http://h:/f", true, DownloadScheme::Http, "h", 0, "/f"},        // passes, cannot connect
        {"http://h:99999/f", true, DownloadScheme::Http, "h", 0, "/f"},
        {"http://h:8x/f", true, DownloadScheme::Http, "h", 0, "/f"},
        {"http://[::1]:81/f", true, DownloadScheme::Http, "[::1]", 81, "/f"},
        {"http://[::1]/f", true, DownloadScheme::Http, "[::1]", 80, "/f"},
        {"http://h/\xB8\xFC\xD0\xC2.exe", true, DownloadScheme::Http, "h", 80, "/\xB8\xFC\xD0\xC2.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto address = readDownloadAddress(c.url);
        // Stops the whole test at the first wrong verdict, so the fields below are read only when
        // an address exists and the row describes one.
        ASSERT_EQ(address.has_value(), c.accepted);
        if (!address) continue;
        EXPECT_EQ(address->scheme, c.scheme);
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->path, c.path);
    }
}

// Escaping works byte by byte with upper-case digits, so a two-byte character becomes two escapes.
// "%" passes unchanged; escaping it again would turn "%20" into "%2520" and ask for another file.
TEST(DownloadAddress, RequestTargetEscapesWhatIsNotPrintableAscii) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b.exe?x=1&y=%20", "/a/b.exe?x=1&y=%20"},
        {"/a b", "/a%20b"},
        {"/\xB8\xFC\xD0\xC2.exe", "/%B8%FC%D0%C2.exe"},
        {"/\x7F\x01", "/%7F%01"},
    };
    for (const auto& [path, target] : cases) EXPECT_EQ(requestTarget(path), target) << path;
}

// The last slash itself is cut off too, so an address that ends at the root slash leaves just
// scheme and host.
TEST(DownloadAddress, DefaultRefererIsTheAddressUpToItsLastSlash) {
    EXPECT_EQ(defaultReferer("http://h/a/b.exe"), "http://h/a");
    EXPECT_EQ(defaultReferer("http://h/"), "http://h");
}

TEST(DownloadAddress, RedirectTargetsResolveAgainstTheCurrentAddress) {
    const struct {
        const char* current;
        const char* location;
        const char* target;  // nullptr: refused
    } cases[] = {
        {"http://h/a/b", "http://other:81/x", "http://other:81/x"},
        {"http://h/a/b", "https://other", "https://other/"},
        {"http://h/a/b", "//other/x", "http://other/x"},
        {"http://h:8/a/b", "/x/y", "http://h:8/x/y"},
        {"http://h/a/b?q=/z", "c", "http://h/a/c"},
        {"http://h/a/", " c ", "http://h/a/c"},
        {"http://h/a/b", "", nullptr},
        {"http://h/a/b", "gopher://x/y", nullptr},
        // Only where an address on the page could lead: no other scheme, no
        // user in the host, no port that is no number.
        {"http://h/a/b", "ftp://x/y", nullptr},
        {"http://h/a/b", "mms://x/y", nullptr},
        {"http://h/a/b", "http://user@x/y", nullptr},
        {"http://h/a/b", "http://x:99999/y", nullptr},
        {"http://h/a/b", "//user@x/y", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " -> " + c.location);
        auto target = redirectTarget(c.current, c.location);
        if (!c.target) {
            EXPECT_FALSE(target.has_value());
        } else {
            ASSERT_TRUE(target.has_value());
            EXPECT_EQ(*target, c.target);
        }
    }
}

// The given path counts as taken, so even with an empty set the answer is a numbered name. One or
// two digits in brackets just before the first "." of the file name are counted on, so "name(07)"
// leads to "name(8)" without the leading zero. Other bracketed text stays and gets "(1)" after it.
// In the last row the file name is everything after "C:\d\", because the later backslash byte
// belongs to a character.
TEST(FreeName, FirstFreeCandidateFollowsTheNumberingRule) {
    const struct {
        const char* path;
        std::set<std::string> taken;
        const char* expected;  // nullptr: given up
    } cases[] = {
        {"C:\\d\\name.exe", {}, "C:\\d\\name(1).exe"},
        {"C:\\d\\name.exe", {"C:\\d\\name(1).exe", "C:\\d\\name(2).exe"}, "C:\\d\\name(3).exe"},
        {"C:\\d\\setup.tar.gz", {}, "C:\\d\\setup(1).tar.gz"},         // split at the first "."
        {"C:\\d.dir\\name", {}, "C:\\d.dir\\name(1)"},                 // no "." in the file name
        {"name.exe", {}, "name(1).exe"},                               // no folder
        {"C:\\d\\name(4).exe", {}, "C:\\d\\name(5).exe"},
        {"C:\\d\\name(07).exe", {}, "C:\\d\\name(8).exe"},
        {"C:\\d\\name(123).exe", {}, "C:\\d\\name(123)(1).exe"},      // three digits are no number
        {"C:\\d\\name().exe", {}, "C:\\d\\name()(1).exe"},
        {"C:\\d\\(3).exe", {}, "C:\\d\\(4).exe"},
        {"C:\\d\\.profile", {}, "C:\\d\\(1).profile"},
        {"C:\\d\\name(98).exe", {}, "C:\\d\\name(99).exe"},
        {"C:\\d\\name(98).exe", {"C:\\d\\name(99).exe"}, nullptr},   // reaching 100 gives up
        {"C:\\d\\name(99).exe", {}, nullptr},
        {"C:/d/name.exe", {}, "C:/d/name(1).exe"},
        // 0x5C as the second byte of a GBK character is no separator.
        {"C:\\d\\a.b\x95\\c.x", {}, "C:\\d\\a(1).b\x95\\c.x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Stands in for the disk: true means the candidate exists and the search goes on.
        auto path = freeLocalPath(c.path, [&](const std::string& p) { return c.taken.count(p) > 0; });
        if (!c.expected) {
            EXPECT_FALSE(path.has_value());
        } else {
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(*path, c.expected);
        }
    }
}

// With every name reported as taken, the candidates run from "a(1).exe" to "a(99).exe", which is
// 99 questions, and then the search ends. Without that bound it would never return.
TEST(FreeName, GivesUpAfterNinetyNineTries) {
    int tries = 0;
    auto path = freeLocalPath("C:\\d\\a.exe", [&](const std::string&) { return ++tries, true; });
    EXPECT_FALSE(path.has_value());
    EXPECT_EQ(tries, 99);
}

// Each part gets length / connections bytes and the last one also takes the remainder: 1000003
// over 5 gives four parts of 200000 and a last one of 200003. Zero connections count as one, and
// an empty file still has one part, from 0 to 0.
TEST(Parts, PlanSharesTheFileAmongConnections) {
    const struct {
        std::int64_t length;
        int connections;
        int running;
        std::int64_t firstEnd;
    } cases[] = {
        {20479, 5, 1, 20479},   // short files go over one connection
        {20480, 5, 5, 4096},
        {1000003, 5, 5, 200000},
        {0, 5, 1, 0},
        {100000, 0, 1, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        PartTable table;
        EXPECT_EQ(table.plan(c.length, c.connections), c.running);
        // Must stop the test on a mismatch, since front() and back() below need at least one part.
        ASSERT_EQ(table.parts().size(), static_cast<std::size_t>(c.running));
        EXPECT_EQ(table.parts().front().end, c.firstEnd);
        EXPECT_EQ(table.parts().back().end, c.length);
        // A part's end is exclusive, so each part starts exactly where the one before it ends,
        // with no gap or overlap.
        for (std::size_t i = 1; i < table.parts().size(); ++i)
            EXPECT_EQ(table.parts()[i].next, table.parts()[i - 1].end);
    }
}

// Connections are numbered from 1, and each of the two owns 50000 bytes here. The return value
// tells how many bytes were granted, which may be fewer than asked: after 30000, a second request
// for 30000 gets 20000. The position is where those bytes start in the file. A used-up part no
// longer belongs to its connection.
TEST(Parts, ReserveStopsAtThePartsEnd) {
    PartTable table;
    table.plan(100000, 2);
    std::int64_t position = -1;
    EXPECT_EQ(table.reserve(1, 30000, position), 30000);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(table.reserve(1, 30000, position), 20000);
    EXPECT_EQ(position, 30000);
    EXPECT_EQ(table.reserve(1, 30000, position), 0);
    EXPECT_FALSE(table.partOf(1).has_value());
    EXPECT_EQ(table.reserve(3, 10, position), 0);  // no part of its own
}

// Connection 2 has 600000 to 1000000 left, so the split falls at 600000 + 400000 / 2 = 800000. The
// slower side keeps the lower half because its transfer is already running there.
TEST(Parts, AFinishedConnectionTakesTheUpperHalfOfTheLargestPart) {
    PartTable table;
    table.plan(1000000, 2);
    std::int64_t position = 0;
    table.reserve(1, 500000, position);          // connection 1 done
    table.reserve(2, 100000, position);          // connection 2 at 600000
    auto work = table.handOn(1);
    ASSERT_TRUE(work.has_value());
    EXPECT_EQ(work->next, 800000);
    EXPECT_EQ(work->end, 1000000);
    EXPECT_EQ(table.partOf(2)->end, 800000);
    // Connection 2's bytes beyond the new end are no longer its to write.
    EXPECT_EQ(table.reserve(2, 300000, position), 200000);
    EXPECT_FALSE(table.partOf(2).has_value());
}

// Each part is two smallest splits long. After one reserved byte, connection 2 has one byte less
// than that left, so half of it would be below kSmallestSplit and connection 1 gets nothing.
TEST(Parts, SmallRemaindersAreNotSplit) {
    PartTable table;
    table.plan(4 * PartTable::kSmallestSplit, 2);
    std::int64_t position = 0;
    table.reserve(1, 2 * PartTable::kSmallestSplit, position);
    table.reserve(2, 1, position);
    EXPECT_FALSE(table.handOn(1).has_value());
}

// A part without an owner is handed over from where it stopped, at 501000, and not halved; a split
// would have started at 750500 and left the bytes before it to nobody.
TEST(Parts, AReleasedPartIsTakenWhole) {
    PartTable table;
    table.plan(1000000, 2);
    std::int64_t position = 0;
    table.reserve(2, 1000, position);
    table.release(2);
    table.reserve(1, 500000, position);
    auto work = table.handOn(1);
    ASSERT_TRUE(work.has_value());
    EXPECT_EQ(work->next, 501000);
    EXPECT_EQ(work->end, 1000000);
    EXPECT_EQ(work->owner, 1);
    EXPECT_FALSE(table.complete());
    EXPECT_EQ(table.reserve(1, 499000, position), 499000);
    // Reserving the last bytes is enough to complete the table; no separate report that they were
    // written is made here.
    EXPECT_TRUE(table.complete());
}

// A slow connection is spared when little is left at its own speed: 15000 at 10000 is 1.5 units of
// time, 1000000 is 100. A speed of 0 is crawling even with one byte left. The rows do not pin the
// exact limits.
TEST(Parts, CrawlingIsJudgedAgainstTheBestConnection) {
    const struct {
        std::int64_t own, best, remaining;
        bool crawling;
    } cases[] = {
        {10000, 2000000, 1000000, true},
        {10000, 2000000, 15000, false},    // almost done anyway
        {300000, 2000000, 9000000, false},
        {0, 2000000, 1, true},
        {0, 0, 1000000, false},            // nothing to compare with
    };
    for (const auto& c : cases)
        EXPECT_EQ(isCrawling(c.own, c.best, c.remaining), c.crawling) << c.own << " " << c.best << " " << c.remaining;
}

// Spaces around the number are allowed, but one stray character or a sign refuses the whole text.
// A value beyond 64 bits is refused too, not cut down to a wrong length.
TEST(Reply, LengthsAreWholeDecimalNumbers) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1234", 1234}, {" 0 ", 0}, {"8589934592", 8589934592LL}, {"", std::nullopt},
        {"12a", std::nullopt}, {"-1", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, length] : cases) EXPECT_EQ(readContentLength(text), length) << text;
}

// Both ends are inclusive, so the last byte of 1000 is 999 and "0-1000/1000" is refused. An
// unknown total is refused as well, since the result has to give all three numbers.
TEST(Reply, ContentRangeGivesTheRunAndTheTotal) {
    const struct {
        const char* text;
        bool valid;
        std::int64_t first, last, total;
    } cases[] = {
        {"bytes 0-99/1000", true, 0, 99, 1000},
        {"Bytes 500-999/1000", true, 500, 999, 1000},
        {"bytes 0-4294967296/8589934592", true, 0, 4294967296LL, 8589934592LL},
        {"bytes 0-99/*", false},
        {"bytes */1000", false},
        {"bytes 100-99/1000", false},
        {"bytes 0-1000/1000", false},
        {"items 0-9/10", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto range = readContentRange(c.text);
        ASSERT_EQ(range.has_value(), c.valid);
        if (!range) continue;
        EXPECT_EQ(range->first, c.first);
        EXPECT_EQ(range->last, c.last);
        EXPECT_EQ(range->total, c.total);
    }
}

// A partial reply is accepted only if it starts at the byte asked for, reaches the end asked for
// (the file's last byte for the open probe), and any length given equals last - first + 1. For
// 1000-1999 that is 1000 bytes. A missing length is tolerated, an unreadable one is not. A
// rejected range still reports the start and total it claimed.
TEST(Reply, IsReadAgainstTheRangeAsked) {
    // Marks a header that is absent, which is judged differently from one that is present but
    // unreadable.
    constexpr std::optional<std::string_view> none;
    const AskedRange probe{0, std::nullopt};      // "bytes=0-"
    const AskedRange part{1000, 1999};            // "bytes=1000-1999"
    const struct {
        const char* what;
        int status;
        std::optional<std::string_view> length, range;
        AskedRange asked;
        ReplyVerdict verdict;
        std::int64_t start, total;
    } cases[] = {
        {"whole file", 200, "5000", none, part, ReplyVerdict::Body, 0, 5000},
        {"whole file, no length", 200, none, none, probe, ReplyVerdict::NoLength, 0, -1},
        {"probe answered to the end", 206, "5000", "bytes 0-4999/5000", probe, ReplyVerdict::Body, 0, 5000},
        {"part answered", 206, "1000", "bytes 1000-1999/5000", part, ReplyVerdict::Body, 1000, 5000},
        {"part answered, no length", 206, none, "bytes 1000-1999/5000", part, ReplyVerdict::Body, 1000, 5000},
        {"one-byte file", 206, "1", "bytes 0-0/1", probe, ReplyVerdict::Body, 0, 1},
        {"the first byte for every range", 206, "1", "bytes 0-0/5000", part, ReplyVerdict::WrongRange, 0, 5000},
        {"the first byte for the probe", 206, "1", "bytes 0-0/5000", probe, ReplyVerdict::WrongRange, 0, 5000},
        {"starts earlier", 206, "1500", "bytes 500-1999/5000", part, ReplyVerdict::WrongRange, 500, 5000},
        {"starts later", 206, "500", "bytes 1500-1999/5000", part, ReplyVerdict::WrongRange, 1500, 5000},
        {"ends short", 206, "500", "bytes 1000-1499/5000", part, ReplyVerdict::WrongRange, 1000, 5000},
        {"length longer than the run", 206, "4000", "bytes 1000-1999/5000", part, ReplyVerdict::WrongRange, 1000, 5000},
        {"length shorter than the run", 206, "1", "bytes 1000-1999/5000", part, ReplyVerdict::WrongRange, 1000, 5000},
        {"length not a number", 206, "many", "bytes 1000-1999/5000", part, ReplyVerdict::WrongRange, 1000, 5000},
        {"no range", 206, "1000", none, part, ReplyVerdict::NoLength, 0, -1},
        {"unknown total", 206, "1000", "bytes 1000-1999/*", part, ReplyVerdict::NoLength, 0, -1},
        {"moved", 301, none, none, part, ReplyVerdict::Redirect, 0, -1},
        {"found", 302, "10", none, probe, ReplyVerdict::Redirect, 0, -1},
        {"not found", 404, "10", none, probe, ReplyVerdict::Refused, 0, -1},
        {"not satisfiable", 416, "0", "bytes */5000", part, ReplyVerdict::Refused, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplyReading reading = readReply(c.status, c.length, c.range, c.asked);
        EXPECT_EQ(reading.verdict, c.verdict);
        EXPECT_EQ(reading.start, c.start);
        EXPECT_EQ(reading.total, c.total);
        // Depends on the status alone, so it is true even for a 206 whose range was rejected or
        // could not be read.
        EXPECT_EQ(reading.ranged, c.status == 206);
    }
}

}  // namespace
}  // namespace corvalen
