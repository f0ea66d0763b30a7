#include "update/page_signature_rule.h"

#include "toolkit/gbk_text_rule.h"
#include "update/update_page_rule.h"

namespace corvalen {

namespace {
int base64Digit(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string signedPageBytes(std::string_view section) {
    std::string bytes(page_signature::signedPrefix);
    for (std::string_view key : {update_page::forcedKey, update_page::askKey, update_page::addressKey,
                                 update_page::programNameKey, update_page::versionKey}) {
        bytes += key;
        bytes += updateValue(section, key);
        bytes += update_page::terminator;
        bytes += '\n';
    }
    return bytes;
}

bool decodeBase64(std::string_view text, std::string& bytes) {
    bytes.clear();
    if (text.empty() || text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    unsigned bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        int digit = base64Digit(text[i]);
        if (digit < 0) return false;
        bits = ((bits << 6) | static_cast<unsigned>(digit)) & 0xFFFFu;
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    // The bits a padded group leaves over are zero in the one encoding of
    // those bytes; any other is another text for them.
    return (bits & ((1u << held) - 1)) == 0;
}

std::vector<std::string> pageSignatures(std::string_view section) {
    std::vector<std::string> signatures;
    std::string_view rest = section;
    while (signatures.size() < page_signature::maxSignatures) {
        std::size_t at = gbk::find(rest, page_signature::key);
        if (at == gbk::npos) break;
        rest.remove_prefix(at + page_signature::key.size());
        std::size_t end = gbk::find(rest, update_page::terminator);
        if (end == gbk::npos) break;
        std::string_view value = rest.substr(0, end);
        rest.remove_prefix(end + update_page::terminator.size());
        std::string der;
        if (value.size() <= page_signature::maxEncodedSize && decodeBase64(value, der)) signatures.push_back(std::move(der));
    }
    return signatures;
}

}  // namespace corvalen
