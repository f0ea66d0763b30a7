/*
 * Turns a status and two header texts into a verdict, without any input or output of its own. The
 * two header readers accept a text only as a whole, so a malformed number yields nothing instead
 * of a partial value. readReply() then picks the verdict by status and, for a 206, compares the
 * stated run with the one asked for.
 */
#include "download/download_reply_rule.h"

#include <limits>

#include "toolkit/gbk_text_rule.h"

namespace corvalen {

namespace {

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// All of `text` as a non-negative decimal number that fits in 63 bits.
std::optional<std::int64_t> readWhole(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tested before multiplying, so the value never overflows: 9223372036854775807 is accepted
        // and 9223372036854775808 is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> readContentLength(std::string_view text) { return readWhole(trimBlanks(text)); }

std::optional<ContentRange> readContentRange(std::string_view text) {
    text = trimBlanks(text);
    constexpr std::string_view unit = "bytes";
    if (text.size() <= unit.size()) return std::nullopt;
    if (!gbk::equalIgnoreAsciiCase(text.substr(0, unit.size()), unit)) return std::nullopt;
    text = trimBlanks(text.substr(unit.size()));
    std::size_t dash = text.find('-');
    std::size_t slash = text.find('/');
    // The dash must come before the slash, or the length of the middle piece below would wrap
    // around.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    auto first = readWhole(text.substr(0, dash));
    auto last = readWhole(text.substr(dash + 1, slash - dash - 1));
    auto total = readWhole(text.substr(slash + 1));
    // `last` is itself a carried byte, so it must lie below the total: 0-999/1000 passes,
    // 0-1000/1000 does not.
    if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
    return ContentRange{*first, *last, *total};
}

ReplyReading readReply(int status, std::optional<std::string_view> contentLength,
                       std::optional<std::string_view> contentRange, const AskedRange& asked) {
    ReplyReading reading;
    if (status == 301 || status == 302) {
        reading.verdict = ReplyVerdict::Redirect;
        return reading;
    }
    // `start` stays 0 and `ranged` false even if a later position was asked for, so the caller
    // must place the body by `start`.
    if (status == 200) {
        std::optional<std::int64_t> length = contentLength ? readContentLength(*contentLength) : std::nullopt;
        reading.verdict = length ? ReplyVerdict::Body : ReplyVerdict::NoLength;
        reading.total = length.value_or(-1);
        return reading;
    }
    // The verdict is still Refused from its default.
    if (status != 206) return reading;
    reading.ranged = true;
    std::optional<ContentRange> range = contentRange ? readContentRange(*contentRange) : std::nullopt;
    if (!range) {
        reading.verdict = ReplyVerdict::NoLength;
        return reading;
    }
    reading.start = range->first;
    reading.total = range->total;
    // An open request runs to the file's end: asked from 500 of 1000 bytes, the reply must end at
    // 999.
    const std::int64_t askedLast = asked.last.value_or(range->total - 1);
    const bool runAsked = range->first == asked.first && range->last == askedLast;
    // A length that is there must be the run's; one that is not is no disagreement.
    const bool lengthAgrees =
        !contentLength || readContentLength(*contentLength) == range->last - range->first + 1;
    // A Content-Length that is present but unreadable equals no number, so it also gives
    // WrongRange. For 500-999 it must read 500.
    reading.verdict = runAsked && lengthAgrees ? ReplyVerdict::Body : ReplyVerdict::WrongRange;
    return reading;
}

}  // namespace corvalen
