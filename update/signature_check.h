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

// The system's trust check (WinVerifyTrust, generic verify action, revocation
// checked along the whole chain), then the chain it built held to the
// Authenticode policy and to rules of our own that Wine does not apply
// (issuers are CAs, the signer is for code signing and valid at the signing
// time), then the signer's subject name and key.
// The file is read through `file` (open for reading); `path` is its name,
// which the check uses only to tell the kind of file.
SignatureVerdict checkSignature(HANDLE file, const std::wstring& path, const SignerRules& signer);

// The checks of one signer's certificate, on the chain the system built for
// it (its first simple chain, the signer first): the Authenticode policy,
// every error bit but "revocation unknown/offline", our own rules (issuers
// are CAs, the signer is for code signing, every certificate valid at
// `asOf`, the signing time), then the subject name and the pinned key. A
// file's signature and the update page's are held to these alike.
SignatureVerdict checkSignerChain(PCCERT_CHAIN_CONTEXT chain, const FILETIME& asOf, const SignerRules& signer);

// Trusted under `updateSigner()`, read through `file`, or opened here by its path.
bool verifyUpdateSignature(HANDLE file, const std::wstring& path);
bool verifyUpdateSignature(const std::wstring& path);

}  // namespace corvalen
