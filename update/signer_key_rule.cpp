/*
 * Walks a ";"-separated key setting entry by entry, to tell whether it lists anything at all and
 * whether a given digest is among its entries.
 */
#include "update/signer_key_rule.h"

#include "toolkit/gbk_text_rule.h"

namespace corvalen {

namespace {
constexpr std::size_t kDigestHexDigits = 64;

std::string_view trimBlanks(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool isHexDigest(std::string_view text) noexcept {
    if (text.size() != kDigestHexDigits) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// `visit` returns true to stop the walk. Entries left empty after trimming are skipped, so a
// trailing ";" adds none.
template <typename Visit>
void forEachEntry(std::string_view setting, Visit visit) {
    while (!setting.empty()) {
        std::size_t end = setting.find(';');
        std::string_view entry = trimBlanks(setting.substr(0, end));
        if (!entry.empty() && visit(entry)) return;
        // Must come before the step past ";": npos + 1 wraps to 0, and the loop would never end.
        if (end == std::string_view::npos) return;
        setting.remove_prefix(end + 1);
    }
}
}  // namespace

bool noSignerKeysPinned(std::string_view setting) noexcept {
    bool any = false;
    // Malformed entries count too: "abc" gives false, " ; " gives true.
    forEachEntry(setting, [&](std::string_view) { return any = true; });
    return !any;
}

bool isPinnedSignerKey(std::string_view setting, std::string_view digestHex) noexcept {
    // An empty digest, as publicKeyDigest returns on failure, is refused here.
    if (!isHexDigest(digestHex)) return false;
    bool found = false;
    forEachEntry(setting, [&](std::string_view entry) {
        return found = isHexDigest(entry) && gbk::equalIgnoreAsciiCase(entry, digestHex);
    });
    return found;
}

}  // namespace corvalen
