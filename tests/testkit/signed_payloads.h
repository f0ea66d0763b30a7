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
    // signed.exe, other.exe, untrusted.exe, unsigned.exe, tampered.exe, broken.exe
    std::string path(std::string_view name) const { return folder + "/" + std::string(name); }
};

// Signs into a fresh folder, waits (at most a minute) for the script and
// trusts the two certificates.
SignedPayloads signPayloads(std::string_view signerName);

}  // namespace testkit
