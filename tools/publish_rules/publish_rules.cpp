// The program's pure rules as a native console program, so that the publish
// command (tools/publish) refuses what every copy would refuse before it
// builds anything, by the very code the copies run:
//   publish_rules version VERSION          1 to 4 dotted numbers (as CORVALEN_VERSION)
//   publish_rules name NAME                a program name the page may give
//   publish_rules address URL              a download address a copy can fetch
//   publish_rules page-address URL         an address the copies' page reads fetch
//   publish_rules newer VERSION PAGE       VERSION is newer than the page's
//   publish_rules page PAGE                the page's values, as key=value lines
//   publish_rules signed-bytes PAGE        the bytes the page's signatures are made over
//   publish_rules signatures PAGE          the page's signatures, in hexadecimal, one a line
// Arguments and output are GBK bytes, as the program holds its texts.
// Exit code 0: accepted; 1: refused, with the reason on the first line; 2: usage.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_address_rule.h"
#include "toolkit/web_address_rule.h"
#include "update/page_signature_rule.h"
#include "update/program_name_rule.h"
#include "update/update_page_rule.h"
#include "update/version_rule.h"

namespace {

using namespace corvalen;

int accepted() { return 0; }
int refused(std::string_view reason) {
    std::fwrite(reason.data(), 1, reason.size(), stdout);
    std::fputc('\n', stdout);
    return 1;
}

std::optional<std::string> fileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The page's section as the program cuts it; nothing when the file is unreadable.
std::optional<std::string> pageSection(const char* path) {
    std::optional<std::string> body = fileBytes(path);
    if (!body) return std::nullopt;
    return std::string(updateSection(pageText(*body)));
}

int checkVersion(std::string_view version) {
    if (!parseVersion(version)) return refused("is not 1 to 4 dotted numbers of 0 to 65535");
    return accepted();
}

int checkName(std::string_view name) {
    if (!isExecutableName(name)) return refused("the program refuses it: not a plain file name ending in \".exe\"");
    return accepted();
}

int checkAddress(std::string_view url) {
    if (!readDownloadAddress(url)) return refused("the download engine refuses it");
    if (!fetchableDownloadAddress(url))
        return refused("no connection of the program can fetch it (http or https, a host, a port from 1 to 65535)");
    return accepted();
}

int checkPageAddress(std::string_view url) {
    if (!readWebAddress(url))
        return refused("the program cannot read a page there (http or https, a host, a port from 1 to 65535)");
    return accepted();
}

// The page already published names the version that copies out there may
// have; what comes next must be above it, or they would not take it.
int checkNewer(std::string_view version, const char* page) {
    std::optional<ProgramVersion> next = parseVersion(version);
    if (!next) return refused("the version is not 1 to 4 dotted numbers");
    std::optional<std::string> section = pageSection(page);
    if (!section) return refused("the page already published cannot be read");
    std::optional<ProgramVersion> published = pageVersion(*section);
    if (published && !(*next > *published))
        return refused("the version " + std::string(version) + " is not newer than " +
                       std::string(updateValue(*section, update_page::versionKey)) + ", the page's already published");
    return accepted();
}

int printPage(const char* path) {
    std::optional<std::string> section = pageSection(path);
    if (!section) return refused("the page cannot be read");
    for (std::string_view key : {update_page::forcedKey, update_page::askKey, update_page::addressKey,
                                 update_page::programNameKey, update_page::versionKey}) {
        std::string line = std::string(key) + std::string(updateValue(*section, key)) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return accepted();
}

int printSignedBytes(const char* path) {
    std::optional<std::string> section = pageSection(path);
    if (!section) return refused("the page cannot be read");
    const std::string bytes = signedPageBytes(*section);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return accepted();
}

// As the copies read them (lines that are no signature passed over), each
// in hexadecimal on a line of its own.
int printSignatures(const char* path) {
    std::optional<std::string> section = pageSection(path);
    if (!section) return refused("the page cannot be read");
    static constexpr char kHex[] = "0123456789abcdef";
    for (const std::string& signature : pageSignatures(*section)) {
        std::string line;
        for (unsigned char byte : signature) line += {kHex[byte >> 4], kHex[byte & 15]};
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return accepted();
}

int usage() {
    std::fputs("usage: publish_rules version|name|address|page-address|newer|page|signed-bytes|signatures ...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string_view command = argv[1];
    if (command == "version" && argc == 3) return checkVersion(argv[2]);
    if (command == "name" && argc == 3) return checkName(argv[2]);
    if (command == "address" && argc == 3) return checkAddress(argv[2]);
    if (command == "page-address" && argc == 3) return checkPageAddress(argv[2]);
    if (command == "newer" && argc == 4) return checkNewer(argv[2], argv[3]);
    if (command == "page" && argc == 3) return printPage(argv[2]);
    if (command == "signed-bytes" && argc == 3) return printSignedBytes(argv[2]);
    if (command == "signatures" && argc == 3) return printSignatures(argv[2]);
    return usage();
}
