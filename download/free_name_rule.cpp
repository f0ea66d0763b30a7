#include "download/free_name_rule.h"

#include "toolkit/gbk_text_rule.h"

namespace corvalen {

namespace {

constexpr int kLastNumber = 99;
constexpr int kMostTries = 99;

// Where the file name starts: after the last "\" or "/" that is a character
// of its own.
std::size_t fileNameStart(std::string_view path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); i += gbk::charLength(path, i))
        if (path[i] == '\\' || path[i] == '/') start = i + 1;
    return start;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number of a trailing "(n)" with one or two digits, and the name before it.
std::optional<int> trailingNumber(std::string_view name, std::string_view& base) {
    if (name.size() < 3 || name.back() != ')') return std::nullopt;
    std::size_t close = name.size() - 1;
    std::size_t digits = 0;
    while (digits < 3 && digits < close && isDigit(name[close - 1 - digits])) ++digits;
    if (digits == 0 || digits > 2 || close < digits + 1 || name[close - 1 - digits] != '(') return std::nullopt;
    int n = 0;
    for (std::size_t i = close - digits; i < close; ++i) n = n * 10 + (name[i] - '0');
    base = name.substr(0, close - 1 - digits);
    return n;
}

}  // namespace

std::optional<std::string> freeLocalPath(std::string_view path,
                                         const std::function<bool(const std::string&)>& taken) {
    std::size_t nameStart = fileNameStart(path);
    std::string_view folder = path.substr(0, nameStart);
    std::string_view fileName = path.substr(nameStart);
    // "." is below 0x40, so it is never the second byte of a GBK character.
    std::size_t dot = fileName.find('.');
    std::string_view name = fileName.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : fileName.substr(dot);

    std::string_view base = name;
    int number = 1;
    if (auto n = trailingNumber(name, base)) number = *n + 1;

    for (int tries = 0; tries < kMostTries && number <= kLastNumber; ++tries, ++number) {
        std::string candidate = std::string(folder) + std::string(base) + "(" + std::to_string(number) + ")" +
                                std::string(extension);
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace corvalen
