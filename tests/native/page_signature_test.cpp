// The maker's signature of the update page: the bytes it covers, and the
// signature lines a section carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/page_signature_rule.h"
#include "update/update_page_rule.h"

namespace corvalen {
namespace {

using namespace std::string_literals;

const std::string kPage =
    "<p>是否强制更新=是</p>\r\n<p>是否提示更新=否</p>\r\n<p>自动更新地址=http://h/c-1.0.1.exe</p>\r\n"
    "<p>程序名字=corvalen.exe</p>\r\n<p>程序版本=1.0.1</p>\r\n";

TEST(SignedPageBytes, AreThePrefixThenEachKeyItsValueAndTheTerminatorOnALine) {
    EXPECT_EQ(signedPageBytes(kPage),
              "Corvalen update page 1\n是否强制更新=是</p>\n是否提示更新=否</p>\n自动更新地址=http://h/c-1.0.1.exe</p>\n"
              "程序名字=corvalen.exe</p>\n程序版本=1.0.1</p>\n");
}

TEST(SignedPageBytes, TakeTheValuesAsTheReaderReadsThem) {
    // Missing keys and blanks as read; the first occurrence counts; text
    // between the values and the signature lines themselves are not signed.
    const std::string section = "x<p>程序名字= a.exe </p>是否强制更新=是</p>程序名字=b.exe</p><p>更新页签名=QUJD</p>";
    EXPECT_EQ(signedPageBytes(section),
              "Corvalen update page 1\n是否强制更新=是</p>\n是否提示更新=</p>\n自动更新地址=</p>\n程序名字= a.exe </p>\n"
              "程序版本=</p>\n");
    EXPECT_EQ(signedPageBytes(section), signedPageBytes(std::string(section) + "<p>更新页签名=REVG</p>"));
}

// Each value that a forged page could change changes the signed bytes.
TEST(SignedPageBytes, DifferForEveryChangedValue) {
    const std::string signedBytes = signedPageBytes(kPage);
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"是否强制更新=是", "是否强制更新=否"},
             {"是否提示更新=否", "是否提示更新=是"},
             {"http://h/c-1.0.1.exe", "http://evil/c.exe"},
             {"程序名字=corvalen.exe", "程序名字=other.exe"},
             {"程序版本=1.0.1", "程序版本=1.0.2"},
             {"程序版本=1.0.1", "程序版本=1.0.1 "}}) {
        std::string changed = kPage;
        changed.replace(changed.find(from), from.size(), to);
        EXPECT_NE(signedPageBytes(changed), signedBytes) << to;
    }
}

struct Base64Case {
    const char* name;
    std::string text;
    bool accepted;
    std::string bytes;
};

class Base64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64, DecodesOnlyTheOneEncodingThePublishWrites) {
    const Base64Case& c = GetParam();
    std::string bytes;
    EXPECT_EQ(decodeBase64(c.text, bytes), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(bytes, c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Base64,
                         ::testing::Values(Base64Case{"threeBytes", "QUJD", true, "ABC"},
                                           Base64Case{"onePad", "QUI=", true, "AB"},
                                           Base64Case{"twoPads", "QQ==", true, "A"},
                                           Base64Case{"allDigits", "+/9z", true, "\xfb\xff\x73"},
                                           Base64Case{"zeroBytes", "AAAA", true, "\0\0\0"s},
                                           Base64Case{"empty", "", false, ""},
                                           Base64Case{"notAMultipleOfFour", "QUJDR", false, ""},
                                           Base64Case{"blankInside", "QU D", false, ""},
                                           Base64Case{"lineBreak", "QUJD\nQUJD", false, ""},
                                           Base64Case{"padInTheMiddle", "QQ==QUJD", false, ""},
                                           Base64Case{"threePads", "Q===", false, ""},
                                           Base64Case{"leftoverBitsSet", "QR==", false, ""},
                                           Base64Case{"urlAlphabet", "-_-_", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageSignatures, AreEveryWellFormedSignatureLineInOrder) {
    EXPECT_TRUE(pageSignatures(kPage).empty());
    EXPECT_EQ(pageSignatures(kPage + "<p>更新页签名=QUJD</p>\r\n<p>更新页签名=REVG</p>"),
              (std::vector<std::string>{"ABC", "DEF"}));
    // A broken line is passed over, the next one still read; one without
    // its terminator ends the search.
    EXPECT_EQ(pageSignatures("更新页签名=QU*D</p>更新页签名=REVG</p>更新页签名=R0hJ"), (std::vector<std::string>{"DEF"}));
    // The key inside a two-byte character is no key.
    EXPECT_TRUE(pageSignatures("\xB8更新页签名=QUJD</p>").empty());
}

// The page as the publish writes it, signature lines after the values: a
// reader of the four values alone (an older copy's) reads them as from the
// page without those lines.
TEST(PageSignatures, LeaveTheFourValuesOfAnOlderReaderAsTheyWere) {
    const std::string signedSection = kPage + "<p>更新页签名=QUJD</p>\r\n<p>更新页签名=REVG</p>\r\n";
    for (std::string_view key :
         {update_page::forcedKey, update_page::askKey, update_page::addressKey, update_page::programNameKey}) {
        EXPECT_EQ(updateValue(signedSection, key), updateValue(kPage, key)) << key;
        EXPECT_FALSE(updateValue(signedSection, key).empty()) << key;
    }
    EXPECT_EQ(signedPageBytes(signedSection), signedPageBytes(kPage));
}

TEST(PageSignatures, StopAtTheBoundsOfWhatARenewalNeeds) {
    std::string many;
    for (int i = 0; i < 6; ++i) many += "<p>更新页签名=QUJD</p>";
    EXPECT_EQ(pageSignatures(many).size(), page_signature::maxSignatures);
    const std::string tooLong(page_signature::maxEncodedSize + 4, 'A');
    EXPECT_TRUE(pageSignatures("更新页签名=" + tooLong + "</p>").empty());
    const std::string longest(page_signature::maxEncodedSize, 'A');
    EXPECT_EQ(pageSignatures("更新页签名=" + longest + "</p>").size(), 1u);
}

}  // namespace
}  // namespace corvalen
