#pragma once
// What the maker's signature of the update page covers, and the signatures a
// section carries. The page comes over plain HTTP; a signature binds the
// values the program acts on (as the page rule reads them, byte for byte) to
// the maker's key, so that only the maker can force an update.
//
// The signed bytes, in this order, with no byte between them:
//   "Corvalen update page 1" and a line feed (0A), which no other text the
//     maker signs begins with;
//   for each of 是否强制更新=, 是否提示更新=, 自动更新地址=, 程序名字= and
//     程序版本=: the key (GBK, its "=" included), the value exactly as
//     updateValue reads it (every byte, blanks included; nothing for a key
//     that is missing or has no terminator), "</p>" and a line feed.
// A value cannot hold "</p>", so the values are told apart without escaping.
//
// Each signature stands in the section as a value of its own key,
// "更新页签名=", written after the values it signs: base64 (A-Z a-z 0-9 + /,
// padded with "=", no blanks) of a detached CMS SignedData over those bytes,
// carrying its signer's certificate. Readers that know only the values above
// take the first occurrence of their own keys and never see these lines.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen {

namespace page_signature {
inline constexpr std::string_view key = "更新页签名=";
inline constexpr std::string_view signedPrefix = "Corvalen update page 1\n";
// More signatures than a renewal needs are not looked at, nor a value longer
// than a signature with a certificate chain ever is.
inline constexpr std::size_t maxSignatures = 4;
inline constexpr std::size_t maxEncodedSize = std::size_t{24} * 1024;
}  // namespace page_signature

// The bytes that the page's signatures are made over, from its section.
std::string signedPageBytes(std::string_view section);

// The section's signatures, decoded, in the order they stand; a value that is
// not base64 as above, or too long, is passed over. At most maxSignatures.
std::vector<std::string> pageSignatures(std::string_view section);

// Base64 as the page writes it: nothing when `text` is not exactly that.
bool decodeBase64(std::string_view text, std::string& bytes);

}  // namespace corvalen
