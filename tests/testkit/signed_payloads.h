#pragma once
// The update tests' payload (tests/fixtures/update_payload), signed at test
// time with throwaway certificates by sign_payload.sh. The certificates of
// signed.exe and other.exe are made trusted roots of the user's store, which
// the Wine session throws away afterwards; untrusted.exe's certificate is not.
// Tests that sign run only under Wine (TESTKIT_NEEDS_WINE): the script is a
// Linux one, and on Windows the roots would stay in the user's own store.
#include <string>
#include <string_view>

namespace testkit {

struct SignedPayloads {
    std::string folder;   // empty when signing failed
    std::string failure;  // the script's log when it failed
    // signed.exe, other.exe, untrusted.exe, unsigned.exe, tampered.exe,
    // broken.exe; with the rows also older.exe, same.exe, library.dll,
    // next.exe, other_product.exe, release.exe, notca.exe, nousage.exe,
    // expired.exe, unpinned.exe
    std::string path(std::string_view name) const { return folder + "/" + std::string(name); }
    // The SHA-256 of the public key of a file's certificate, as the signer-key
    // setting lists it: "signer" (signed.exe's), "notca", "nousage", "expired", "unpinned".
    std::string keyDigest(std::string_view certificate) const;
};

// Signs into a fresh folder, waits (at most a minute) for the script and
// trusts the certificates of signed.exe and other.exe. With `rows`, also the
// other versions and kinds of the payload and the files whose chains are
// refused, whose two roots are trusted too.
SignedPayloads signPayloads(std::string_view signerName, bool rows = false);

// `page` with a signature of its section's values (the update page's
// signature line, before the section's end), made by sign_page.sh with the
// script's certificate `certificate`: "good" (signed.exe's, pinned and
// trusted), "unpinned" (the signer's name from a trusted root, a key not
// pinned), "stranger" (the signer's name, not trusted), "other". Empty when
// the signing failed or did not end within half a minute. With
// `withAttributes`, signed with signed attributes, as openssl signs by
// default (a form the publish never writes).
std::string signedPage(const SignedPayloads& payloads, std::string_view page, std::string_view certificate = "good",
                       bool withAttributes = false);

// The setting that pins every key the script made but unpinned.exe's.
std::string pinnedKeys(const SignedPayloads& payloads);

}  // namespace testkit
