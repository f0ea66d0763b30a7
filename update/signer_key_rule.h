#pragma once
// The signer keys an update may be signed with, as the setting lists them:
// SHA-256 digests of the certificate's DER SubjectPublicKeyInfo in hex,
// separated by ";" (blanks around an entry are allowed, letter case is not
// significant).
#include <string_view>

namespace corvalen {

// True when the setting names no key at all: the signer's name alone decides.
bool noSignerKeysPinned(std::string_view setting) noexcept;

// True when `digestHex` (64 hex digits) is one of the setting's entries. An
// entry that is not 64 hex digits matches nothing, so a mistyped setting
// refuses every key rather than none.
bool isPinnedSignerKey(std::string_view setting, std::string_view digestHex) noexcept;

}  // namespace corvalen
