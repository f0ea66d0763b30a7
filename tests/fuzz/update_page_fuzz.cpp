// Arbitrary bytes through the update page reader: two keys and a text cut
// from the input, then the whole input as a page. Every result must be a
// piece of its own input, found where the GBK walk allows, and nothing may
// read outside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/gbk_text_rule.h"
#include "update/page_signature_rule.h"
#include "update/update_page_rule.h"

// UBSan's findings end the run, as ASan's do.
extern "C" const char* __ubsan_default_options() {  // NOLINT(bugprone-reserved-identifier): the name UBSan's runtime calls
    return "halt_on_error=1:print_stacktrace=1";
}

namespace {
using namespace corvalen;

void require(bool holds) {
    if (!holds) std::abort();
}

bool inside(std::string_view part, std::string_view whole) {
    if (part.empty()) return true;
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The search written plainly: try every character start in turn.
std::size_t plainFind(std::string_view text, std::string_view key) {
    if (key.empty()) return 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, key.size()) == key) return i;
        i += static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size() ? 2 : 1;
    }
    return gbk::npos;
}

std::string plainBase64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = group << 8 | (i + j < bytes.size() ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        for (std::size_t j = 0; j < 4; ++j)
            text += j <= bytes.size() - i ? kDigits[(group >> (18 - 6 * j)) & 63] : '=';
    }
    return text;
}

std::string_view plainBetween(std::string_view text, std::string_view open, std::string_view close) {
    std::size_t p = plainFind(text, open);
    if (p == gbk::npos) return {};
    std::string_view rest = text.substr(p + open.size());
    std::size_t q = plainFind(rest, close);
    return q == gbk::npos ? std::string_view{} : rest.substr(0, q);
}

void checkBetween(std::string_view text, std::string_view open, std::string_view close) {
    std::string_view got = textBetweenView(text, open, close);
    require(inside(got, text));
    require(got == plainBetween(text, open, close));
    require(textBetween(text, open, close) == got);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.size() >= 2) {
        std::size_t openLength = static_cast<unsigned char>(input[0]) % 9;
        std::size_t closeLength = static_cast<unsigned char>(input[1]) % 9;
        std::string_view rest = input.substr(2);
        std::string_view open = rest.substr(0, openLength);
        rest.remove_prefix(open.size());
        std::string_view close = rest.substr(0, closeLength);
        rest.remove_prefix(close.size());
        require(gbk::find(rest, open) == plainFind(rest, open));
        require(gbk::find(rest, close) == plainFind(rest, close));
        checkBetween(rest, open, close);
        require(inside(gbk::trimSpaces(rest), rest));
    }

    std::string_view text = pageText(input);
    require(inside(text, input) && text.find('\0') == std::string_view::npos);
    std::string_view section = updateSection(text);
    require(inside(section, text));
    checkBetween(text, update_page::sectionStart, update_page::sectionEnd);
    for (std::string_view key : {update_page::forcedKey, update_page::askKey, update_page::addressKey,
                                 update_page::programNameKey}) {
        std::string_view value = updateValue(section, key);
        require(inside(value, section));
        checkBetween(section, key, update_page::terminator);
        isYes(value);
    }

    // Whatever the section, its signed bytes start with the prefix that
    // no other text the maker signs starts with; every signature read is a
    // well-formed line of the section, and the one encoding of its bytes.
    const std::string signedBytes = signedPageBytes(section);
    require(signedBytes.rfind(page_signature::signedPrefix, 0) == 0);
    const std::vector<std::string> signatures = pageSignatures(section);
    require(signatures.size() <= page_signature::maxSignatures);
    for (const std::string& signature : signatures) {
        const std::string line = std::string(page_signature::key) + plainBase64(signature) + "</p>";
        require(!signature.empty() && section.find(line) != std::string_view::npos);
        std::string again;
        require(decodeBase64(plainBase64(signature), again) && again == signature);
    }
    std::string decoded;
    if (decodeBase64(input, decoded)) require(plainBase64(decoded) == input);
    return 0;
}
