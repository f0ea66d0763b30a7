// The program's own checks of an update file as a console program, so that the
// publish command (tools/publish) refuses exactly what the installed program
// would refuse, checked by the same code and built with the same settings (the
// pure rules it applies before building are tools/publish_rules):
//   update_check trust CERT                 trusts a certificate (DER) as a root
//   update_check file EXE VERSION [PAGE]    the signed program as the install checks it
//   update_check page PAGE                  the page's signature as a copy checks a forced page's
// Exit code 0: accepted; 1: refused, with the reason on the first line; 2: usage.
// Output is UTF-8; arguments come in wide and are taken as GBK where the
// program reads GBK.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/unique_handle.h"
#include "toolkit/wide_text.h"
#include "update/page_signature_check.h"
#include "update/update_file_check.h"
#include "update/update_page_rule.h"
#include "update/version_rule.h"

namespace {

using namespace corvalen;

void print(std::wstring_view text) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    bytes += "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int accepted() { return 0; }
int refused(std::wstring_view reason) {
    print(reason);
    return 1;
}

// A wide argument as the GBK text the program would hold; nothing when some
// character has no GBK form (the page could not carry it).
std::optional<std::string> gbkOf(std::wstring_view wide) {
    BOOL lost = FALSE;
    int size = ::WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, &lost);
    if (lost || (size == 0 && !wide.empty())) return std::nullopt;
    return narrow(wide);
}

std::optional<std::string> fileBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<ProgramVersion> versionArgument(std::wstring_view text) {
    std::optional<std::string> gbk = gbkOf(text);
    return gbk ? parseVersion(*gbk) : std::nullopt;
}

// The page's section as the program cuts it; nothing when the file is unreadable.
std::optional<std::string> pageSection(const std::wstring& path) {
    std::optional<std::string> body = fileBytes(path);
    if (!body) return std::nullopt;
    return std::string(updateSection(pageText(*body)));
}

// The install's own check with the rules a copy out there applies: our
// signer, this machine, the program's product, the page's version exactly,
// and above the version that the page already published named (when there
// is one).
int checkFile(const std::wstring& path, std::wstring_view version, const wchar_t* publishedPage) {
    std::optional<ProgramVersion> exactly = versionArgument(version);
    if (!exactly) return refused(L"the version is not 1 to 4 dotted numbers");
    UpdateFileRules rules = updateRules(exactly);
    rules.newerThan.reset();
    const std::wstring productName = widen(CORVALEN_CHECKED_PRODUCT_NAME), internalName = widen(CORVALEN_CHECKED_INTERNAL_NAME);
    rules.product = ProductIdentity{std::u16string(productName.begin(), productName.end()),
                                    std::u16string(internalName.begin(), internalName.end())};
    if (publishedPage) {
        std::optional<std::string> section = pageSection(publishedPage);
        if (!section) return refused(L"the page already published cannot be read");
        rules.newerThan = pageVersion(*section);
    }
    KernelHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return refused(L"the file cannot be opened");
    UpdateFileVerdict verdict = checkUpdateFile(file.get(), path, rules);
    if (verdict != UpdateFileVerdict::Accepted) return refused(widen(verdictName(verdict)));
    return accepted();
}

int checkPage(const std::wstring& path) {
    std::optional<std::string> section = pageSection(path);
    if (!section) return refused(L"the page cannot be read");
    switch (checkPageSignature(*section, updateSigner())) {
        case SignatureVerdict::Trusted: return accepted();
        case SignatureVerdict::NotTrusted: return refused(L"the page's signature does not verify");
        case SignatureVerdict::ChainRefused: return refused(L"the page's certificate chain refused");
        case SignatureVerdict::SignerName: return refused(L"the page is signed by another signer's name");
        case SignatureVerdict::SignerKey: return refused(L"the page's signer key not pinned");
    }
    return refused(L"the page's signature does not verify");
}

int trust(const std::wstring& path) {
    std::optional<std::string> der = fileBytes(path);
    if (!der || der->empty()) return refused(L"the certificate cannot be read");
    // Named once: clang's analyser takes optional's -> for a call that may
    // move the string's buffer, and then the first pointer for a stale one.
    const std::string& bytes = *der;
    if (!::CertAddEncodedCertificateToSystemStoreW(L"ROOT", reinterpret_cast<const BYTE*>(bytes.data()),
                                                   static_cast<DWORD>(bytes.size())))
        return refused(L"the certificate could not be added to the trusted roots");
    return accepted();
}

int usage() {
    print(L"usage: update_check trust|file|page ...");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return usage();
    std::wstring_view command = argv[1];
    if (command == L"trust" && argc == 3) return trust(argv[2]);
    if (command == L"file" && (argc == 4 || argc == 5)) return checkFile(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    if (command == L"page" && argc == 3) return checkPage(argv[2]);
    return usage();
}
