// What an update file must be, read from its own bytes: versions, the signer
// keys pinned by the setting, the PE headers of a program or a library, and
// the signatures in its certificate table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "update/pe_image_rule.h"
#include "update/signature_table_rule.h"
#include "update/signer_key_rule.h"
#include "update/version_resource_rule.h"
#include "update/version_rule.h"

namespace corvalen {
namespace {

using namespace std::string_literals;

// Parts left out count as 0, and each part must fit 16 bits, so 65536 is refused and twenty nines
// must not wrap round to a small number. Blanks are refused here as well; a caller that allows
// them has to trim first.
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

// Parts compare as numbers, so 1.9 is below 1.10, which a comparison of texts would turn round.
// The texts here must be readable ones, since the optional is dereferenced unchecked.
TEST(Version, ComparesPartByPartAndReadsTheFixedInfoHalves) {
    EXPECT_LT(*parseVersion("1.9"), *parseVersion("1.10"));
    EXPECT_LT(*parseVersion("1.2"), *parseVersion("1.2.0.1"));
    EXPECT_EQ(*parseVersion("1.2"), *parseVersion("1.2.0.0"));
    EXPECT_GT(*parseVersion("2"), *parseVersion("1.65535.65535.65535"));
    // Each 32-bit half carries two parts, the earlier one in the high 16 bits: 0x00010002 is 1.2
    // and 0x00030004 is 3.4.
    EXPECT_EQ(versionOf(0x00010002u, 0x00030004u), (ProgramVersion{{1, 2, 3, 4}}));
    EXPECT_EQ(versionText(*parseVersion("1.2")), "1.2.0.0");
}

const std::string kKeyA(64, 'a');
const std::string kKeyB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The setting is split at semicolons, spaces around an entry are dropped and letter case is
// ignored. Being equal is not enough: the rows with 63 digits and with 64 times g pass the same
// text twice and still fail, as an entry must be 64 hex digits.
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

// The two functions together tell an empty setting from a mistyped one. For "not a digest" both
// return false, so a typing mistake is not taken for a setting without keys.
TEST(SignerKeys, AnEmptySettingPinsNothingAndAMistypedOnePinsNoKey) {
    for (const char* none : {"", " ", ";", " ; ;"}) EXPECT_TRUE(noSignerKeysPinned(none)) << none;
    EXPECT_FALSE(noSignerKeysPinned(kKeyA));
    EXPECT_FALSE(noSignerKeysPinned("not a digest"));
    EXPECT_FALSE(isPinnedSignerKey("not a digest", kKeyA));
}

// Writes the low byte first, as PE files and version resources store numbers: 0x8664 becomes 64
// 86. The string must already reach past at + 1, since nothing here grows it.
void put16(std::string& b, std::size_t at, std::uint16_t value) {
    b[at] = static_cast<char>(value), b[at + 1] = static_cast<char>(value >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t value) {
    put16(b, at, static_cast<std::uint16_t>(value)), put16(b, at + 2, static_cast<std::uint16_t>(value >> 16));
}
// Rounds the length up to a multiple of 4: 38 becomes 40, and 40 stays. It counts from the start
// of this string, which agrees with the outer block only because a child is itself placed at a
// multiple of 4.
void padTo4(std::string& b) { b.resize((b.size() + 3) & ~std::size_t{3}, '\0'); }

// One node of a version resource as the resource compiler writes it: its
// length, its value's length, its type, its key, then its value and its
// children, each beginning at a multiple of 4 bytes.
std::string versionNode(std::u16string_view key, const std::string& value, std::uint16_t valueLength,
                        const std::vector<std::string>& children = {}) {
    // Room for the three 16-bit fields, which are filled in last because the length is known only
    // once the children are in.
    std::string b(6, '\0');
    for (char16_t c : key) b += {static_cast<char>(c), static_cast<char>(c >> 8)};
    b += std::string(2, '\0');
    // VS_VERSION_INFO has 15 characters, so header, key and its zero take 6 + 30 + 2 = 38 bytes
    // and the value starts at 40.
    padTo4(b);
    b += value;
    for (const std::string& child : children) {
        padTo4(b);
        b += child;
    }
    put16(b, 0, static_cast<std::uint16_t>(b.size()));
    put16(b, 2, valueLength);
    // Type 1 is text and 0 is binary, told apart by the unit of the value's length. The fixed info
    // gives 52 for 52 bytes and is binary; the string 1.2.3 gives 6 characters, its zero included,
    // for 12 bytes and is text.
    put16(b, 4, value.empty() || valueLength == value.size() ? 0 : 1);
    return b;
}
std::string versionString(std::u16string_view key, std::u16string_view text) {
    std::string value;
    for (char16_t c : text) value += {static_cast<char>(c), static_cast<char>(c >> 8)};
    value += std::string(2, '\0');
    return versionNode(key, value, static_cast<std::uint16_t>(text.size() + 1));
}

// A VS_VERSIONINFO of version 1.2.3.0 with a string table of `strings`
// (none: no StringFileInfo at all).
std::string versionBlock(const std::vector<std::string>& strings, std::uint32_t ms = 0x00010002,
                         std::uint32_t ls = 0x00030000) {
    std::string fixed(52, '\0');
    put32(fixed, 0, 0xFEEF04BDu);
    put32(fixed, 8, ms);
    put32(fixed, 12, ls);
    std::vector<std::string> children;
    if (!strings.empty()) children.push_back(versionNode(u"StringFileInfo", "", 0, {versionNode(u"040904B0", "", 0, strings)}));
    children.push_back(versionNode(u"VarFileInfo", "", 0));
    return versionNode(u"VS_VERSION_INFO", fixed, 52, children);
}
std::vector<std::string> ourStrings() {
    return {versionString(u"FileVersion", u"1.2.3"), versionString(u"InternalName", u"corvalen_test"),
            versionString(u"ProductName", u"Corvalen")};
}
const ProductIdentity kOurs{u"Corvalen", u"corvalen_test"};

// A small PE32+ image written byte by byte: headers, one section holding a
// resource tree with a version resource.
class PeBuilder {
public:
    // A file offset, just behind the resource tree, which ends at 0x258. The image is 0x400 bytes
    // long, so a version block may take up to 0x1A0 bytes; the one from ourStrings() takes 0x154.
    static constexpr std::size_t kVersionAt = 0x260;
    std::uint16_t machine = 0x8664;
    std::uint16_t characteristics = 0x0022;  // executable image, large address aware
    std::uint16_t subsystem = 2;
    bool withVersion = true;
    std::string version = versionBlock(ourStrings());

    std::string build() const {
        std::string b(0x400, '\0');
        b[0] = 'M', b[1] = 'Z';
        put32(b, 0x3C, 0x80);
        // The length is given because a string built from the literal alone would end at its first
        // zero.
        b.replace(0x80, 4, std::string("PE\0\0", 4));
        put16(b, 0x84, machine);
        put16(b, 0x86, 1);       // sections
        // 112 bytes of PE32+ fields and 16 directories of 8 bytes make 240, so the section table
        // starts at 0x98 + 240 = 0x188.
        put16(b, 0x94, 240);     // optional header size
        put16(b, 0x96, characteristics);
        const std::size_t opt = 0x98;
        put16(b, opt, 0x20B);
        put16(b, opt + 68, subsystem);
        put32(b, opt + 108, 16);  // directories
        if (withVersion) {
            // The resource directory is entry 2, hence 2 * 8 = 16 bytes into the table. Left at
            // zero, the image has no resources.
            put32(b, opt + 112 + 16, 0x1000);  // resource directory RVA
            put32(b, opt + 112 + 20, 0x100);
        }
        const std::size_t section = opt + 240;
        b.replace(section, 5, ".rsrc");
        // Memory size, RVA, file size and file offset of the section. They map RVA 0x1000 to file
        // offset 0x200, so a reader turns an RVA into a file offset by taking off 0xE00.
        put32(b, section + 8, 0x200);
        put32(b, section + 12, 0x1000);
        put32(b, section + 16, 0x200);
        put32(b, section + 20, 0x200);
        // Resource tree at file 0x200 (RVA 0x1000): type 16 -> name 1 -> language -> data.
        const std::size_t r = 0x200;
        put16(b, r + 14, 1);
        put32(b, r + 16, 16);
        // The high bit marks another directory rather than data. Offsets in the tree count from
        // its own start, and 0x18 is one 16-byte directory header with one 8-byte entry.
        put32(b, r + 20, 0x80000000u | 0x18);
        put16(b, r + 0x18 + 14, 1);
        put32(b, r + 0x18 + 16, 1);
        put32(b, r + 0x18 + 20, 0x80000000u | 0x30);
        put16(b, r + 0x30 + 14, 1);
        put32(b, r + 0x30 + 16, 0x409);
        put32(b, r + 0x30 + 20, 0x48);
        // Unlike the offsets above, this is an RVA: 0x1000 + 0x260 - 0x200 = 0x1060.
        put32(b, r + 0x48, 0x1000 + kVersionAt - r);  // data RVA
        put32(b, r + 0x48 + 4, static_cast<std::uint32_t>(version.size()));
        b.replace(kVersionAt, version.size(), version);
        return b;
    }
    std::size_t versionEnd() const { return kVersionAt + version.size(); }
};

// A PE32+ image's headers with a certificate table at `tableAt` holding
// each of `signatures` (WIN_CERTIFICATE entries on 8-byte boundaries).
std::string signedImage(const std::vector<std::string>& signatures, std::size_t tableAt = 0x200) {
    auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
    };
    std::string image(tableAt, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put32(image, 0x3C, 0x40);
    image.replace(0x40, 4, "PE\0\0"s);
    image[0x58] = 0x0B;  // PE32+
    image[0x59] = 0x02;
    put32(image, 0x58 + 108, 16);  // data directories
    std::string table;
    for (const std::string& signature : signatures) {
        std::string entry(8, '\0');
        put32(entry, 0, static_cast<std::uint32_t>(8 + signature.size()));
        entry[5] = 0x02;  // revision 2.0
        entry[6] = 0x02;  // PKCS#7 SignedData
        entry += signature;
        entry.resize((entry.size() + 7) / 8 * 8, '\0');
        table += entry;
    }
    put32(image, 0x58 + 112 + 4 * 8, static_cast<std::uint32_t>(tableAt));
    put32(image, 0x58 + 112 + 4 * 8 + 4, static_cast<std::uint32_t>(table.size()));
    return image + table;
}

TEST(CertificateTable, ReadsEachSignatureAndPutsAnotherInTheTablesPlace) {
    const std::string image = signedImage({"first signature", "second"});
    const std::optional<CertificateTable> table = readCertificateTable(image);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->offset, 0x200u);
    EXPECT_EQ(table->signatures, (std::vector<std::string_view>{"first signature", "second"}));

    // The nested one in the table's place: the bytes before it unchanged,
    // the directory's size that of the one entry.
    const std::optional<std::string> copy = withSignature(image, *table, "nested");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->substr(0, 0x58 + 112 + 36), image.substr(0, 0x58 + 112 + 36));
    EXPECT_EQ(copy->substr(0x58 + 112 + 40, 0x200 - (0x58 + 112 + 40)), image.substr(0x58 + 112 + 40, 0x200 - (0x58 + 112 + 40)));
    const std::optional<CertificateTable> again = readCertificateTable(*copy);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->signatures, std::vector<std::string_view>{"nested"});
    EXPECT_EQ(copy->size(), 0x200u + 16);
}

TEST(CertificateTable, RefusesATableOutsideTheFileOrNotAtItsEnd) {
    const std::string image = signedImage({"signature"});
    EXPECT_FALSE(readCertificateTable(image.substr(0, image.size() - 1)));  // the table cut
    EXPECT_FALSE(readCertificateTable("MZ"s + std::string(100, '\0')));      // no PE header
    std::string overlong = image;
    overlong[0x200] = 0x7F;  // an entry longer than the table
    EXPECT_FALSE(readCertificateTable(overlong));
    // Bytes after the table would move in the copy, and its digest differ.
    const std::string trailed = image + "trailing";
    const std::optional<CertificateTable> table = readCertificateTable(trailed);
    ASSERT_TRUE(table);
    EXPECT_FALSE(withSignature(trailed, *table, "nested"));
}

TEST(PeImage, TellsAProgramOfThisMachineWithItsVersionFromALibraryOrAnotherMachine) {
    struct Case {
        const char* what;
        PeBuilder pe;
        bool program;
        std::optional<ProgramVersion> version;
        std::optional<ProductIdentity> product;
    };
    PeBuilder program, library, arm, driver, unversioned, unnamed;
    library.characteristics |= 0x2000;
    arm.machine = 0xAA64;
    driver.subsystem = 1;
    unversioned.withVersion = false;
    unnamed.version = versionBlock({});
    const ProgramVersion v123{{1, 2, 3, 0}};
    const Case cases[] = {
        {"program", program, true, v123, kOurs},
        {"library", library, false, v123, kOurs},
        {"another machine", arm, false, v123, kOurs},
        {"native subsystem", driver, false, v123, kOurs},
        {"no version resource", unversioned, true, std::nullopt, std::nullopt},
        {"no string table", unnamed, true, v123, std::nullopt},
    };
    for (const Case& c : cases) {
        // The built bytes are gone after this statement, so a PeImage must own what it keeps.
        std::optional<PeImage> image = readPeImage(c.pe.build());
        ASSERT_TRUE(image) << c.what;
        // Being a program and having a version are judged apart: the library and the image for
        // another machine still give 1.2.3.0.
        EXPECT_EQ(image->isProgramFor(0x8664), c.program) << c.what;
        EXPECT_EQ(image->fileVersion, c.version) << c.what;
        EXPECT_EQ(image->product, c.product) << c.what;
    }
}

TEST(PeImage, RefusesWhatIsNoImageAndEveryCutOfOne) {
    for (const std::string& bytes : {std::string(), std::string("MZ"), std::string(0x400, '\0'), std::string("not a program")})
        EXPECT_FALSE(readPeImage(bytes));
    const PeBuilder pe;
    const std::string whole = pe.build();
    // Cut anywhere, the headers or the version are missing, never read past the end.
    for (std::size_t size = 0; size < whole.size(); size += 7) {
        std::optional<PeImage> image = readPeImage(std::string_view(whole).substr(0, size));
        // A cut behind the headers may still count as an image, but it may give no version or
        // product until the whole block is there, up to 0x260 + 0x154 = 0x3B4.
        if (image) {
            EXPECT_FALSE(image->fileVersion && size < pe.versionEnd()) << size;
            EXPECT_FALSE(image->product && size < pe.versionEnd()) << size;
        }
    }
}

TEST(VersionResource, NamesTheProductOnlyWhenItsFirstStringTableGivesBothNames) {
    struct Case {
        const char* what;
        std::string block;
        std::optional<ProductIdentity> product;
    };
    const std::string product = versionString(u"ProductName", u"Corvalen");
    const std::string internal = versionString(u"InternalName", u"corvalen_test");
    std::string secondTable = versionBlock(ourStrings());
    // A block with two string tables: the first one's names count.
    std::string fixed(52, '\0');
    put32(fixed, 0, 0xFEEF04BDu);
    const std::string twoTables = versionNode(
        u"VS_VERSION_INFO", fixed, 52,
        {versionNode(u"StringFileInfo", "", 0,
                     {versionNode(u"08040000", "", 0, {versionString(u"ProductName", u"Other"), internal}),
                      versionNode(u"040904B0", "", 0, ourStrings())})});
    // A string whose value runs to its node's end with no zero.
    std::string unended = versionNode(u"InternalName", "c\0o\0r\0v\0a\0l\0e\0n\0_\0t\0e\0s\0t\0"s, 13);
    // The names are reported as found, even those of another product; comparing them is left to
    // the caller. A missing or empty name leaves out the whole identity, while the block itself is
    // still read.
    const Case cases[] = {
        {"ours", versionBlock(ourStrings()), kOurs},
        {"names in another order, among others", versionBlock({internal, versionString(u"CompanyName", u"X"), product}), kOurs},
        {"another product", versionBlock({versionString(u"ProductName", u"Corvalen Tools"), internal}),
         ProductIdentity{u"Corvalen Tools", u"corvalen_test"}},
        {"the release build", versionBlock({product, versionString(u"InternalName", u"corvalen")}),
         ProductIdentity{u"Corvalen", u"corvalen"}},
        {"a value without its zero", versionBlock({product, unended}), kOurs},
        {"no internal name", versionBlock({product}), std::nullopt},
        {"an empty product name", versionBlock({versionString(u"ProductName", u""), internal}), std::nullopt},
        {"names in other letter case", versionBlock({versionString(u"productname", u"Corvalen"), internal}), std::nullopt},
        {"no string table", versionBlock({}), std::nullopt},
        {"two tables", twoTables, ProductIdentity{u"Other", u"corvalen_test"}},
    };
    for (const Case& c : cases) {
        std::optional<VersionInfo> info = readVersionInfo(c.block);
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(info->product, c.product) << c.what;
    }
    EXPECT_EQ(readVersionInfo(versionBlock(ourStrings(), 0x00020000, 0x00000001))->fileVersion,
              (ProgramVersion{{2, 0, 0, 1}}));
}

TEST(VersionResource, RefusesAnotherBlockAndEveryCutOrOverlongNode) {
    std::string fixed(52, '\0');
    put32(fixed, 0, 0xFEEF04BDu);
    std::string noSignature(52, '\0');
    // The fixed info would end at 40 + 52 = 92, so 91 bytes are one too few.
    for (const std::string& bytes : {std::string(), std::string(91, '\0'), versionNode(u"VS_VERSION_INFX", fixed, 52),
                                     versionNode(u"VS_VERSION_INFO", noSignature, 52),
                                     versionNode(u"VS_VERSION_INFO", fixed, 40)})
        EXPECT_FALSE(readVersionInfo(bytes));
    // Cut short, the block's own length reaches past the bytes.
    const std::string whole = versionBlock(ourStrings());
    for (std::size_t size = 0; size < whole.size(); ++size) EXPECT_FALSE(readVersionInfo(whole.substr(0, size))) << size;
    // A string table claiming more than its parent holds is not read.
    std::string overlong = whole;
    // The literals are split so that the zero and the 4 are not read as one octal escape. The key
    // is stored as UTF-16, and its node begins 6 bytes earlier with the length.
    const std::size_t table = overlong.find(std::string("0\0" "4\0" "0\0" "9\0", 8)) - 6;
    put16(overlong, table, 0xFFFF);
    std::optional<VersionInfo> info = readVersionInfo(overlong);
    // An unreadable string table costs the product only; the block as a whole is still accepted.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->product, std::nullopt);
}

}  // namespace
}  // namespace corvalen
