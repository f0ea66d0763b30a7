#pragma once
// Where a download goes when a file is already at its local path and the
// answer to FileExists is "store it under a free name": the file name (after
// the last "\") is split at its first "." and "(1)", "(2)", ... is put before
// that "."; a name without "." gets the number at its end. A name that already
// ends in "(n)" (one or two digits) goes on from n + 1. The rule gives up at
// number 100 or after 99 tries.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen {

// The first candidate that `taken` does not report, or nothing when the rule
// gives up. Texts are GBK: a "\" inside a two-byte character is no separator.
std::optional<std::string> freeLocalPath(std::string_view path,
                                         const std::function<bool(const std::string&)>& taken);

}  // namespace corvalen
