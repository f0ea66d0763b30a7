#include "update/signature_check.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "toolkit/unique_handle.h"
#include "toolkit/wide_text.h"
#include "update/file_view.h"
#include "update/held_file.h"
#include "update/signature_table_rule.h"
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

// The Authenticode policy on the chain built for a signer's certificate,
// every error bit but the allowed ones, and what Wine's chain engine lets
// through: an issuer that is no CA, a signer not made for code signing, and
// a certificate outside its validity at the signing time.
bool chainAccepted(PCCERT_CHAIN_CONTEXT chain, const FILETIME& signedAt) noexcept {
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
    FILETIME asOf = signedAt;
    for (DWORD i = 0; i < simple->cElement; ++i) {
        PCCERT_CONTEXT cert = simple->rgpElement[i]->pCertContext;
        if (!cert || simple->rgpElement[i]->TrustStatus.dwErrorStatus & ~kAllowedChainErrors) return false;
        if (::CertVerifyTimeValidity(&asOf, cert->pCertInfo) != 0) return false;
        // Every issuer above the signer must be allowed to issue.
        if (i > 0 && !isCertificateAuthority(cert)) return false;
    }
    return isCodeSigningCertificate(simple->rgpElement[0]->pCertContext);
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

// The signing time the certificates are held to: the timestamp's when one
// countersigns, otherwise now.
FILETIME signingTime(const CRYPT_PROVIDER_SGNR& signer) noexcept {
    if (signer.csCounterSigners > 0) return signer.sftVerifyAsOf;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return now;
}

// The signature in the file's certificate table, the one WinVerifyTrust verifies.
SignatureVerdict checkTableSignature(HANDLE file, const std::wstring& path, const SignerRules& rules) {
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return SignatureVerdict::NotTrusted;
    TrustCheck check(file, path);
    const CRYPT_PROVIDER_SGNR* signer = check.primarySigner();
    if (!check.accepted() || !signer) return SignatureVerdict::NotTrusted;
    return checkSigner(signer->pChainContext, signingTime(*signer), rules);
}

// A second certificate's signature rides in the first signature's unsigned
// attributes, each a whole PKCS#7 SignedData of its own.
constexpr char kNestedSignatureOid[] = "1.3.6.1.4.1.311.2.4.1";
// More than any maker's renewal needs; a crafted file cannot make us write
// a copy of itself for each of thousands.
constexpr std::size_t kMaxSignatures = 8;

struct MessageClose {
    void operator()(HCRYPTMSG message) const noexcept { ::CryptMsgClose(message); }
};
using OwnedMessage = std::unique_ptr<void, MessageClose>;

// The nested signatures of one PKCS#7 SignedData, as their DER.
std::vector<std::string> nestedSignatures(std::string_view signature) {
    std::vector<std::string> nested;
    OwnedMessage message(::CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
    if (!message || signature.size() > MAXDWORD ||
        !::CryptMsgUpdate(message.get(), reinterpret_cast<const BYTE*>(signature.data()),
                          static_cast<DWORD>(signature.size()), TRUE))
        return nested;
    DWORD signers = 0;
    DWORD size = sizeof signers;
    if (!::CryptMsgGetParam(message.get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size)) return nested;
    for (DWORD i = 0; i < signers; ++i) {
        size = 0;
        if (!::CryptMsgGetParam(message.get(), CMSG_SIGNER_UNAUTH_ATTR_PARAM, i, nullptr, &size) || size == 0) continue;
        std::vector<BYTE> buffer(size);
        if (!::CryptMsgGetParam(message.get(), CMSG_SIGNER_UNAUTH_ATTR_PARAM, i, buffer.data(), &size)) continue;
        const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.data());
        for (DWORD a = 0; a < attributes->cAttr; ++a) {
            const CRYPT_ATTRIBUTE& attribute = attributes->rgAttr[a];
            if (!attribute.pszObjId || std::string_view(attribute.pszObjId) != kNestedSignatureOid) continue;
            for (DWORD v = 0; v < attribute.cValue; ++v)
                nested.emplace_back(reinterpret_cast<const char*>(attribute.rgValue[v].pbData), attribute.rgValue[v].cbData);
        }
    }
    return nested;
}

// A file of the temporary folder holding `bytes`, gone once its handle
// closes (or the process ends); its path in `path`.
KernelHandle temporaryFileWith(std::string_view bytes, std::wstring& path) {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || !::GetTempFileNameW(folder, L"cvs", 0, name)) return {};
    KernelHandle file(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                    TRUNCATE_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file) {
        ::DeleteFileW(name);
        return {};
    }
    for (std::size_t at = 0; at < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 24));
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data() + at, chunk, &written, nullptr) || written == 0) return {};
        at += written;
    }
    if (::SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return {};
    path = name;
    return file;
}

// Each signature of the file other than its table's first: the table's
// further entries, and the signatures nested in any of them.
std::vector<std::string> furtherSignatures(const CertificateTable& table) {
    std::vector<std::string> further;
    for (std::size_t i = 0; i < table.signatures.size() && further.size() < kMaxSignatures; ++i) {
        if (i > 0) further.emplace_back(table.signatures[i]);
        for (std::string& nested : nestedSignatures(table.signatures[i]))
            if (further.size() < kMaxSignatures) further.push_back(std::move(nested));
    }
    return further;
}

}  // namespace

SignerRules updateSigner() { return {widen(settings::updateSignerName), std::string(settings::updateSignerKeys)}; }

SignatureVerdict checkSigner(PCCERT_CHAIN_CONTEXT chain, const FILETIME& signedAt, const SignerRules& rules) {
    if (!chainAccepted(chain, signedAt)) return SignatureVerdict::ChainRefused;
    PCCERT_CONTEXT cert = chain->rgpChain[0]->rgpElement[0]->pCertContext;
    if (subjectName(cert) != rules.name) return SignatureVerdict::SignerName;
    if (!noSignerKeysPinned(rules.keys) && !isPinnedSignerKey(rules.keys, publicKeyDigest(cert)))
        return SignatureVerdict::SignerKey;
    return SignatureVerdict::Trusted;
}

SignatureVerdict checkSignature(HANDLE file, const std::wstring& path, const SignerRules& rules) {
    const SignatureVerdict first = checkTableSignature(file, path, rules);
    if (first == SignatureVerdict::Trusted || file == nullptr || file == INVALID_HANDLE_VALUE) return first;
    // Each further signature is verified on a copy of the file that carries
    // it in the table's place: the bytes it signed are the same, read from
    // the held handle, and the system's check then judges it as the first.
    FileView view(file);
    const std::optional<CertificateTable> table = readCertificateTable(view.bytes());
    if (!table) return first;
    for (const std::string& signature : furtherSignatures(*table)) {
        const std::optional<std::string> copy = withSignature(view.bytes(), *table, signature);
        std::wstring copyPath;
        KernelHandle copyFile = copy ? temporaryFileWith(*copy, copyPath) : KernelHandle();
        if (copyFile && checkTableSignature(copyFile.get(), copyPath, rules) == SignatureVerdict::Trusted)
            return SignatureVerdict::Trusted;
    }
    // Refused as the first signature is: what the maker signed with first.
    return first;
}

bool verifyUpdateSignature(HANDLE file, const std::wstring& path) {
    return checkSignature(file, path, updateSigner()) == SignatureVerdict::Trusted;
}

bool verifyUpdateSignature(const std::wstring& path) {
    HeldFile held = HeldFile::open(path);
    return held && verifyUpdateSignature(held.handle(), path);
}

}  // namespace corvalen
