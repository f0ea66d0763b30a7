// Arbitrary bytes as an update file's PE headers, as a version resource, as
// a page's version, as the signer-key setting and as the names of the files
// in the program's folder: nothing may read outside its input, and what is
// read must agree with itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/leftover_name_rule.h"
#include "update/pe_image_rule.h"
#include "update/signature_table_rule.h"
#include "update/signer_key_rule.h"
#include "update/version_resource_rule.h"
#include "update/version_rule.h"

extern "C" const char* __ubsan_default_options() {  // NOLINT(bugprone-reserved-identifier): the name UBSan's runtime calls
    return "halt_on_error=1:print_stacktrace=1";
}

namespace {
void require(bool holds) {
    if (!holds) std::abort();
}

// `children` behind a well-formed VS_VERSIONINFO header and fixed info, so
// that random bytes reach the walk through string tables.
std::string versionInfoAround(std::string_view children) {
    std::string block(92, '\0');
    const std::u16string_view key = u"VS_VERSION_INFO";
    for (std::size_t i = 0; i < key.size(); ++i) block[6 + 2 * i] = static_cast<char>(key[i]);
    block[2] = 52;
    const unsigned char signature[] = {0xBD, 0x04, 0xEF, 0xFE};
    for (std::size_t i = 0; i < 4; ++i) block[40 + i] = static_cast<char>(signature[i]);
    block.append(children.substr(0, 0xFFFF - block.size()));
    block[0] = static_cast<char>(block.size() & 0xFF);
    block[1] = static_cast<char>(block.size() >> 8);
    return block;
}

void readVersionInfoOf(std::string_view bytes) {
    if (std::optional<corvalen::VersionInfo> info = corvalen::readVersionInfo(bytes)) {
        // Names are read only from within the block: never longer than it.
        if (info->product)
            require(!info->product->productName.empty() && !info->product->internalName.empty() &&
                    2 * (info->product->productName.size() + info->product->internalName.size()) < bytes.size());
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvalen;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (std::optional<PeImage> image = readPeImage(input)) {
        image->isProgramFor(0x8664);
        // A product is only ever read from a version resource.
        require(!image->product || image->fileVersion);
    }
    readVersionInfoOf(input);
    readVersionInfoOf(versionInfoAround(input));

    if (std::optional<ProgramVersion> version = parseVersion(input)) {
        // Written out and read again, a version is itself.
        require(parseVersion(versionText(*version)) == version);
    }
    // A folder's file names, two bytes a character: a name is taken for a
    // leftover only in the form the program writes, which names its owner.
    std::wstring name;
    for (std::size_t i = 0; i + 1 < size; i += 2) name.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    if (std::optional<std::uint32_t> owner = stagingFileOwner(name))
        require(name.size() > 22 && name.ends_with(L".download"));
    if (std::optional<std::uint32_t> owner = movedAsideOwner(name)) {
        require(name.size() > 33 && name.ends_with(L".exe") && movedAsideStem(name).has_value());
        require(movedAsideStem(name)->size() + 33 <= name.size());
    }
    // A signed file's certificate table, and the file with another signature in its place.
    if (std::optional<CertificateTable> table = readCertificateTable(input)) {
        require(table->offset + table->size <= input.size());
        for (std::string_view signature : table->signatures)
            require(signature.data() >= input.data() && signature.data() + signature.size() <= input.data() + input.size());
        if (std::optional<std::string> copy = withSignature(input, *table, input.substr(0, 9)))
            require(copy->size() == table->offset + 24 && copy->compare(0, table->offset, input, 0, table->offset) == 0);
    }
    std::string_view digest = input.substr(0, 64);
    if (isPinnedSignerKey(input, digest)) require(!noSignerKeysPinned(input) && digest.size() == 64);
    return 0;
}
