#include "update/signature_check.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

#include "config/settings.h"
#include "toolkit/wide_text.h"
#include "update/held_file.h"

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

    bool trusted() const noexcept { return status_ == ERROR_SUCCESS && chainTrusted(); }

    // The certificate that made the signature, as the check itself found it,
    // so the name is read from exactly what was verified.
    PCCERT_CONTEXT signer() const noexcept {
        CRYPT_PROVIDER_SGNR* signer = primarySigner();
        CRYPT_PROVIDER_CERT* cert = signer ? ::WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        return cert ? cert->pCert : nullptr;
    }

private:
    CRYPT_PROVIDER_SGNR* primarySigner() const noexcept {
        CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data_.hWVTStateData);
        return provider ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    }

    // Windows refuses these chains itself; Wine's WinVerifyTrust builds the
    // chain and reports the errors in it, yet answers success (a self-signed
    // certificate from nowhere passes). So we read the verdict on the chain
    // that the check built: where the system is strict this changes nothing.
    bool chainTrusted() const noexcept {
        constexpr DWORD kUntrusted = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                     CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_REVOKED |
                                     CERT_TRUST_IS_CYCLIC | CERT_TRUST_IS_EXPLICIT_DISTRUST;
        CRYPT_PROVIDER_SGNR* signer = primarySigner();
        return signer && signer->pChainContext && !(signer->pChainContext->TrustStatus.dwErrorStatus & kUntrusted);
    }

    GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO file_{};
    WINTRUST_DATA data_{};
    LONG status_ = TRUST_E_NOSIGNATURE;
};

std::wstring subjectName(PCCERT_CONTEXT cert) {
    DWORD size = ::CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (size <= 1) return {};
    std::wstring name(size, L'\0');
    size = ::CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
    name.resize(size > 0 ? size - 1 : 0);
    return name;
}

}  // namespace

bool verifyUpdateSignature(HANDLE file, std::string_view path) {
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return false;
    std::wstring name = widen(path);
    TrustCheck check(file, name);
    if (!check.trusted()) return false;
    PCCERT_CONTEXT signer = check.signer();
    return signer && subjectName(signer) == widen(settings::updateSignerName);
}

bool verifyUpdateSignature(std::string_view path) {
    HeldFile held = HeldFile::open(path);
    return held && verifyUpdateSignature(held.handle(), path);
}

}  // namespace corvalen
