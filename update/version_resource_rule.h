#pragma once
// A version resource (VS_VERSIONINFO) read from its bytes alone: its file
// version and the product it names. The bytes may come from the network, so
// every length is checked against them and against the block holding it.
#include <optional>
#include <string>
#include <string_view>

#include "update/version_rule.h"

namespace corvalen {

// Which program a file says it is: the ProductName and InternalName of its
// version resource's string table. A build of another product, or the test
// build beside the release build, differs in one of them.
struct ProductIdentity {
    std::u16string productName;
    std::u16string internalName;
    bool operator==(const ProductIdentity&) const = default;
};

struct VersionInfo {
    ProgramVersion fileVersion;  // FILEVERSION of its VS_FIXEDFILEINFO
    // From the first string table; none unless it names both, neither empty.
    std::optional<ProductIdentity> product;
};

// Nothing when `block` does not begin with a VS_VERSIONINFO holding a
// VS_FIXEDFILEINFO. Bytes after the block's own length are not looked at.
std::optional<VersionInfo> readVersionInfo(std::string_view block);

}  // namespace corvalen
