// The publish command as a maker meets it, and what its result does to the
// copies already out there: it refuses what the program would refuse, what
// the copies of any version in its record would refuse, and what its own
// check under Wine refuses, and leaves the output as it was then (what needs
// no build is refused before it); a Ctrl-C ends it and all it started; what
// it publishes (signed by Debian 12's own osslsigncode, with a timestamp from
// a loopback authority) is read back by the program's own page rule, served
// by nginx, and taken by the test build started from a folder of its own,
// which updates to it once.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "config/trace.h"
#include "testkit/main_window_driver.h"
#include "testkit/servers.h"
#include "testkit/testkit.h"
#include "toolkit/unique_handle.h"
#include "toolkit/wide_text.h"
#include "update/page_signature_check.h"
#include "update/page_signature_rule.h"
#include "update/update_page_rule.h"
#include "update/version_rule.h"

namespace {

using namespace testkit;

// The version the suite's build step prepares in build/publish-test (dev.sh),
// so that publishing here finds that tree up to date; the test build of this
// tree, the copies "out there", is CORVALEN_TEST_RUNNING_VERSION.
const std::string kNextVersion = "1.0.1";
const std::string kRunningVersion = CORVALEN_TEST_RUNNING_VERSION;
const std::string kPagePath = "fuzhuyanzhen/corvalen2.html";
const std::string kProgramPath = "downloads/corvalen_test.exe";
const std::wstring kUpdateTitle = fromGbk("在线更新中请稍后");
constexpr auto kPublishPatience = 300s;
constexpr auto kPatience = 60s;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!trimmed(line).empty()) result.push_back(trimmed(line));
    return result;
}

// The test certificates (tests/fixtures/publish/make_certificates.sh).
struct Certificates {
    std::string folder, failure;
    std::string pem(std::string_view name) const { return hostPath(folder + "/" + std::string(name) + ".pem"); }
    std::string key(std::string_view name) const { return hostPath(folder + "/" + std::string(name) + ".key"); }
    std::string signerKeys(std::string_view name) const {
        return trimmed(readFile(folder + "/" + std::string(name) + ".keys"));
    }
};

Certificates makeCertificates() {
    Certificates made{freshFolder("certificates"), ""};
    std::string script = srcDir() + "/tests/fixtures/publish/make_certificates.sh";
    if (!startHostProgram(bashProgram(), quoted(hostPath(script)) + " " + quoted(hostPath(made.folder)) + " " +
                                             quoted(std::string(corvalen::settings::updateSignerName)))) {
        made.failure = "could not start " + script;
    } else if (!waitUntil([&] { return fileExists(made.folder + "/ready") || fileExists(made.folder + "/failed"); },
                          60s, 100ms)) {
        made.failure = "make_certificates.sh did not finish";
    } else if (fileExists(made.folder + "/failed")) {
        made.failure = readFile(made.folder + "/failed");
    }
    return made;
}

// The test token (tests/fixtures/publish/make_token.sh): a software token that
// holds the signer's key and certificate, and a stranger's of the same name.
struct Token {
    std::string folder, failure;
    static std::string key(std::string_view label) {
        return "pkcs11:token=corvalen-test;object=" + std::string(label) + ";type=private";
    }
};

Token makeToken(const Certificates& certificates) {
    Token made{freshFolder("token"), ""};
    std::string script = srcDir() + "/tests/fixtures/publish/make_token.sh";
    if (!startHostProgram(bashProgram(), quoted(hostPath(script)) + " " + quoted(hostPath(made.folder)) + " " +
                                             quoted(hostPath(certificates.folder)))) {
        made.failure = "could not start " + script;
    } else if (!waitUntil([&] { return fileExists(made.folder + "/ready") || fileExists(made.folder + "/failed"); },
                          60s, 100ms)) {
        made.failure = "make_token.sh did not finish";
    } else if (fileExists(made.folder + "/failed")) {
        made.failure = readFile(made.folder + "/failed");
    }
    return made;
}

// One run of ./dev.sh publish (through tests/fixtures/publish/run_publish.py).
struct Published {
    bool finished = false;
    int code = -1;
    std::string output, errors;  // as far as it got
    double seconds = 0;
    std::string signer;     // the osslsigncode it signed with, when asked
    bool interrupted = false;  // a Ctrl-C was sent
    std::string leftovers;  // processes it started still there when it ended after a Ctrl-C
    std::string lingering;  // ... and a while later
    // A build step's progress line ("[1/5] building ...") was printed.
    bool built() const {
        for (const std::string& line : lines(output))
            if (line.rfind('[', 0) == 0) return true;
        return false;
    }
};

struct PublishArguments {
    std::string version = kNextVersion;
    std::string certificate, key;  // host paths
    bool asPfx = false;            // packed into a PFX whose password only the environment carries
    bool passwordUnset = false;    // ... and the environment left without it
    std::string token;             // a token's folder (host path): the key is on it ...
    std::string tokenKey;          // ... at this pkcs11: URI
    bool wrongPin = false;         // ... and the PIN given is not the token's
    bool passwordWrong = false;    // ... or holding another password
    bool oldestSigner = false;     // signed by Debian 12's own osslsigncode 2.5
    std::string interruptAt;       // a Ctrl-C once a process it started has this in its command line
    bool ownWineSession = false;   // its check in a Wine session of its own, as on a maker's machine
    std::string address;
    std::string programName = "corvalen_test.exe";
    std::string updatePage;
    std::string signerName{corvalen::settings::updateSignerName};
    std::string signerKeys;
    std::string out;        // a folder of the test
    std::string timestamp;  // a timestamp server's address, or none
    std::string kind = "--forced";
    bool trustCertificate = false;
    bool changeKeys = false;
    bool firstVersion = false;
    std::string more;  // further arguments, as typed
};

// run_publish.py with its own options, then "--" and the command's arguments.
Published runPublishCommand(const std::string& options) {
    std::string result = freshFolder("publish-run");
    if (!startHostProgram(pythonProgram(), quoted(hostPath(srcDir() + "/tests/fixtures/publish/run_publish.py")) +
                                               " " + quoted(hostPath(result)) + options))
        return {};
    bool finished = waitUntil([&] { return fileExists(result + "/done"); }, kPublishPatience, 200ms);
    return {finished,
            finished ? std::stoi(readFile(result + "/code")) : -1,
            readFile(result + "/stdout"),
            readFile(result + "/stderr"),
            finished ? std::stod(readFile(result + "/seconds")) : 0,
            readFile(result + "/signer"),
            fileExists(result + "/interrupted"),
            readFile(result + "/leftovers"),
            readFile(result + "/lingering")};
}

Published publish(const PublishArguments& a) {
    std::string arguments;
    if (a.asPfx) arguments += " --pfx-from " + quoted(a.certificate) + " " + quoted(a.key);
    if (a.asPfx && a.passwordUnset) arguments += " --no-password";
    if (a.asPfx && a.passwordWrong) arguments += " --wrong-password";
    if (!a.tokenKey.empty()) arguments += " --token " + quoted(a.token) + (a.wrongPin ? " --wrong-pin" : "");
    if (a.oldestSigner) arguments += " --oldest-signer";
    if (!a.interruptAt.empty()) arguments += " --interrupt-when-running " + quoted(a.interruptAt);
    if (a.ownWineSession) arguments += " --own-wine-session";
    // The tests run from a checkout that may be being changed.
    arguments += " -- " + a.version + " " + a.kind + " --test-build --uncommitted";
    if (a.firstVersion) arguments += " --first-version";
    if (a.trustCertificate) arguments += " --trust-certificate";
    if (a.changeKeys) arguments += " --change-keys";
    if (!a.tokenKey.empty())
        arguments += " --token-key " + quoted(a.tokenKey);
    else if (!a.asPfx)
        arguments += " --certificate " + quoted(a.certificate) + " --key " + quoted(a.key);
    arguments += " --address " + quoted(a.address) + " --program-name " + quoted(a.programName) +
                 " --update-page " + quoted(a.updatePage) + " --signer-name " + quoted(a.signerName) +
                 " --signer-keys " + quoted(a.signerKeys) + " --out " + quoted(hostPath(a.out)) +
                 " --build-dir " + quoted(hostPath(binDir() + "/../publish-test"));
    if (!a.timestamp.empty()) arguments += " --timestamp " + quoted(a.timestamp);
    if (!a.more.empty()) arguments += " " + a.more;
    return runPublishCommand(arguments);
}

// ./dev.sh publish verify FOLDER: a rebuild of the recorded commit, compared.
Published verify(const std::string& folder) { return runPublishCommand(" -- verify " + quoted(hostPath(folder))); }

// Every file under a folder with its bytes, so that "nothing written" is seen
// down to the byte; empty when the folder is not there.
std::set<std::pair<std::string, std::string>> contentsOf(const std::string& folder, const std::string& prefix = "") {
    std::set<std::pair<std::string, std::string>> contents;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((widePath(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return contents;
    do {
        std::string name = utf8(found.cFileName);
        if (name == "." || name == "..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            contents.insert({prefix + name + "/", ""});
            contents.merge(contentsOf(folder + "/" + name, prefix + name + "/"));
        } else {
            contents.insert({prefix + name, readFile(folder + "/" + name)});
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return contents;
}

// One version in the record a publish keeps with the site: what its copies
// accept (signer name, pinned keys, page address, program name) and what was
// served (the program's address and SHA-256).
struct RecordedVersion {
    std::string version, signerName;
    std::vector<std::string> keys;
    std::string updatePage, address, programName = "corvalen_test.exe", programSha256, settings = "{}";
    std::string path;  // where its program lies in the site
};

std::string recordOf(const std::vector<RecordedVersion>& versions) {
    std::string entries;
    for (const RecordedVersion& v : versions) {
        std::string list;
        for (const std::string& key : v.keys) list += (list.empty() ? "\"" : ", \"") + key + "\"";
        entries += std::string(entries.empty() ? "" : ",\n") + "{\"version\": \"" + v.version +
                   "\", \"signer_name\": \"" + v.signerName + "\", \"signer_keys\": [" + list +
                   "], \"certificate_key\": \"" + v.keys[0] + "\", \"update_page\": \"" + v.updatePage +
                   "\", \"address\": \"" + v.address + "\", \"program_name\": \"" + v.programName +
                   "\", \"program_sha256\": \"" + v.programSha256 + "\", \"settings\": " + v.settings +
                   ", \"source_commit\": \"0000000000000000000000000000000000000000\", "
                   "\"certificate_expires\": \"2030-01-01T00:00:00Z\"}";
    }
    return "{\"published\": [" + entries + "]}\n";
}

bool updateWindowShown(DWORD processId) {
    for (HWND window : topWindowsOf(processId, true))
        if (textOf(window) == kUpdateTitle) return true;
    return false;
}

// The signed file's signer carries an RFC 3161 timestamp (szOID_RFC3161_counterSign).
bool hasTimestampCounterSignature(const std::string& file) {
    HCRYPTMSG message = nullptr;
    if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, widePath(file).c_str(),
                            CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr,
                            nullptr, nullptr, nullptr, &message, nullptr))
        return false;
    std::unique_ptr<void, decltype(&::CryptMsgClose)> owned(message, &::CryptMsgClose);
    DWORD size = 0;
    if (!::CryptMsgGetParam(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, nullptr, &size)) return false;
    std::vector<BYTE> bytes(size);
    if (!::CryptMsgGetParam(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, bytes.data(), &size)) return false;
    const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(bytes.data());
    for (DWORD i = 0; i < attributes->cAttr; ++i)
        if (std::string_view(attributes->rgAttr[i].pszObjId) == szOID_RFC3161_counterSign &&
            attributes->rgAttr[i].cValue > 0)
            return true;
    return false;
}

bool trustAsRoot(const std::string& derFile) {
    std::string der = readFile(derFile);
    return !der.empty() && ::CertAddEncodedCertificateToSystemStoreW(
                               L"ROOT", reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
}

class Publish : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!underWine()) return;
        certificates_ = makeCertificates();
        if (certificates_.failure.empty()) token_ = makeToken(certificates_);
        site_ = freshFolder("site");
        nginx_ = std::make_unique<Nginx>(site_);
        timestamps_ = std::make_unique<ScriptServer>();
    }
    static void TearDownTestSuite() {
        timestamps_.reset();
        nginx_.reset();
    }
    void SetUp() override {
        TESTKIT_NEEDS_WINE();
        ASSERT_TRUE(certificates_.failure.empty()) << certificates_.failure;
        ASSERT_TRUE(token_.failure.empty()) << token_.failure;
        ASSERT_TRUE(nginx_->running() && timestamps_->running());
    }

    // What a maker gives for the test build and this site, signed by the signer.
    static PublishArguments arguments(const std::string& out) {
        PublishArguments a;
        a.certificate = certificates_.pem("signer");
        a.key = certificates_.key("signer");
        a.address = nginx_->address("/" + kProgramPath);
        a.updatePage = nginx_->address("/" + kPagePath);
        a.signerKeys = certificates_.signerKeys("signer");
        a.out = out;
        return a;
    }

    // A user's copy of the current test build, in a folder of its own, with
    // the build's pinned key, takes `program` from `site` at its start and
    // starts it; a second start does not update again.
    static void copyUpdatesOnceTo(const std::string& program, const Nginx& site, const std::string& signerKeys) {
        const std::string folder = freshFolder("user") + "/Corvalen";
        ::CreateDirectoryW(widePath(folder).c_str(), nullptr);
        const std::string exe = folder + "/corvalen_test.exe";
        ASSERT_TRUE(::CopyFileW(widePath(binDir() + "/bin/corvalen_test.exe").c_str(), widePath(exe).c_str(), FALSE));
        ASSERT_EQ(fileVersion(exe), corvalen::versionText(*corvalen::parseVersion(kRunningVersion)));
        ASSERT_LT(*corvalen::parseVersion(kRunningVersion), *corvalen::parseVersion(kNextVersion));
        const std::string trace = freshFolder("trace") + "/trace.txt";
        const std::vector<std::wstring> env{L"CORVALEN_UPDATE_SIGNER_KEYS=" + widenUtf8(signerKeys),
                                            L"CORVALEN_TRACE=" + widePath(trace)};
        Program old = startTestBuild({.update = site.port()}, folder, env, exe);
        EXPECT_EQ(old.waitForExit(kPatience), std::optional<DWORD>(0)) << readFile(trace);
        // Forced, and obeyed as the maker's: nobody was asked.
        EXPECT_NE(readFile(trace).find(corvalen::kSignedForcedTrace), std::string::npos) << readFile(trace);

        // The published program took the name and started.
        EXPECT_EQ(sha256OfFile(exe), sha256OfFile(program));
        std::vector<DWORD> started;
        ASSERT_TRUE(waitUntil([&] { return !(started = processesRunning(exe)).empty(); }, kPatience));
        ASSERT_EQ(started.size(), 1u);
        // It reads the same page, finds its own version, and shows its main window.
        MainWindowDriver updated = MainWindowDriver::find(started[0], kPatience);
        EXPECT_TRUE(updated);
        EXPECT_FALSE(updateWindowShown(started[0]));
        endProcess(started[0]);

        // A second start does not update again.
        Program second = startTestBuild({.update = site.port()}, folder, env, exe);
        MainWindowDriver again = MainWindowDriver::find(second.id(), kPatience);
        EXPECT_TRUE(again);
        EXPECT_FALSE(updateWindowShown(second.id()));
        EXPECT_TRUE(second.running());
        EXPECT_EQ(sha256OfFile(exe), sha256OfFile(program));
        second.terminate();
    }

    static Certificates certificates_;
    static Token token_;
    static std::string site_;
    static std::unique_ptr<Nginx> nginx_;
    static std::unique_ptr<ScriptServer> timestamps_;  // an RFC 3161 timestamp authority
};
Certificates Publish::certificates_;
Token Publish::token_;
std::string Publish::site_;
std::unique_ptr<Nginx> Publish::nginx_;
std::unique_ptr<ScriptServer> Publish::timestamps_;

TEST_F(Publish, RefusalsPrintOneLineAndLeaveTheOutputAsItWas) {
    const PublishArguments given = arguments("");
    const std::string signerKey = certificates_.signerKeys("signer"), otherKey = certificates_.signerKeys("other");
    const std::string untrustedKey = certificates_.signerKeys("untrusted");
    // A version as an earlier publish recorded it, its program in the site.
    auto version = [&](const std::string& number, std::vector<std::string> keys) {
        RecordedVersion v{number, given.signerName, std::move(keys), given.updatePage};
        v.path = "old/corvalen_test-" + number + ".exe";
        return v;
    };
    // An output folder in a folder of its own (where the publish stages its
    // writing), holding what earlier publishes left: the record, the programs
    // it names, and the last version's page when one is given.
    auto published = [&](std::vector<RecordedVersion> versions, bool withPage = true, bool handEdited = false) {
        std::string folder = freshFolder("published") + "/site";
        ::CreateDirectoryW(widePath(folder).c_str(), nullptr);
        for (RecordedVersion& v : versions) {
            ::CreateDirectoryW(widePath(folder + "/" + v.path.substr(0, v.path.find('/'))).c_str(), nullptr);
            writeFile(folder + "/" + v.path, "MZ the program of " + v.version);
            if (v.address.empty()) v.address = nginx_->address("/" + v.path);
            v.programSha256 = handEdited ? sha256Of("another program") : sha256OfFile(folder + "/" + v.path);
        }
        writeFile(folder + "/publish-record.json", recordOf(versions));
        if (withPage) {
            ::CreateDirectoryW(widePath(folder + "/fuzhuyanzhen").c_str(), nullptr);
            writeFile(folder + "/" + kPagePath, "<html>////开始<p>是否强制更新=是</p><p>程序名字=corvalen_test.exe</p><p>" +
                                                    std::string(corvalen::update_page::versionKey) +
                                                    versions.back().version + "</p>////结束</html>");
        }
        return folder;
    };
    auto published1 = [&](std::vector<std::string> keys) { return published({version("1.0.0", std::move(keys))}); };
    // Writing the program fails half-way: its folder's name is taken by a file.
    auto unwritable = [&] {
        std::string folder = published({version("1.0.0", {signerKey})}, false);
        writeFile(folder + "/downloads", "a file where the program's folder would go");
        return folder;
    };
    auto unrecorded = [&] {
        std::string folder = published1({signerKey});
        ::DeleteFileW(widePath(folder + "/publish-record.json").c_str());
        return folder;
    };
    auto changed = [&](const std::function<void(RecordedVersion&)>& change) {
        RecordedVersion v = version("1.0.0", {signerKey});
        change(v);
        return published({v});
    };
    // 1.0.0 pins the other key only; 1.0.1, signed with it, pins both.
    auto bridged = [&] { return published({version("1.0.0", {otherKey}), version("1.0.1", {otherKey, signerKey})}); };
    struct Row {
        const char* what;
        std::string out;  // where it would write
        std::function<void(PublishArguments&)> change;
        std::string reason;  // words the one line it prints must hold
        bool beforeBuild = true;
    };
    const std::string fresh = freshFolder("never") + "/site";
    const Row rows[] = {
        {"the same version as the page already there", published({version(kNextVersion, {signerKey})}),
         [](PublishArguments&) {}, "not newer"},
        {"an older version than the page already there", published({version("1.2.0", {signerKey})}),
         [](PublishArguments&) {}, "not newer"},
        {"a version of five numbers", fresh, [](PublishArguments& a) { a.version = "1.0.1.0.1"; },
         "not 1 to 4 dotted numbers"},
        {"a certificate of another name, its key pinned", fresh,
         [&](PublishArguments& a) {
             a.certificate = certificates_.pem("other");
             a.key = certificates_.key("other");
             a.signerKeys = signerKey + ";" + otherKey;
         },
         "another signer's name"},
        {"a certificate of the right name whose key is not pinned", fresh,
         [](PublishArguments& a) {
             a.certificate = certificates_.pem("stranger");
             a.key = certificates_.key("stranger");
         },
         "signer key not pinned"},
        {"a key on a token, a wrong PIN", fresh,
         [](PublishArguments& a) {
             a.token = hostPath(token_.folder);
             a.tokenKey = Token::key("signer");
             a.wrongPin = true;
         },
         "wrong PIN"},
        {"a key on a token, of the right name, not pinned", fresh,
         [](PublishArguments& a) {
             a.token = hostPath(token_.folder);
             a.tokenKey = Token::key("stranger");
         },
         "signer key not pinned"},
        {"an empty signer name", fresh, [](PublishArguments& a) { a.signerName.clear(); }, "--signer-name is empty"},
        {"a PFX while the password variable is unset", fresh,
         [](PublishArguments& a) {
             a.asPfx = true;
             a.passwordUnset = true;
         },
         "CORVALEN_SIGNING_PASSWORD is not set"},
        {"a PFX with a wrong password", fresh,
         [](PublishArguments& a) {
             a.asPfx = true;
             a.passwordWrong = true;
         },
         "CORVALEN_SIGNING_PASSWORD is not its password"},
        {"an encrypted key with the password unset", fresh,
         [](PublishArguments& a) { a.key = certificates_.key("signer.encrypted"); },
         "is encrypted and CORVALEN_SIGNING_PASSWORD is not set"},
        {"a certificate from an authority without a timestamp", fresh,
         [](PublishArguments& a) {
             a.certificate = certificates_.pem("issued");
             a.key = certificates_.key("issued");
             a.signerKeys = certificates_.signerKeys("issued");
         },
         "no --timestamp is given"},
        {"a library's name", fresh, [](PublishArguments& a) { a.programName = "winmm.dll"; }, "program name"},
        {"a name with a folder", fresh, [](PublishArguments& a) { a.programName = "..\\corvalen_test.exe"; },
         "program name"},
        {"an ftp download address", fresh, [](PublishArguments& a) { a.address = "ftp://127.0.0.1/" + kProgramPath; },
         "the address ftp:"},
        {"a download address on port 0", fresh,
         [](PublishArguments& a) { a.address = "http://127.0.0.1:0/" + kProgramPath; }, "the address http:"},
        {"an ftp update page", fresh, [](PublishArguments& a) { a.updatePage = "ftp://127.0.0.1/" + kPagePath; },
         "the update page address ftp:"},
        {"an update page on port 0", fresh,
         [](PublishArguments& a) { a.updatePage = "http://127.0.0.1:0/" + kPagePath; }, "the update page address"},
        {"the page and the program at one address", fresh, [](PublishArguments& a) { a.address = a.updatePage; },
         "the page and the program have the same address"},
        {"a missing key", fresh, [](PublishArguments& a) { a.key += ".missing"; }, "does not exist"},
        {"a key of another certificate", fresh, [](PublishArguments& a) { a.key = certificates_.key("other"); },
         "does not belong"},
        {"--trust-certificate with --forced", fresh, [](PublishArguments& a) { a.trustCertificate = true; },
         "--trust-certificate"},
        {"a misspelt setting", fresh,
         [](PublishArguments& a) { a.more = "-D CORVALEN_HOME_PAGE_ADRESS=http://127.0.0.1"; },
         "-D CORVALEN_HOME_PAGE_ADRESS is no setting of cmake/Settings.cmake"},
        {"other keys than the copies out there pin, not said to be on purpose", published1({signerKey, otherKey}),
         [](PublishArguments&) {}, "--change-keys"},
        {"a certificate whose key the copies out there do not pin, on purpose or not", published1({otherKey}),
         [](PublishArguments& a) { a.changeKeys = true; }, "the copies of 1.0.0 do not pin the certificate's key"},
        {"1.0.0 pins A; 1.0.1 pins A;B signed with A; 1.0.2 signed with B", bridged(),
         [&](PublishArguments& a) {
             a.version = "1.0.2";
             a.signerKeys = otherKey + ";" + signerKey;
         },
         "the copies of 1.0.0 do not pin the certificate's key"},
        {"the same with 1.0.1 the oldest served, forced", bridged(),
         [&](PublishArguments& a) {
             a.version = "1.0.2";
             a.signerKeys = otherKey + ";" + signerKey;
             a.more = "--oldest-served 1.0.1";
         },
         "--forced with versions left behind: the copies of 1.0.0"},
        {"the record's signer name changed", changed([](RecordedVersion& v) { v.signerName = "Corvalen Old Signer"; }),
         [](PublishArguments&) {}, "the copies of 1.0.0 accept only the signer name 'Corvalen Old Signer'"},
        {"the record's page address changed",
         changed([&](RecordedVersion& v) { v.updatePage = nginx_->address("/old/corvalen2.html"); }),
         [](PublishArguments&) {}, "the copies of 1.0.0 read their update page at"},
        {"another program name than the record's",
         changed([](RecordedVersion& v) { v.programName = "corvalen_old.exe"; }), [](PublishArguments&) {},
         "the copies of 1.0.0 run as corvalen_old.exe"},
        {"the address of an earlier version", changed([](RecordedVersion& v) { v.path = kProgramPath; }),
         [](PublishArguments&) {}, "was 1.0.0's"},
        {"settings other than the last version's, not said to be on purpose", published1({signerKey}),
         [](PublishArguments& a) { a.more = "-D CORVALEN_SUPPORT_GROUP_NUMBER=7"; }, "add --change-settings"},
        {"a record whose program is not the one in the folder", published({version("1.0.0", {signerKey})}, true, true),
         [](PublishArguments&) {}, "is not the program 1.0.0 published"},
        {"a folder with a page but no record", unrecorded(), [](PublishArguments&) {}, "holds no publish-record.json"},
        {"a missing folder, the record of the earlier versions elsewhere", freshFolder("typo") + "/site",
         [](PublishArguments&) {}, "holds no publish-record.json"},
        {"--first-version into the folder of earlier versions", published1({signerKey}),
         [](PublishArguments& a) { a.firstVersion = true; }, "--first-version, but"},
        {"a write that fails half-way", unwritable(),
         [](PublishArguments& a) {
             // Built, signed and checked first: the test's signer is trusted
             // here only as a trial's would be.
             a.kind = "--ask";
             a.trustCertificate = true;
         },
         "the output could not be written", false},
        {"a signer that the copies do not trust (no root, no --trust-certificate)", published1({untrustedKey}),
         [&](PublishArguments& a) {
             a.certificate = certificates_.pem("untrusted");
             a.key = certificates_.key("untrusted");
             a.signerKeys = untrustedKey;
         },
         "the signed program would be refused: ", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PublishArguments a = given;
        a.out = row.out;
        a.firstVersion = row.out == fresh;
        row.change(a);
        const std::string parent = row.out.substr(0, row.out.find_last_of("/\\"));
        const auto before = contentsOf(parent);
        Published run = publish(a);
        ASSERT_TRUE(run.finished) << "the publish command did not finish:\n" << run.output << run.errors;
        EXPECT_EQ(run.code, 1) << run.output << run.errors;
        std::vector<std::string> said = lines(run.errors);
        ASSERT_EQ(said.size(), 1u) << run.errors;
        EXPECT_EQ(said[0].rfind("publish refused: ", 0), 0u) << said[0];
        EXPECT_NE(said[0].find(row.reason), std::string::npos) << said[0];
        // Byte for byte, and nothing staged beside it either.
        EXPECT_EQ(contentsOf(parent), before);
        // What needs no build is refused before it; the rest after it.
        EXPECT_EQ(run.built(), !row.beforeBuild) << run.output;
        std::printf("[ refused  ] %6.2f s  %s\n             %s\n", run.seconds, row.what, said[0].c_str());
    }
    EXPECT_FALSE(fileExists(fresh)) << "a refusal made the output folder";
}

TEST_F(Publish, PublishedUpdateIsReadByTheProgramTakenByTheRunningCopyAndStartsOnce) {
    // The signer trusted as a root in this session, as a real code-signing
    // authority is on users' machines: a forced update needs no
    // --trust-certificate then (which only a trial's self-signed one needs).
    ASSERT_TRUE(trustAsRoot(certificates_.folder + "/signer.cer"));
    PublishArguments a = arguments(site_);
    a.asPfx = true;
    a.firstVersion = true;
    // The oldest signer supported, with the password on its standard input.
    a.oldestSigner = true;
    ASSERT_TRUE(timestamps_->setPage("/timestamp", "", "tsa=" + hostPath(certificates_.folder)));
    a.timestamp = timestamps_->address("/timestamp");
    Published run = publish(a);
    ASSERT_TRUE(run.finished) << "the publish command did not finish:\n" << run.output << run.errors;
    ASSERT_EQ(run.code, 0) << run.output << run.errors;
    EXPECT_EQ(run.signer.rfind("osslsigncode 2.5", 0), 0u)
        << "not Debian 12's osslsigncode (tools/install-deps.sh unpacks it under build/): " << run.signer;
    // The build showed its steps, each with its log; the test certificate's
    // near expiry (two days) was told at once, before them.
    EXPECT_TRUE(run.built()) << run.output;
    EXPECT_LT(run.output.find("note: the certificate expires on "), run.output.find("[1/")) << run.output;
    EXPECT_NE(run.output.find("(log: "), std::string::npos) << run.output;

    // The page, read by the program's own rule, holds the five values given.
    std::string page = readFile(site_ + "/" + kPagePath);
    std::string_view section = corvalen::updateSection(corvalen::pageText(page));
    namespace keys = corvalen::update_page;
    EXPECT_EQ(corvalen::updateValue(section, keys::forcedKey), "是");
    EXPECT_EQ(corvalen::updateValue(section, keys::askKey), "否");
    EXPECT_EQ(corvalen::updateValue(section, keys::addressKey), a.address);
    EXPECT_EQ(corvalen::updateValue(section, keys::programNameKey), a.programName);
    EXPECT_EQ(corvalen::updateValue(section, keys::versionKey), kNextVersion);
    // Signed with the certificate that signs the program: the signature
    // line, as the copies read it, verifies over those values with the
    // published certificate, pinned and trusted. It stands after the values,
    // so a reader of the four values alone reads them as from the page
    // without it.
    const std::vector<std::string> signatures = corvalen::pageSignatures(section);
    ASSERT_EQ(signatures.size(), 1u) << section;
    EXPECT_NE(signatures[0].find(readFile(certificates_.folder + "/signer.cer")), std::string::npos);
    const corvalen::SignerRules published{corvalen::widen(corvalen::settings::updateSignerName), a.signerKeys};
    EXPECT_EQ(corvalen::checkPageSignature(section, published), corvalen::SignatureVerdict::Trusted);
    const std::string signatureLine = corvalen::textBetween(section, corvalen::page_signature::key, "</p>");
    std::string withoutSignature(section);
    withoutSignature.erase(withoutSignature.find(std::string(corvalen::page_signature::key) + signatureLine),
                           corvalen::page_signature::key.size() + signatureLine.size());
    for (std::string_view key : {keys::forcedKey, keys::askKey, keys::addressKey, keys::programNameKey}) {
        EXPECT_EQ(corvalen::updateValue(section, key), corvalen::updateValue(withoutSignature, key)) << key;
        EXPECT_LT(section.find(key), section.find(corvalen::page_signature::key)) << key;
    }
    // Beside it, the SHA-256 of each file the site serves, the record too,
    // and nothing else written.
    const std::string program = site_ + "/" + kProgramPath;
    EXPECT_EQ(lines(readFile(site_ + "/SHA256SUMS")),
              (std::vector<std::string>{sha256OfFile(program) + "  " + kProgramPath,
                                        sha256OfFile(site_ + "/" + kPagePath) + "  " + kPagePath,
                                        sha256OfFile(site_ + "/publish-record.json") + "  publish-record.json"}));
    std::set<std::string> written;
    for (const auto& [name, bytes] : contentsOf(site_)) written.insert(name);
    EXPECT_EQ(written, (std::set<std::string>{"SHA256SUMS", "publish-record.json", "downloads/", kProgramPath,
                                              "fuzhuyanzhen/", kPagePath}));
    // The record, which goes up with the site, starts with this version: what
    // its copies accept, the program's SHA-256, the commit it was built from
    // and when the certificate expires.
    const std::string record = readFile(site_ + "/publish-record.json");
    for (const std::string& held :
         {"\"version\": \"" + kNextVersion + "\"", a.signerKeys, a.updatePage, a.address,
          "\"program_sha256\": \"" + sha256OfFile(program) + "\"", std::string("\"source_commit\": \""),
          std::string("\"certificate_expires\": \"20"), std::string("\"page_signatures\": ["),
          "\"" + signatureLine + "\""})
        EXPECT_NE(record.find(held), std::string::npos) << held << " in " << record;
    EXPECT_EQ(fileVersion(program), kNextVersion + ".0");
    // Its signature carries a timestamp from the server given: an RFC 3161
    // counter-signature among the signer's unsigned attributes, as Windows
    // reads it, holding that authority's certificate.
    std::vector<std::string> asked = timestamps_->requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("POST /timestamp ", 0), 0u) << asked[0];
    EXPECT_TRUE(hasTimestampCounterSignature(program));
    EXPECT_NE(readFile(program).find(readFile(certificates_.folder + "/tsa.cer")), std::string::npos);

    copyUpdatesOnceTo(program, *nginx_, a.signerKeys);
}

TEST_F(Publish, KeyOnATokenSignsAnUpdateTheRunningCopyTakesAndVerifyRebuildsIt) {
    ASSERT_TRUE(trustAsRoot(certificates_.folder + "/signer.cer"));
    // A site of its own: the same version as the other publish, signed on the token.
    const std::string site = freshFolder("token-site");
    Nginx server(site);
    ASSERT_TRUE(server.running());
    PublishArguments a = arguments(site);
    a.address = server.address("/" + kProgramPath);
    a.updatePage = server.address("/" + kPagePath);
    a.token = hostPath(token_.folder);
    a.tokenKey = Token::key("signer");
    a.firstVersion = true;
    Published run = publish(a);
    ASSERT_TRUE(run.finished) << "the publish command did not finish:\n" << run.output << run.errors;
    ASSERT_EQ(run.code, 0) << run.output << run.errors;
    const std::string program = site + "/" + kProgramPath;
    // The signature carries the token's certificate, the signer's.
    EXPECT_NE(readFile(program).find(readFile(certificates_.folder + "/signer.cer")), std::string::npos);
    copyUpdatesOnceTo(program, server, a.signerKeys);

    // Anyone can rebuild what was published from the commit and settings of
    // its record; and a record whose settings are not those the program was
    // built with names what differs.
    const std::string record = readFile(site + "/publish-record.json");
    const std::string other = freshFolder("other-setting") + "/site";
    ::CreateDirectoryW(widePath(other).c_str(), nullptr);
    for (const auto& [name, bytes] : contentsOf(site)) {
        const std::string path = other + "/" += name;
        if (name.back() == '/')
            ::CreateDirectoryW(widePath(path).c_str(), nullptr);
        else
            writeFile(path, bytes);
    }
    std::string changed = record;
    const std::string noSettings = "\"settings\": {}";
    ASSERT_NE(changed.find(noSettings), std::string::npos) << record;
    changed.replace(changed.find(noSettings), noSettings.size(),
                    "\"settings\": {\"CORVALEN_SUPPORT_GROUP_NUMBER\": \"10001\"}");
    writeFile(other + "/publish-record.json", changed);
    // A checkout with changes not committed publishes only on purpose, and
    // what it built cannot be rebuilt: its record says so, and verify refuses.
    const bool uncommitted = record.find("with uncommitted changes") != std::string::npos;
    struct Row {
        const char* what;
        std::string folder;
        int code;
        std::string said;  // words its last line must hold
    };
    const Row rows[] = {
        {"the folder as published", site, uncommitted ? 1 : 0, uncommitted ? "not committed" : "same: "},
        {"a record of another setting", other, 1, uncommitted ? "not committed" : ".rdata"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Published verified = verify(row.folder);
        ASSERT_TRUE(verified.finished) << "publish verify did not finish:\n" << verified.output << verified.errors;
        EXPECT_EQ(verified.code, row.code) << verified.output << verified.errors;
        std::vector<std::string> said = lines(verified.output + verified.errors);
        ASSERT_FALSE(said.empty());
        EXPECT_NE(said.back().find(row.said), std::string::npos) << said.back();
        std::printf("[ verify   ] %6.2f s  %s: %s\n", verified.seconds, row.what, said.back().c_str());
    }
}

TEST_F(Publish, CtrlCEndsEveryChildLeavesTheOutputAndSaysOneLine) {
    // Interrupted while the checker runs under Wine, in a Wine session of the
    // publish's own as on a maker's machine (a prefix, a wineserver, the
    // checker and the command that reads its verdict).
    const std::string signerKey = certificates_.signerKeys("signer");
    const std::string out = freshFolder("interrupted") + "/site";
    PublishArguments a = arguments(out);
    a.firstVersion = true;
    a.kind = "--ask";
    a.trustCertificate = true;
    a.interruptAt = "update_check_test.exe";
    a.ownWineSession = true;
    const std::string parent = out.substr(0, out.find_last_of('/'));
    const auto before = contentsOf(parent);
    Published run = publish(a);
    ASSERT_TRUE(run.finished) << run.output << run.errors;
    ASSERT_TRUE(run.interrupted) << "the checker was never seen running:\n" << run.output << run.errors;
    EXPECT_EQ(run.code, 130) << run.output << run.errors;
    EXPECT_EQ(lines(run.errors), std::vector<std::string>{
                                     "publish interrupted: nothing was published, every step it started has ended"})
        << run.errors;
    EXPECT_EQ(run.leftovers, "") << "still running when the interrupted publish ended";
    EXPECT_EQ(run.lingering, "") << "still running a while after the interrupted publish";
    EXPECT_EQ(contentsOf(parent), before);
    std::printf("[ ctrl-c   ] %6.2f s from the start to every child ended\n", run.seconds);
}

}  // namespace
