#include "update/signature_check.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

#include "config/settings.h"
#include "toolkit/wide_text.h"
#include "update/held_file.h"
#include "update/signer_key_rule.h"

namespace corvalen {

namespace {

// One WinVerifyTrust verification whose state is kept for reading the signer,
// and closed again at the end of the scope.
class TrustCheck {
public:
    TrustCheck(HANDLE file, const std::wstring& path) noexcept {
        file_.cbStruct = sizeof file_;
        file_.pcwszFilePath = path.c_str();
        // Read through the caller's handle, so the bytes checked are the bytes it holds.
        file_.hFile = file;
        data_.cbStruct = sizeof data_;
        data_.dwUIChoice = WTD_UI_NONE;
        data_.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
        data_.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;
        data_.dwUnionChoice = WTD_CHOICE_FILE;
        data_.pFile = &file_;
        data_.dwStateAction = WTD_STATEACTION_VERIFY;
        status_ = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    TrustCheck(const TrustCheck&) = delete;
    TrustCheck& operator=(const TrustCheck&) = delete;
    ~TrustCheck() {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }

    bool accepted() const noexcept { return status_ == ERROR_SUCCESS; }

    // The signer as the check itself found it, so that what we judge is
    // exactly what was verified.
    const CRYPT_PROVIDER_SGNR* primarySigner() const noexcept {
        CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data_.hWVTStateData);
        return provider ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    }

private:
    GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO file_{};
    WINTRUST_DATA data_{};
    LONG status_ = TRUST_E_NOSIGNATURE;
};

// Chain errors that do not refuse a signature: WinVerifyTrust has already
// judged revocation (on Windows it fails a revoked certificate, and one whose
// revocation server cannot be reached, itself). These bits only repeat that
// the revocation state was not known to the chain engine, which under Wine
// never checks it at all.
constexpr DWORD kAllowedChainErrors = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

bool isCodeSigningCertificate(PCCERT_CONTEXT cert) noexcept {
    // Only an explicit code-signing usage counts: a certificate without the
    // extension may be used for anything, and no publisher's is made so.
    if (!::CertFindExtension(szOID_ENHANCED_KEY_USAGE, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension))
        return false;
    DWORD size = 0;
    if (!::CertGetEnhancedKeyUsage(cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size) || size == 0) return false;
    std::string buffer(size, '\0');
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    if (!::CertGetEnhancedKeyUsage(cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) return false;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
        if (std::string_view(usage->rgpszUsageIdentifier[i]) == szOID_PKIX_KP_CODE_SIGNING) return true;
    return false;
}

bool isCertificateAuthority(PCCERT_CONTEXT cert) noexcept {
    const CERT_EXTENSION* ext =
        ::CertFindExtension(szOID_BASIC_CONSTRAINTS2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
    if (!ext) return false;
    CERT_BASIC_CONSTRAINTS2_INFO info{};
    DWORD size = sizeof info;
    return ::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, ext->Value.pbData, ext->Value.cbData, 0,
                                 nullptr, &info, &size) &&
           info.fCA;
}

// The Authenticode policy on a chain built for a signer, every error bit but
// the allowed ones, and what Wine's chain engine lets through: an issuer that
// is no CA, a signer not made for code signing, and a certificate outside its
// validity at `asOf`, the signing time.
bool chainAccepted(PCCERT_CHAIN_CONTEXT chain, const FILETIME& asOf) noexcept {
    if (!chain || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return false;
    if (chain->TrustStatus.dwErrorStatus & ~kAllowedChainErrors) return false;

    CERT_CHAIN_POLICY_PARA para{};
    para.cbSize = sizeof para;
    para.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;  // see kAllowedChainErrors
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &para, &status) || status.dwError != 0)
        return false;

    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
        PCCERT_CONTEXT cert = simple->rgpElement[i]->pCertContext;
        if (!cert || simple->rgpElement[i]->TrustStatus.dwErrorStatus & ~kAllowedChainErrors) return false;
        if (::CertVerifyTimeValidity(const_cast<FILETIME*>(&asOf), cert->pCertInfo) != 0) return false;
        // Every issuer above the signer must be allowed to issue.
        if (i > 0 && !isCertificateAuthority(cert)) return false;
    }
    return isCodeSigningCertificate(simple->rgpElement[0]->pCertContext);
}

// The signing time of a file's signer: the timestamp's, when a timestamp
// countersigns; otherwise now.
FILETIME signingTime(const CRYPT_PROVIDER_SGNR& signer) noexcept {
    FILETIME asOf{};
    if (signer.csCounterSigners > 0)
        asOf = signer.sftVerifyAsOf;
    else
        ::GetSystemTimeAsFileTime(&asOf);
    return asOf;
}

std::wstring subjectName(PCCERT_CONTEXT cert) {
    DWORD size = ::CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (size <= 1) return {};
    std::wstring name(size, L'\0');
    size = ::CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
    name.resize(size > 0 ? size - 1 : 0);
    return name;
}

// SHA-256 of the certificate's DER SubjectPublicKeyInfo, in lowercase hex:
// what "openssl x509 -pubkey | openssl pkey -pubin -outform DER | openssl
// dgst -sha256" gives for it.
std::string publicKeyDigest(PCCERT_CONTEXT cert) {
    BYTE* der = nullptr;
    DWORD derSize = 0;
    if (!::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &cert->pCertInfo->SubjectPublicKeyInfo,
                               CRYPT_ENCODE_ALLOC_FLAG, nullptr, &der, &derSize))
        return {};
    BYTE digest[32];
    DWORD digestSize = sizeof digest;
    const BOOL hashed = ::CryptHashCertificate2(L"SHA256", 0, nullptr, der, derSize, digest, &digestSize);
    ::LocalFree(der);
    if (!hashed || digestSize != sizeof digest) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (BYTE b : digest) hex += {kHex[b >> 4], kHex[b & 15]};
    return hex;
}

}  // namespace

SignerRules updateSigner() { return {widen(settings::updateSignerName), std::string(settings::updateSignerKeys)}; }

SignatureVerdict checkSignerChain(PCCERT_CHAIN_CONTEXT chain, const FILETIME& asOf, const SignerRules& rules) {
    if (!chainAccepted(chain, asOf)) return SignatureVerdict::ChainRefused;
    PCCERT_CONTEXT cert = chain->rgpChain[0]->rgpElement[0]->pCertContext;
    if (subjectName(cert) != rules.name) return SignatureVerdict::SignerName;
    if (!noSignerKeysPinned(rules.keys) && !isPinnedSignerKey(rules.keys, publicKeyDigest(cert)))
        return SignatureVerdict::SignerKey;
    return SignatureVerdict::Trusted;
}

SignatureVerdict checkSignature(HANDLE file, const std::wstring& path, const SignerRules& rules) {
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return SignatureVerdict::NotTrusted;
    TrustCheck check(file, path);
    const CRYPT_PROVIDER_SGNR* signer = check.primarySigner();
    if (!check.accepted() || !signer) return SignatureVerdict::NotTrusted;
    return checkSignerChain(signer->pChainContext, signingTime(*signer), rules);
}

bool verifyUpdateSignature(HANDLE file, const std::wstring& path) {
    return checkSignature(file, path, updateSigner()) == SignatureVerdict::Trusted;
}

bool verifyUpdateSignature(const std::wstring& path) {
    HeldFile held = HeldFile::open(path);
    return held && verifyUpdateSignature(held.handle(), path);
}

}  // namespace corvalen
