#pragma once
// What an HTTP reply says about the bytes it carries: the length in
// Content-Length, and the run and total length in Content-Range.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvalen {

// A decimal length ("1234", blanks around allowed); nothing for anything else.
std::optional<std::int64_t> readContentLength(std::string_view text);

struct ContentRange {
    std::int64_t first = 0;   // position of the first byte carried
    std::int64_t last = 0;    // position of the last byte carried
    std::int64_t total = 0;   // length of the whole file
};
// "bytes 0-99/1000"; nothing when the total is "*" or the text is no range.
std::optional<ContentRange> readContentRange(std::string_view text);

}  // namespace corvalen
