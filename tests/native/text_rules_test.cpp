// GBK search and trimming, and reading texts as numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "toolkit/gbk_text_rule.h"
#include "toolkit/number_reading_rule.h"

namespace corvalen {
namespace {

using namespace std::string_literals;

// One row drives both searches, and both results are byte offsets, or npos for no match. In B0 41
// 62 41 the key a gives npos exactly and 3 with folding: the 41 at offset 1 is the second byte of
// a character, so only the last one is a letter A.
struct FindCase {
    // Becomes part of the test's name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char* name;
    std::string text, key;
    std::size_t exact, ignoringCase;
};

class GbkFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(GbkFind, MatchesOnlyAtCharacterStarts) {
    const FindCase& c = GetParam();
    EXPECT_EQ(gbk::find(c.text, c.key), c.exact);
    EXPECT_EQ(gbk::findIgnoreAsciiCase(c.text, c.key), c.ignoringCase);
}

// Only the start of a match is held to a character boundary. In x B0 B0 B0 the key B0 is found at
// 1, where the character B0 B0 begins, although the key covers just half of it.
constexpr std::size_t npos = gbk::npos;

// 啊 B0 A1, 鞍 B0 B0, 中 D6 D0, 国 B9 FA; a GBK trail byte may be ASCII (0x40-0x7E).
INSTANTIATE_TEST_SUITE_P(
    Cases, GbkFind,
    ::testing::Values(FindCase{"ascii", "hello", "ll", 2, 2},
                      FindCase{"emptyKey", "abc", "", 0, 0},
                      FindCase{"emptyText", "", "a", npos, npos},
                      FindCase{"keyLongerThanText", "ab", "abc", npos, npos},
                      FindCase{"wholeCharacters", "中国中国", "国中", 2, 2},
                      FindCase{"straddlingTwoCharacters", "\xB0\xA1\xB0\xA1", "\xA1\xB0", npos, npos},
                      FindCase{"straddleThenRealMatch", "\xB0\xA1\xB0\xA1x\xA1\xB0", "\xA1\xB0", 5, 5},
                      FindCase{"asciiTrailByteNotMatched", "\xB0" "A", "A", npos, npos},
                      FindCase{"asciiTrailByteThenRealOne", "\xB0" "AbA", "a", npos, 3},
                      FindCase{"sameBytesRealignedByALeadByte", "\xB0\xB0\xB0", "\xB0\xB0", 0, 0},
                      FindCase{"oddRunOfLeadBytes", "x\xB0\xB0\xB0", "\xB0", 1, 1},
                      FindCase{"loneLeadByteAtTheEnd", "ab\xB0", "\xB0", 2, 2},
                      FindCase{"foldsAsciiOnly", "TITLE-中", "title-中", npos, 0},
                      FindCase{"gbkBytesNotFolded", "\xC1\xA1", "\xE1\xA1", npos, npos}),
    [](const auto& info) { return std::string(info.param.name); });

// Characters have to be counted from the front even to trim the end. x B0 A1 A1 20 reads as x, B0
// A1, A1 20, so its last byte is no space and nothing goes. Tabs and line ends are kept.
TEST(GbkTrimSpaces, AsciiAndFullWidthSpacesFromBothEnds) {
    struct Case {
        std::string text, expected;
    };
    for (const Case& c : {Case{"  ab  ", "ab"}, Case{"\xA1\xA1" "ab\xA1\xA1", "ab"}, Case{" \xA1\xA1 a b \xA1\xA1 ", "a b"},
                          Case{"\tab\r\n", "\tab\r\n"}, Case{"", ""}, Case{"   ", ""}, Case{"\xA1\xA1\xA1\xA1", ""},
                          // B0 A1 A1 ends in a lone lead byte, not a space; B0 A1 | A1 A1 does end in
                          // one. A byte after a lead byte belongs to it, even a space.
                          Case{"\xB0\xA1\xA1", "\xB0\xA1\xA1"}, Case{"\xB0\xA1\xA1\xA1", "\xB0\xA1"},
                          Case{"x\xB0\xA1\xA1 ", "x\xB0\xA1\xA1 "}, Case{"\xA1", "\xA1"}})
        EXPECT_EQ(gbk::trimSpaces(c.text), c.expected) << c.text;
}

TEST(GbkHalfWidthDigits, FullWidthDigitsAndSignsBecomeOneByte) {
    EXPECT_EQ(gbk::halfWidthDigits("０１２３４５６７８９＋－"), "0123456789+-");
    EXPECT_EQ(gbk::halfWidthDigits("a１中2"), "a1中2");
    // B0 A3 is one character; the A3 B1 after its lead byte is not "１".
    EXPECT_EQ(gbk::halfWidthDigits("\xB0\xA3\xB1"), "\xB0\xA3\xB1");
}

// No digits give 0, and a sign counts only directly before them. Tabs and line ends are skipped at
// the front, but a full-width space is not, so A1 A1 5 reads as 0.
TEST(ReadInteger, SignDigitsAndSaturation) {
    struct Case {
        std::string text;
        std::int32_t value;
    };
    // The lowest value is spelled -2147483647 - 1 because 2147483648 alone does not fit an int.
    for (const Case& c : {Case{"42", 42}, Case{"  -17x", -17}, Case{"+8", 8}, Case{"\t\r\n 5", 5}, Case{"", 0},
                          Case{"abc", 0}, Case{"-", 0}, Case{"+-3", 0}, Case{"- 3", 0}, Case{"3.9", 3},
                          Case{"１２３", 123}, Case{"－４５", -45}, Case{"＋７", 7}, Case{" 1２3", 123},
                          Case{"\xA1\xA1" "5", 0}, Case{"2147483647", 2147483647}, Case{"2147483648", 2147483647},
                          Case{"99999999999999999999", 2147483647}, Case{"-2147483648", -2147483647 - 1},
                          Case{"-99999999999999999999", -2147483647 - 1}, Case{"007", 7}})
        EXPECT_EQ(readInteger(c.text), c.value) << c.text;
}

// The range is judged on the finished number, not on the exponent alone: 0.001e311 is 1e308 and
// fits a double, while 123456789e-340 is about 1.2e-332 and becomes 0. An exponent without digits
// is dropped, so 1e is 1.
TEST(ReadNumber, DecimalFloatingPoint) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string text;
        double value;
    };
    for (const Case& c : {Case{"12.5", 12.5}, Case{" -3e2", -300}, Case{".5", 0.5}, Case{"5.", 5}, Case{"1e", 1},
                          Case{"１２.５", 12.5}, Case{"－１.５", -1.5}, Case{"", 0}, Case{".", 0}, Case{"e5", 0},
                          Case{"inf", 0}, Case{"nan", 0}, Case{"0x10", 0}, Case{"1e400", inf}, Case{"-1e400", -inf},
                          Case{"1e-400", 0}, Case{"0.0000001e-320", 0}, Case{"123456789e-340", 0},
                          Case{"0.001e311", 1e308}, Case{"62.08333333333", 62.08333333333}})
        EXPECT_DOUBLE_EQ(readNumber(c.text), c.value) << c.text;
}

// Clamping has to come before the cast, as casting a double outside the int32 range is undefined.
// 1e400 reads as infinity and ends at 2147483647.
TEST(ReadNumberAsInt32, TruncatesTowardZeroAndSaturates) {
    struct Case {
        std::string text;
        std::int32_t value;
    };
    for (const Case& c : {Case{"12.9", 12}, Case{"-12.9", -12}, Case{"1e10", 2147483647}, Case{"-1e10", -2147483647 - 1},
                          Case{"1e400", 2147483647}, Case{"x", 0}, Case{"-0.5", 0}, Case{"１e3", 1000}})
        EXPECT_EQ(readNumberAsInt32(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace corvalen
