// What an update file must be, read from its own bytes: versions, the signer
// keys pinned by the setting, and the PE headers of a program or a library.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "update/pe_image_rule.h"
#include "update/signer_key_rule.h"
#include "update/version_rule.h"

namespace corvalen {
namespace {

TEST(Version, ReadsOneToFourDottedNumbers) {
    struct Case {
        const char* text;
        std::optional<ProgramVersion> expected;
    };
    const Case cases[] = {
        {"1", ProgramVersion{{1, 0, 0, 0}}},
        {"1.2.0", ProgramVersion{{1, 2, 0, 0}}},
        {"1.2.3.4", ProgramVersion{{1, 2, 3, 4}}},
        {"65535.0.0.65535", ProgramVersion{{65535, 0, 0, 65535}}},
        {"007.1", ProgramVersion{{7, 1, 0, 0}}},
        {"", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"65536", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1..2", std::nullopt},
        {".1", std::nullopt},
        {"1.", std::nullopt},
        {" 1.2", std::nullopt},
        {"1.2 ", std::nullopt},
        {"1,2", std::nullopt},
        {"-1", std::nullopt},
        {"1.2a", std::nullopt},
        {"\xA3\xB1", std::nullopt},  // a full-width digit
    };
    for (const Case& c : cases) EXPECT_EQ(parseVersion(c.text), c.expected) << c.text;
}

TEST(Version, ComparesPartByPartAndReadsTheFixedInfoHalves) {
    EXPECT_LT(*parseVersion("1.9"), *parseVersion("1.10"));
    EXPECT_LT(*parseVersion("1.2"), *parseVersion("1.2.0.1"));
    EXPECT_EQ(*parseVersion("1.2"), *parseVersion("1.2.0.0"));
    EXPECT_GT(*parseVersion("2"), *parseVersion("1.65535.65535.65535"));
    EXPECT_EQ(versionOf(0x00010002u, 0x00030004u), (ProgramVersion{{1, 2, 3, 4}}));
    EXPECT_EQ(versionText(*parseVersion("1.2")), "1.2.0.0");
}

const std::string kKeyA(64, 'a');
const std::string kKeyB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(SignerKeys, PinsEveryWellFormedEntryAndNothingElse) {
    struct Case {
        std::string setting;
        std::string digest;
        bool pinned;
    };
    const Case cases[] = {
        {kKeyA, kKeyA, true},
        {kKeyA + ";" + kKeyB, kKeyB, true},
        {" " + kKeyB + " ; " + kKeyA + " ;", kKeyA, true},
        {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", kKeyB, true},
        {kKeyA, kKeyB, false},
        {kKeyA.substr(1), kKeyA.substr(1), false},  // 63 digits are no digest
        {kKeyA + "0", kKeyA, false},
        {"", kKeyA, false},
        {kKeyA, "", false},
        {std::string(64, 'g'), std::string(64, 'g'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPinnedSignerKey(c.setting, c.digest), c.pinned) << c.setting;
}

TEST(SignerKeys, AnEmptySettingPinsNothingAndAMistypedOnePinsNoKey) {
    for (const char* none : {"", " ", ";", " ; ;"}) EXPECT_TRUE(noSignerKeysPinned(none)) << none;
    EXPECT_FALSE(noSignerKeysPinned(kKeyA));
    EXPECT_FALSE(noSignerKeysPinned("not a digest"));
    EXPECT_FALSE(isPinnedSignerKey("not a digest", kKeyA));
}

// A small PE32+ image written byte by byte: headers, one section holding a
// resource tree with a version resource.
class PeBuilder {
public:
    std::uint16_t machine = 0x8664;
    std::uint16_t characteristics = 0x0022;  // executable image, large address aware
    std::uint16_t subsystem = 2;
    bool withVersion = true;
    std::uint32_t versionMs = 0x00010002, versionLs = 0x00030000;

    std::string build() const {
        std::string b(0x400, '\0');
        b[0] = 'M', b[1] = 'Z';
        put32(b, 0x3C, 0x80);
        b.replace(0x80, 4, std::string("PE\0\0", 4));
        put16(b, 0x84, machine);
        put16(b, 0x86, 1);       // sections
        put16(b, 0x94, 240);     // optional header size
        put16(b, 0x96, characteristics);
        const std::size_t opt = 0x98;
        put16(b, opt, 0x20B);
        put16(b, opt + 68, subsystem);
        put32(b, opt + 108, 16);  // directories
        if (withVersion) {
            put32(b, opt + 112 + 16, 0x1000);  // resource directory RVA
            put32(b, opt + 112 + 20, 0x100);
        }
        const std::size_t section = opt + 240;
        b.replace(section, 5, ".rsrc");
        put32(b, section + 8, 0x200);
        put32(b, section + 12, 0x1000);
        put32(b, section + 16, 0x200);
        put32(b, section + 20, 0x200);
        // Resource tree at file 0x200 (RVA 0x1000): type 16 -> name 1 -> language -> data.
        const std::size_t r = 0x200;
        put16(b, r + 14, 1);
        put32(b, r + 16, 16);
        put32(b, r + 20, 0x80000000u | 0x18);
        put16(b, r + 0x18 + 14, 1);
        put32(b, r + 0x18 + 16, 1);
        put32(b, r + 0x18 + 20, 0x80000000u | 0x30);
        put16(b, r + 0x30 + 14, 1);
        put32(b, r + 0x30 + 16, 0x409);
        put32(b, r + 0x30 + 20, 0x48);
        put32(b, r + 0x48, 0x1060);  // data RVA
        put32(b, r + 0x48 + 4, 92);
        const std::size_t v = r + 0x60;
        put16(b, v, 92);
        put16(b, v + 2, 52);
        const std::u16string key = u"VS_VERSION_INFO";
        for (std::size_t i = 0; i < key.size(); ++i) put16(b, v + 6 + 2 * i, key[i]);
        put32(b, v + 40, 0xFEEF04BDu);
        put32(b, v + 48, versionMs);
        put32(b, v + 52, versionLs);
        return b;
    }

private:
    static void put16(std::string& b, std::size_t at, std::uint16_t value) {
        b[at] = static_cast<char>(value), b[at + 1] = static_cast<char>(value >> 8);
    }
    static void put32(std::string& b, std::size_t at, std::uint32_t value) {
        put16(b, at, static_cast<std::uint16_t>(value)), put16(b, at + 2, static_cast<std::uint16_t>(value >> 16));
    }
};

TEST(PeImage, TellsAProgramOfThisMachineWithItsVersionFromALibraryOrAnotherMachine) {
    struct Case {
        const char* what;
        PeBuilder pe;
        bool program;
        std::optional<ProgramVersion> version;
    };
    PeBuilder program, library, arm, driver, unversioned;
    library.characteristics |= 0x2000;
    arm.machine = 0xAA64;
    driver.subsystem = 1;
    unversioned.withVersion = false;
    const Case cases[] = {
        {"program", program, true, ProgramVersion{{1, 2, 3, 0}}},
        {"library", library, false, ProgramVersion{{1, 2, 3, 0}}},
        {"another machine", arm, false, ProgramVersion{{1, 2, 3, 0}}},
        {"native subsystem", driver, false, ProgramVersion{{1, 2, 3, 0}}},
        {"no version resource", unversioned, true, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<PeImage> image = readPeImage(c.pe.build());
        ASSERT_TRUE(image) << c.what;
        EXPECT_EQ(image->isProgramFor(0x8664), c.program) << c.what;
        EXPECT_EQ(image->fileVersion, c.version) << c.what;
    }
}

TEST(PeImage, RefusesWhatIsNoImageAndEveryCutOfOne) {
    for (const std::string& bytes : {std::string(), std::string("MZ"), std::string(0x400, '\0'), std::string("not a program")})
        EXPECT_FALSE(readPeImage(bytes));
    const std::string whole = PeBuilder().build();
    // Cut anywhere, the headers or the version are missing, never read past the end.
    for (std::size_t size = 0; size < whole.size(); size += 7) {
        std::optional<PeImage> image = readPeImage(std::string_view(whole).substr(0, size));
        if (image) {
            EXPECT_FALSE(image->fileVersion && size < 0x2BC) << size;
        }
    }
}

}  // namespace
}  // namespace corvalen
