/*
 * Narrows a response body step by step to its text, the marked section and single values, then
 * judges the offered version against the running one. Each cut goes through textBetweenView and
 * copies nothing, so the views are good only while the caller's bytes live; textBetween is the
 * copying form.
 */
#include "update/update_page_rule.h"

#include "toolkit/gbk_text_rule.h"

namespace corvalen {

std::string_view textBetweenView(std::string_view text, std::string_view open, std::string_view close) noexcept {
    std::size_t p = gbk::find(text, open);
    if (p == gbk::npos) return {};
    // The rest is searched from its own first byte as a text of its own,
    // which is where the closing key's characters are counted from.
    std::string_view rest = text.substr(p + open.size());
    // With open "k=" and close "</p>", "k=7</p>" gives p = 0, rest "7</p>" and q = 1, so the
    // result is "7".
    std::size_t q = gbk::find(rest, close);
    if (q == gbk::npos) return {};
    return rest.substr(0, q);
}

std::string textBetween(std::string_view text, std::string_view open, std::string_view close) {
    return std::string(textBetweenView(text, open, close));
}

// Without a zero byte find gives npos, and substr then keeps the whole body.
std::string_view pageText(std::string_view body) noexcept { return body.substr(0, body.find('\0')); }

std::string_view updateSection(std::string_view text) noexcept {
    return textBetweenView(text, update_page::sectionStart, update_page::sectionEnd);
}

std::string_view updateValue(std::string_view section, std::string_view key) noexcept {
    return textBetweenView(section, key, update_page::terminator);
}

bool isYes(std::string_view flag) noexcept { return flag == update_page::yes; }

PageVersion pageVersionOf(std::string_view section) noexcept {
    std::string_view value = gbk::trimSpaces(updateValue(section, update_page::versionKey));
    // A value of blanks alone ends here as None, which leaves the flags to decide, whereas
    // Unreadable stops the offer.
    if (value.empty()) return {};
    std::optional<ProgramVersion> version = parseVersion(value);
    if (!version) return {PageVersion::Kind::Unreadable, {}};
    return {PageVersion::Kind::Readable, *version};
}

std::optional<ProgramVersion> pageVersion(std::string_view section) noexcept {
    PageVersion named = pageVersionOf(section);
    if (named.kind != PageVersion::Kind::Readable) return std::nullopt;
    return named.version;
}

VersionOffer versionOffer(std::string_view section, const ProgramVersion& running) noexcept {
    PageVersion named = pageVersionOf(section);
    switch (named.kind) {
        case PageVersion::Kind::None: return VersionOffer::NoVersion;
        case PageVersion::Kind::Unreadable: return VersionOffer::Unreadable;
        case PageVersion::Kind::Readable: break;
    }
    // An equal version is NotNewer.
    return named.version > running ? VersionOffer::Newer : VersionOffer::NotNewer;
}

}  // namespace corvalen
