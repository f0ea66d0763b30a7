// The update page: the section between the markers, the four key=value texts,
// and the GBK-aware search underneath.
#include <gtest/gtest.h>

#include <string>

#include "update/update_page_rule.h"

namespace corvalen {
namespace {

using namespace std::string_literals;

// An empty expected value stands both for a missing key and for nothing between the keys;
// textBetween does not tell them apart.
struct BetweenCase {
    // Used as the suffix of the test's name, where gtest takes only letters, digits and
    // underscores and no name twice.
    const char* name;
    std::string text, open, close, expected;
};

class TextBetween : public ::testing::TestWithParam<BetweenCase> {};

// The closing key is looked for only behind the opening one, so ]a[b] gives b. In [ B0 5D x ] the
// first 5D is the second byte of a character, so the cut runs on to the last bracket and gives B0
// 5D x.
TEST_P(TextBetween, CutsAfterTheFirstOpeningKeyUpToTheFirstClosingKeyAfterIt) {
    const BetweenCase& c = GetParam();
    EXPECT_EQ(textBetween(c.text, c.open, c.close), c.expected);
}

// 啊 is B0 A1; 学 is D1 A7; 鞍 is B0 B0. A key whose bytes appear from the
// second byte of one character into the next must not match there.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextBetween,
    ::testing::Values(
        BetweenCase{"plain", "a[x]b", "[", "]", "x"},
        BetweenCase{"firstOpeningCounts", "[1][2]", "[", "]", "1"},
        BetweenCase{"closingRightAfterOpening", "[]x]", "[", "]", ""},
        BetweenCase{"noClosing", "[abc", "[", "]", ""},
        BetweenCase{"openingEndsTheText", "abc[", "[", "]", ""},
        BetweenCase{"missingOpeningGivesEmpty", "abc]def", "[", "]", ""},
        BetweenCase{"closingBeforeOpeningIgnored", "]a[b]", "[", "]", "b"},
        BetweenCase{"emptyText", "", "[", "]", ""},
        BetweenCase{"multiByteKeys", "前////开始内容////结束后", "////开始", "////结束", "内容"},
        BetweenCase{"openingStraddlesCharacters", "\xB0\xA1\xA7x]", "\xA1\xA7", "]", ""},
        BetweenCase{"openingAtACharacterStartMatches", "\xB0\xA1\xA1\xA7x]", "\xA1\xA7", "]", "x"},
        BetweenCase{"closingStraddlesCharacters", "[\xB0\xA1\xB0\xA1]", "[", "\xA1\xB0", ""},
        BetweenCase{"closingStraddleSkippedForALaterMatch", "[\xB0\xA1\xB0\xA1x\xA1\xB0y", "[", "\xA1\xB0",
                    "\xB0\xA1\xB0\xA1x"},
        BetweenCase{"asciiKeyInsideASecondByte", "[\xB0]x]", "[", "]", "\xB0]x"},
        BetweenCase{"leadByteEndingTheText", "[ab\xB0", "[", "\xB0", "ab"},
        BetweenCase{"caseSensitive", "k=v</P>w</p>", "k=", "</p>", "v</P>w"}),
    [](const auto& info) { return std::string(info.param.name); });

// The opening html tag is 6 bytes long, and the case leadByteBeforeTheMarkerHidesIt cuts just that
// off. The lead byte put in its place takes the first slash as its second byte, which leaves three
// slashes at a character start and no marker.
std::string section(std::string_view inner) { return "<html>////开始" + std::string(inner) + "////结束</html>"; }

// The four values are compared as read, blanks included, and an empty one stands for a value not
// found in the section.
struct PageCase {
    const char* name;
    std::string body;
    std::string forced, ask, address, programName;
};

class UpdatePage : public ::testing::TestWithParam<PageCase> {};

TEST_P(UpdatePage, ReadsTheFourValuesFromTheSection) {
    const PageCase& c = GetParam();
    // s is only a view, so pageText and updateSection must hand on parts of c.body and not of a
    // copy that ends with this statement.
    std::string_view s = updateSection(pageText(c.body));
    EXPECT_EQ(updateValue(s, update_page::forcedKey), c.forced);
    EXPECT_EQ(updateValue(s, update_page::askKey), c.ask);
    EXPECT_EQ(updateValue(s, update_page::addressKey), c.address);
    EXPECT_EQ(updateValue(s, update_page::programNameKey), c.programName);
}

// A value needs its closing tag inside the section, and the section needs both markers. A zero
// byte inside the section therefore loses the values before it as well: the text ends there, the
// closing marker is gone, and zeroByteInsideTheSection gives four empty values.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatePage,
    ::testing::Values(
        PageCase{"askNotForced",
                 section("<p>是否强制更新=否</p><p>是否提示更新=是</p><p>自动更新地址=http://h/n.exe</p>"
                         "<p>程序名字=n.exe</p>"),
                 "否", "是", "http://h/n.exe", "n.exe"},
        PageCase{"keysInAnyOrderFirstOccurrenceCounts",
                 section("程序名字=a.exe</p>是否提示更新=是</p>程序名字=b.exe</p>"), "", "是", "", "a.exe"},
        PageCase{"blanksAroundYesKept", section("是否强制更新= 是</p>是否提示更新=是 </p>"), " 是", "是 ", "", ""},
        PageCase{"bothFlags", section("是否强制更新=是</p>是否提示更新=是</p>"), "是", "是", "", ""},
        PageCase{"keyAfterTheClosingMarkerNotSeen", section("是否强制更新=否</p>") + "是否提示更新=是</p>", "否", "",
                 "", ""},
        PageCase{"noTerminatorAnywhere", section("是否提示更新=是"), "", "", "", ""},
        PageCase{"terminatorOnlyAfterTheSection", section("是否提示更新=是") + "</p>", "", "", "", ""},
        PageCase{"secondOpeningMarkerIsContent",
                 "////开始是否提示更新=是</p>////开始是否强制更新=是</p>////结束", "是", "是", "", ""},
        PageCase{"zeroByteBeforeTheSection", "<html>\0"s + section("是否提示更新=是</p>"), "", "", "", ""},
        PageCase{"zeroByteInsideTheSection", "////开始是否提示更新=是</p>\0是否强制更新=是</p>////结束"s, "", "", "",
                 ""},
        PageCase{"blanksKeptAroundTheAddress",
                 section("自动更新地址=  http://h/n.exe\xA1\xA1\r\n</p>程序名字= n.exe </p>"), "", "",
                 "  http://h/n.exe\xA1\xA1\r\n", " n.exe "},
        PageCase{"keyStraddlingALeadByte", section("\xB0是否提示更新=是</p>"), "", "", "", ""},
        PageCase{"leadByteBeforeTheMarkerHidesIt", "\xB0" + section("是否提示更新=是</p>").substr(6), "", "", "", ""},
        PageCase{"noSection", "<html>是否提示更新=是</p></html>", "", "", "", ""},
        PageCase{"noClosingMarker", "////开始是否提示更新=是</p>", "", "", "", ""},
        PageCase{"noOpeningMarker", "是否提示更新=是</p>////结束", "", "", "", ""},
        PageCase{"capitalTerminatorIsNotOne", section("是否提示更新=是</P>x</p>"), "", "是</P>x", "", ""},
        PageCase{"emptyBody", "", "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing is trimmed here, unlike for a version. A page with a blank before 是 gives the value with
// that blank, and it does not count as yes.
TEST(UpdateFlag, OnlyExactlyYesCounts) {
    EXPECT_TRUE(isYes("是"));
    for (std::string_view no : {"", "否", " 是", "是 ", "是是", "\xA1\xA1是", "yes"}) EXPECT_FALSE(isYes(no)) << no;
}

// A missing version and an unreadable one are different answers: blanks alone count as none, while
// v1.3 is Unreadable. Half-width and full-width spaces are trimmed before reading, but a tab is
// not, so 1.3 with a tab after it is Unreadable too.
TEST(PageVersion, OffersAnUpdateOnlyWhenNoVersionOrANewerOneIsNamed) {
    const ProgramVersion running{{1, 2, 0, 0}};
    using Offer = VersionOffer;
    struct Case {
        std::string inner;
        Offer offer;
    };
    // A literal is split after a hex escape when the next character is a hex digit, which the
    // escape would otherwise take in.
    const Case cases[] = {
        {"<p>是否强制更新=是</p>", Offer::NoVersion},  // the original four values
        {"<p>程序版本=</p>", Offer::NoVersion},
        {"<p>程序版本= \xA1\xA1</p>", Offer::NoVersion},  // blanks only
        {"<p>程序版本=1.3", Offer::NoVersion},               // no terminator: no value
        {"<p>程序版本=1.2.1</p>", Offer::Newer},
        {"<p>程序版本=2</p>", Offer::Newer},
        {"<p>程序版本=1.2.0.1</p>", Offer::Newer},
        {"<p>程序版本= 1.3 </p>", Offer::Newer},  // blanks around it do not count
        {"<p>程序版本=\xA1\xA1" "1.3\xA1\xA1</p>", Offer::Newer},
        {"<p>程序版本=1.2</p>", Offer::NotNewer},  // the same version, written shorter
        {"<p>程序版本=1.2.0.0</p>", Offer::NotNewer},
        {"<p>程序版本= 1.2 </p>", Offer::NotNewer},
        {"<p>程序版本=1.1.9</p>", Offer::NotNewer},
        {"<p>程序版本=0.9</p>", Offer::NotNewer},
        {"<p>程序版本=1.0</p><p>程序版本=9.0</p>", Offer::NotNewer},  // the first occurrence counts
        // Present but no version: nothing is offered, whatever the flags say.
        {"<p>程序版本=v1.3</p>", Offer::Unreadable},
        {"<p>程序版本=1.3 beta</p>", Offer::Unreadable},
        {"<p>程序版本=1.3\t</p>", Offer::Unreadable},  // only spaces are trimmed
        {"<p>程序版本=1.2.3.4.5</p>", Offer::Unreadable},
        {"<p>程序版本=\xA3\xB2</p>", Offer::Unreadable},  // a full-width digit
    };
    for (const Case& c : cases) {
        std::string body = section(c.inner);
        EXPECT_EQ(versionOffer(updateSection(body), running), c.offer) << c.inner;
    }
    // The temporary text lives until the end of the statement, long enough for pageVersion, which
    // returns the numbers themselves.
    EXPECT_EQ(pageVersion(updateSection(section("<p>程序版本=3.4</p>"))), (ProgramVersion{{3, 4, 0, 0}}));
    EXPECT_EQ(pageVersion(updateSection(section("<p>程序版本= 3.4 </p>"))), (ProgramVersion{{3, 4, 0, 0}}));
    EXPECT_EQ(pageVersion(updateSection(section("<p>程序版本=v3.4</p>"))), std::nullopt);
}

// The s suffix keeps the zeros in the literals; without it the text would already end at the first
// one.
TEST(PageText, EndsAtTheFirstZeroByte) {
    EXPECT_EQ(pageText("ab\0cd\0"s), "ab");
    EXPECT_EQ(pageText("abc"), "abc");
    EXPECT_EQ(pageText("\0abc"s), "");
}

}  // namespace
}  // namespace corvalen
