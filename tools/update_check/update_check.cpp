// The program's own rules and checks as a console program, so that the publish
// command (tools/publish.py) refuses exactly what the installed program would
// refuse, read by the same code and built with the same settings:
//   update_check name NAME                  a program name the page may give
//   update_check address URL                a download address the engine takes
//   update_check newer VERSION PAGE         VERSION is newer than the page's
//   update_check page PAGE                  the five values, as key=value lines
//   update_check trust CERT                 trusts a certificate (DER) as a root
//   update_check file EXE VERSION [PAGE]    the signed program as the install checks it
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

#include "download/download_address_rule.h"
#include "toolkit/wide_text.h"
#include "update/program_name_rule.h"
#include "update/update_page_rule.h"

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

int checkName(std::wstring_view name) {
    std::optional<std::string> gbk = gbkOf(name);
    if (!gbk) return refused(L"has characters that GBK cannot write");
    if (!isExecutableName(*gbk)) return refused(L"the program refuses it: not a plain file name ending in \".exe\"");
    return accepted();
}

int checkAddress(std::wstring_view url) {
    std::optional<std::string> gbk = gbkOf(url);
    if (!gbk) return refused(L"has characters that GBK cannot write");
    if (!readDownloadAddress(*gbk)) return refused(L"the download engine refuses it");
    return accepted();
}

int printPage(const std::wstring& path) {
    std::optional<std::string> body = fileBytes(path);
    if (!body) return refused(L"the page cannot be read");
    std::string_view section = updateSection(pageText(*body));
    for (std::string_view key : {update_page::forcedKey, update_page::askKey, update_page::addressKey,
                                 update_page::programNameKey}) {
        print(widen(key) + widen(updateValue(section, key)));
    }
    return accepted();
}

int trust(const std::wstring& path) {
    std::optional<std::string> der = fileBytes(path);
    if (!der || der->empty()) return refused(L"the certificate cannot be read");
    if (!::CertAddEncodedCertificateToSystemStoreW(L"ROOT", reinterpret_cast<const BYTE*>(der->data()),
                                                   static_cast<DWORD>(der->size())))
        return refused(L"the certificate could not be added to the trusted roots");
    return accepted();
}

int usage() {
    print(L"usage: update_check name|address|newer|page|trust|file ...");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return usage();
    std::wstring_view command = argv[1];
    if (command == L"name" && argc == 3) return checkName(argv[2]);
    if (command == L"address" && argc == 3) return checkAddress(argv[2]);
    if (command == L"page" && argc == 3) return printPage(argv[2]);
    if (command == L"trust" && argc == 3) return trust(argv[2]);
    return usage();
}
