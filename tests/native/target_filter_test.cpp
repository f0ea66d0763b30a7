#include <gtest/gtest.h>

#include <string>

#include "automation/target_filter_rule.h"

using namespace corvalen;

TEST(TargetFilter, ClassMatchesExactlyOrAnEmptyFilter) {
    struct {
        const char* className;
        const char* filter;
        bool passes;
    } cases[] = {
        {"TXGuiFoundation", "TXGuiFoundation", true},
        {"TXGuiFoundation", "txguifoundation", false},
        {"TXGuiFoundationX", "TXGuiFoundation", false},
        {"TXGui", "TXGuiFoundation", false},
        {"AnyClass", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(classPasses(c.className, c.filter), c.passes) << c.className << " / " << c.filter;
}

TEST(TargetFilter, TitleContainsTheFilterIgnoringAsciiCase) {
    struct {
        std::string title;
        std::string filter;
        bool passes;
    } cases[] = {
        {"语音房间-一", "-", true},
        {"语音房间一", "-", false},
        {"ROOM 12", "room", true},
        {"room 12", "ROOM", true},
        {"", "", true},
        {"anything", "", true},
        // "-" is 0x2D; no GBK trail byte is 0x2D, but "@" (0x40) is one: a
        // match may not start on the second byte of a character.
        {"\x81\x40", "@", false},
        {"\x81\x40@", "@", true},
        {"\x81\x61", "a", false},  // a trail byte 'a' is no letter a
    };
    for (const auto& c : cases) EXPECT_EQ(titlePasses(c.title, c.filter), c.passes) << c.title << " / " << c.filter;
}

TEST(TargetFilter, OnlyTheFirst254BytesCount) {
    std::string title(254, 'x');
    EXPECT_FALSE(titlePasses(title + "-", "-"));
    title[253] = '-';
    EXPECT_TRUE(titlePasses(title + "more", "-"));
    EXPECT_FALSE(classPasses(std::string(254, 'c') + "d", std::string(254, 'c') + "d"));
}
