#include "update/version_resource_rule.h"

#include <cstddef>
#include <cstdint>

namespace corvalen {

namespace {

constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr std::size_t kFixedInfoSize = 52;
constexpr std::size_t kHeaderSize = 6;  // wLength, wValueLength, wType
// More than any real version resource has; a crafted one cannot make us walk longer.
constexpr int kMaxChildren = 256;

constexpr std::size_t alignedTo4(std::size_t at) noexcept { return (at + 3) & ~std::size_t{3}; }

// One node of the tree: a header, a zero-ended UTF-16 key, a value, then
// its children; the value and each child begin at a multiple of 4 bytes
// from the block's start.
struct Node {
    std::size_t keyAt = 0, keyEnd = 0;  // the key's characters, without the zero
    std::size_t valueAt = 0;            // where the value begins
    std::size_t valueLength = 0;        // wValueLength as written
    std::size_t end = 0;                // one past the node's last byte
};

class Block {
public:
    explicit Block(std::string_view bytes) noexcept : b_(bytes) {}

    std::optional<std::uint16_t> u16(std::size_t at) const noexcept {
        if (at > b_.size() || b_.size() - at < 2) return std::nullopt;
        return static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8);
    }
    // A character already known to lie within the bytes.
    std::uint16_t charAt(std::size_t at) const noexcept { return u16(at).value_or(0); }
    std::optional<std::uint32_t> u32(std::size_t at) const noexcept {
        auto low = u16(at), high = u16(at + 2);
        if (!low || !high) return std::nullopt;
        return static_cast<std::uint32_t>(*low) | static_cast<std::uint32_t>(*high) << 16;
    }

    // The node at `at`, which must lie wholly before `limit` (itself within the bytes).
    std::optional<Node> node(std::size_t at, std::size_t limit) const noexcept {
        if (at >= limit) return std::nullopt;
        auto length = u16(at), valueLength = u16(at + 2);
        if (!length || !valueLength || *length < kHeaderSize || *length > limit - at) return std::nullopt;
        Node n;
        n.end = at + *length;
        n.keyAt = at + kHeaderSize;
        for (n.keyEnd = n.keyAt;; n.keyEnd += 2) {
            if (n.keyEnd + 2 > n.end) return std::nullopt;
            if (charAt(n.keyEnd) == 0) break;
        }
        n.valueAt = alignedTo4(n.keyEnd + 2);
        n.valueLength = *valueLength;
        return n;
    }

    bool keyIs(const Node& n, std::u16string_view expected) const noexcept {
        if (n.keyEnd - n.keyAt != 2 * expected.size()) return false;
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (charAt(n.keyAt + 2 * i) != expected[i]) return false;
        return true;
    }

    // A string's value: its characters up to its zero or the node's end.
    std::u16string text(const Node& n) const {
        std::u16string t;
        for (std::size_t at = n.valueAt; at + 2 <= n.end; at += 2) {
            const std::uint16_t c = charAt(at);
            if (c == 0) break;
            t += static_cast<char16_t>(c);
        }
        return t;
    }

    // Calls `visit` with each child of `parent` whose children begin at `first`, in order.
    template <typename Visit>
    void children(const Node& parent, std::size_t first, Visit visit) const {
        std::size_t at = alignedTo4(first);
        for (int i = 0; i < kMaxChildren && at < parent.end; ++i) {
            std::optional<Node> child = node(at, parent.end);
            if (!child) return;
            visit(*child);
            at = alignedTo4(child->end);
        }
    }

private:
    std::uint32_t byte(std::size_t at) const noexcept { return static_cast<unsigned char>(b_[at]); }
    std::string_view b_;
};

// ProductName and InternalName of the first string table of a StringFileInfo.
std::optional<ProductIdentity> productOf(const Block& b, const Node& stringFileInfo) {
    std::optional<ProductIdentity> found;
    bool tableSeen = false;
    b.children(stringFileInfo, stringFileInfo.valueAt, [&](const Node& table) {
        if (tableSeen) return;
        tableSeen = true;
        ProductIdentity product;
        b.children(table, table.valueAt, [&](const Node& string) {
            if (b.keyIs(string, u"ProductName") && product.productName.empty()) product.productName = b.text(string);
            if (b.keyIs(string, u"InternalName") && product.internalName.empty()) product.internalName = b.text(string);
        });
        if (!product.productName.empty() && !product.internalName.empty()) found = std::move(product);
    });
    return found;
}

}  // namespace

std::optional<VersionInfo> readVersionInfo(std::string_view bytes) {
    const Block b(bytes);
    std::optional<Node> root = b.node(0, bytes.size());
    if (!root || !b.keyIs(*root, u"VS_VERSION_INFO") || root->valueLength < kFixedInfoSize ||
        root->valueAt + kFixedInfoSize > root->end)
        return std::nullopt;
    auto signature = b.u32(root->valueAt), ms = b.u32(root->valueAt + 8), ls = b.u32(root->valueAt + 12);
    if (!signature || *signature != kFixedInfoSignature || !ms || !ls) return std::nullopt;
    VersionInfo info{versionOf(*ms, *ls), std::nullopt};
    b.children(*root, root->valueAt + root->valueLength, [&](const Node& child) {
        if (!info.product && b.keyIs(child, u"StringFileInfo")) info.product = productOf(b, child);
    });
    return info;
}

}  // namespace corvalen
