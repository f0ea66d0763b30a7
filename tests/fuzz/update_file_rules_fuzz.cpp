// Arbitrary bytes as an update file's PE headers, as a page's version and as
// the signer-key setting: nothing may read outside its input, and what is
// read must agree with itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/pe_image_rule.h"
#include "update/signer_key_rule.h"
#include "update/version_rule.h"

extern "C" const char* __ubsan_default_options() {  // NOLINT(bugprone-reserved-identifier): the name UBSan's runtime calls
    return "halt_on_error=1:print_stacktrace=1";
}

namespace {
void require(bool holds) {
    if (!holds) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvalen;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (std::optional<PeImage> image = readPeImage(input)) image->isProgramFor(0x8664);

    if (std::optional<ProgramVersion> version = parseVersion(input)) {
        // Written out and read again, a version is itself.
        require(parseVersion(versionText(*version)) == version);
    }
    std::string_view digest = input.substr(0, 64);
    if (isPinnedSignerKey(input, digest)) require(!noSignerKeysPinned(input) && digest.size() == 64);
    return 0;
}
