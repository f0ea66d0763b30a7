#pragma once
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <string_view>

namespace corvalen {

// Why a file's signature is refused, or Trusted.
enum class SignatureVerdict {
    Trusted,
    NotTrusted,     // no signature, a broken one, or WinVerifyTrust refused it
    ChainRefused,   // the chain breaks the Authenticode policy or our own rules on it
    SignerName,     // signed by a certificate of another subject name
    SignerKey,      // the right name on a key the setting does not pin
};

// Who may sign an update: the subject name, and the setting's pinned keys
// (see signer_key_rule.h; an empty setting pins none).
struct SignerRules {
    std::wstring name;
    std::string keys;
};
// `UpdateSignerName` and `UpdateSignerKeys`.
SignerRules updateSigner();

// The checks every signer of ours passes, whatever it signed (a file, or
// anything else a certificate signs): `chain`, the chain built for the
// signer's certificate (its first element), held to the Authenticode policy
// and to rules of our own that Wine does not apply (issuers are CAs, the
// signer is for code signing, each certificate valid at `signedAt`: the
// timestamp's time, or now without one), then the certificate's subject
// name and its pinned key. Never NotTrusted: that is the signature's own.
SignatureVerdict checkSigner(PCCERT_CHAIN_CONTEXT chain, const FILETIME& signedAt, const SignerRules& signer);

// Trusted when any one of the file's Authenticode signatures (the one
// WinVerifyTrust verifies, and those nested in it or beside it: a second
// certificate's, as a renewal signs with the old and the new) passes the
// system's trust check (WinVerifyTrust, generic verify action, revocation
// checked along the whole chain) and then checkSigner. Otherwise the first
// signature's verdict.
// The file is read through `file` (open for reading); `path` is its name,
// which the check uses only to tell the kind of file.
SignatureVerdict checkSignature(HANDLE file, const std::wstring& path, const SignerRules& signer);

// Trusted under `updateSigner()`, read through `file`, or opened here by its path.
bool verifyUpdateSignature(HANDLE file, const std::wstring& path);
bool verifyUpdateSignature(const std::wstring& path);

}  // namespace corvalen
