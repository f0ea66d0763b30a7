#include "update/program_name_rule.h"

#include <array>
#include <cstddef>

#include "toolkit/gbk_text_rule.h"

namespace corvalen {

namespace {

bool isLeadByte(unsigned char c) noexcept { return c >= 0x81 && c <= 0xFE; }
bool isTrailByte(unsigned char c) noexcept { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

bool isRefusedSingleByte(unsigned char c) noexcept {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;
        default:
            return false;
    }
}

// Windows opens a device for these whatever extension follows, and trailing
// spaces before the extension do not save the name either.
bool isDeviceName(std::string_view name) noexcept {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : kPlain)
        if (gbk::equalIgnoreAsciiCase(base, device)) return true;
    if (base.size() == 4 && base[3] >= '1' && base[3] <= '9')
        return gbk::equalIgnoreAsciiCase(base.substr(0, 3), "COM") || gbk::equalIgnoreAsciiCase(base.substr(0, 3), "LPT");
    return false;
}

}  // namespace

bool isPlainFileName(std::string_view name) noexcept {
    if (name.empty()) return false;
    bool onlyDotsAndSpaces = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            // 0x80 and 0xFF stand alone in code page 936, and a lead byte
            // without a proper second byte is read differently by different
            // converters: neither may hide a separator behind it.
            if (!isLeadByte(c) || i + 1 >= name.size() || !isTrailByte(static_cast<unsigned char>(name[i + 1])))
                return false;
            ++i;
            onlyDotsAndSpaces = false;
            continue;
        }
        if (isRefusedSingleByte(c)) return false;
        if (c != '.' && c != ' ') onlyDotsAndSpaces = false;
    }
    return !onlyDotsAndSpaces && !isDeviceName(name);
}

bool isExecutableName(std::string_view name) noexcept {
    constexpr std::string_view kExtension = ".exe";
    return isPlainFileName(name) && name.size() > kExtension.size() &&
           gbk::equalIgnoreAsciiCase(name.substr(name.size() - kExtension.size()), kExtension);
}

}  // namespace corvalen
