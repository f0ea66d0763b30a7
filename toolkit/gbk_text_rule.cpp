#include "toolkit/gbk_text_rule.h"

namespace corvalen::gbk {

namespace {
template <typename Equal>
std::size_t findWith(std::string_view text, std::string_view key, Equal equal) noexcept {
    if (key.empty()) return 0;
    for (std::size_t i = 0; i < text.size(); i += charLength(text, i)) {
        if (text.size() - i < key.size()) return npos;
        std::size_t k = 0;
        while (k < key.size() && equal(text[i + k], key[k])) ++k;
        if (k == key.size()) return i;
    }
    return npos;
}
}  // namespace

bool equalIgnoreAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

std::size_t find(std::string_view text, std::string_view key) noexcept {
    return findWith(text, key, [](char a, char b) { return a == b; });
}

std::size_t findIgnoreAsciiCase(std::string_view text, std::string_view key) noexcept {
    return findWith(text, key, [](char a, char b) { return foldAscii(a) == foldAscii(b); });
}

std::string_view trimSpaces(std::string_view text) noexcept {
    constexpr std::string_view wide = "\xA1\xA1";
    // From the front, character by character so that A1 A1 is only taken
    // where it is a whole character.
    for (;;) {
        if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        else if (text.substr(0, 2) == wide) text.remove_prefix(2);
        else break;
    }
    // From the back: find where the last run of spaces begins, walking
    // forward so that a trailing A1 A1 is known to be a whole character.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = charLength(text, i);
        std::string_view ch = text.substr(i, n);
        i += n;
        if (ch != " " && ch != wide) keep = i;
    }
    return text.substr(0, keep);
}

std::string halfWidthDigits(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = charLength(text, i);
        auto b0 = static_cast<unsigned char>(text[i]);
        auto b1 = n == 2 ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (n == 2 && b0 == 0xA3 && b1 >= 0xB0 && b1 <= 0xB9) out += static_cast<char>('0' + (b1 - 0xB0));
        else if (n == 2 && b0 == 0xA3 && b1 == 0xAB) out += '+';
        else if (n == 2 && b0 == 0xA3 && b1 == 0xAD) out += '-';
        else out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace corvalen::gbk
