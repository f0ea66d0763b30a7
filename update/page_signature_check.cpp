// The chain parameters with their retrieval timeout.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "update/page_signature_check.h"

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "config/trace.h"
#include "toolkit/system_library.h"
#include "toolkit/unique_handle.h"
#include "update/page_signature_rule.h"

namespace corvalen {

namespace {

class CertificateContext {
public:
    CertificateContext() = default;
    CertificateContext(const CertificateContext&) = delete;
    CertificateContext& operator=(const CertificateContext&) = delete;
    ~CertificateContext() {
        if (cert_) ::CertFreeCertificateContext(cert_);
    }
    PCCERT_CONTEXT* receive() noexcept { return &cert_; }
    PCCERT_CONTEXT get() const noexcept { return cert_; }

private:
    PCCERT_CONTEXT cert_ = nullptr;
};

class ChainContext {
public:
    ChainContext() = default;
    ChainContext(const ChainContext&) = delete;
    ChainContext& operator=(const ChainContext&) = delete;
    ~ChainContext() {
        if (chain_) ::CertFreeCertificateChain(chain_);
    }
    PCCERT_CHAIN_CONTEXT* receive() noexcept { return &chain_; }
    PCCERT_CHAIN_CONTEXT get() const noexcept { return chain_; }

private:
    PCCERT_CHAIN_CONTEXT chain_ = nullptr;
};

struct CertificateStoreTraits {
    using Handle = HCERTSTORE;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { ::CertCloseStore(h, 0); }
};
using CertificateStore = UniqueHandle<CertificateStoreTraits>;

// The certificates the chain may be built through: the issuers the message
// carries, without its roots. A root counts only from the machine's own
// trusted store, and Wine's chain engine, given a root both there and beside
// the signer, searches for "another" issuer without end.
CertificateStore issuersOf(PCCERT_CONTEXT signer) noexcept {
    CertificateStore store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!store) return store;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = ::CertEnumCertificatesInStore(signer->hCertStore, cert)) != nullptr) {
        CERT_INFO* info = cert->pCertInfo;
        const bool selfIssued = ::CertCompareCertificateName(X509_ASN_ENCODING, &info->Subject, &info->Issuer);
        if (!selfIssued && !::CertCompareCertificate(X509_ASN_ENCODING, info, signer->pCertInfo))
            ::CertAddCertificateContextToStore(store.get(), cert, CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
    return store;
}

class DecodedMessage {
public:
    explicit DecodedMessage(const std::string& der) noexcept
        : message_(::CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG, 0, 0, nullptr,
                                          nullptr)) {
        decoded_ = message_ && ::CryptMsgUpdate(message_, reinterpret_cast<const BYTE*>(der.data()),
                                                static_cast<DWORD>(der.size()), TRUE);
    }
    DecodedMessage(const DecodedMessage&) = delete;
    DecodedMessage& operator=(const DecodedMessage&) = delete;
    ~DecodedMessage() {
        if (message_) ::CryptMsgClose(message_);
    }
    bool decoded() const noexcept { return decoded_; }
    // The parameter's bytes; nothing when the message has none.
    bool param(DWORD type, std::string& bytes) const {
        DWORD size = 0;
        if (!::CryptMsgGetParam(message_, type, 0, nullptr, &size)) return false;
        bytes.assign(size, '\0');
        if (!::CryptMsgGetParam(message_, type, 0, bytes.data(), &size)) return false;
        bytes.resize(size);
        return true;
    }

private:
    HCRYPTMSG message_;
    bool decoded_ = false;
};

// The form the publish writes: plain data (no Authenticode content, nor
// any other kind), signed without signed attributes. The system's check of
// a signature with them verifies the attributes against the key, and Wine's
// never compares their digest with the content given: any SignedData the
// maker's key ever made with attributes (every signature of a program of
// ours) would otherwise sign any page.
bool signedAsAPage(const std::string& signature) {
    DecodedMessage message(signature);
    if (!message.decoded()) return false;
    std::string contentType;
    if (!message.param(CMSG_INNER_CONTENT_TYPE_PARAM, contentType) ||
        std::string_view(contentType.c_str()) != szOID_RSA_data)
        return false;
    // None: Windows says they are missing, Wine gives none at all or an
    // empty list.
    std::string attributes;
    if (!message.param(CMSG_SIGNER_AUTH_ATTR_PARAM, attributes))
        return ::GetLastError() == static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING);
    if (attributes.empty()) return true;
    return attributes.size() >= sizeof(CRYPT_ATTRIBUTES) &&
           reinterpret_cast<const CRYPT_ATTRIBUTES*>(attributes.data())->cAttr == 0;
}

// The revocation servers of a chain get this long in all: the page's read is
// waited for 10 s, the fetch itself takes up to 6 of them.
constexpr DWORD kRevocationRetrievalMs = 3000;

SignatureVerdict checkOne(const std::string& signature, const std::string& signedBytes, const SignerRules& rules) {
    if (!signedAsAPage(signature)) return SignatureVerdict::NotTrusted;
    CRYPT_VERIFY_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    const BYTE* content[] = {reinterpret_cast<const BYTE*>(signedBytes.data())};
    DWORD contentSize[] = {static_cast<DWORD>(signedBytes.size())};
    CertificateContext signer;
    // The signer's certificate comes from the message itself; the signature
    // is checked against its key over exactly these bytes.
    if (!::CryptVerifyDetachedMessageSignature(&para, 0, reinterpret_cast<const BYTE*>(signature.data()),
                                               static_cast<DWORD>(signature.size()), 1, content, contentSize,
                                               signer.receive()) ||
        !signer.get())
        return SignatureVerdict::NotTrusted;

    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.dwUrlRetrievalTimeout = kRevocationRetrievalMs;
    ChainContext chain;
    // The issuers the message carries help build the chain; its root must be
    // one the machine trusts.
    const CertificateStore issuers = issuersOf(signer.get());
    if (!issuers) return SignatureVerdict::ChainRefused;
    if (!::CertGetCertificateChain(nullptr, signer.get(), nullptr, issuers.get(), &chainPara,
                                   CERT_CHAIN_REVOCATION_CHECK_CHAIN | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT,
                                   nullptr, chain.receive()) ||
        !chain.get())
        return SignatureVerdict::ChainRefused;
    // A page carries no timestamp: every certificate must be valid now.
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return checkSigner(chain.get(), now, rules);
}

}  // namespace

SignatureVerdict checkPageSignature(std::string_view section, const SignerRules& rules) {
    const std::string signedBytes = signedPageBytes(section);
    SignatureVerdict verdict = SignatureVerdict::NotTrusted;
    for (const std::string& signature : pageSignatures(section)) {
        verdict = checkOne(signature, signedBytes, rules);
        if (verdict == SignatureVerdict::Trusted) break;
    }
    return verdict;
}

bool pageSignedByMaker(std::string_view section) noexcept {
    try {
        if (!systemLibraryReady("crypt32.dll")) {
            trace("the update page's signature was not checked: CRYPT32 cannot be loaded");
            return false;
        }
        return checkPageSignature(section, updateSigner()) == SignatureVerdict::Trusted;
    } catch (...) {
        // Out of memory while checking: not shown to be the maker's.
        return false;
    }
}

}  // namespace corvalen
