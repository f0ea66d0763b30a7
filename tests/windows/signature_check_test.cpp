// The update's signature check on files signed at test time: only the test
// build's signer, on a trusted certificate, with the file as it was signed,
// is accepted.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <string>

#include "config/settings.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"
#include "toolkit/wide_text.h"
#include "update/held_file.h"
#include "update/run_program.h"
#include "update/signature_check.h"
#include "update/update_file_check.h"

namespace {

using namespace testkit;
using corvalen::verifyUpdateSignature;

class SignatureCheck : public ::testing::Test {
protected:
    // Signed once for every suite of this program: a second certificate of
    // the same subject among the trusted roots would leave the chain
    // builder a choice between two issuers of that name.
    static void SetUpTestSuite() {
        if (underWine() && payloads_.folder.empty())
            payloads_ = signPayloads(corvalen::settings::updateSignerName, /*rows=*/true);
    }
    void SetUp() override {
        TESTKIT_NEEDS_WINE();
        ASSERT_FALSE(payloads_.folder.empty()) << payloads_.failure;
    }

    static std::wstring localPath(const std::wstring& path) { return path; }
    static std::wstring localPath(std::string_view name) { return widePath(payloads_.path(name)); }

    static SignedPayloads payloads_;
};
SignedPayloads SignatureCheck::payloads_;

TEST_F(SignatureCheck, AcceptsOnlyTheUpdateSignerAndAnUntouchedFile) {
    struct Case {
        const char* file;
        bool accepted;
    };
    const Case cases[] = {
        {"signed.exe", true},
        {"other.exe", false},      // a valid signature by someone else
        {"untrusted.exe", false},  // the right name on a certificate nobody vouches for
        {"unsigned.exe", false},
        {"tampered.exe", false},   // one byte of code changed after signing
        {"broken.exe", false},     // one byte of the signature changed
        {"missing.exe", false},
    };
    for (const Case& c : cases) EXPECT_EQ(verifyUpdateSignature(localPath(c.file)), c.accepted) << c.file;
}

TEST_F(SignatureCheck, UpdateFileMustBeOurSignersNewerProgramOfThisMachine) {
    using corvalen::UpdateFileVerdict;
    using V = UpdateFileVerdict;
    const auto running = *corvalen::parseVersion(CORVALEN_TEST_RUNNING_VERSION);
    const auto newer = *corvalen::parseVersion(CORVALEN_TEST_NEWER_VERSION);
    const auto older = *corvalen::parseVersion(CORVALEN_TEST_OLDER_VERSION);
    const std::string pinned = pinnedKeys(payloads_);
    struct Case {
        const char* file;
        std::string keys;                           // the pinning setting
        std::optional<corvalen::ProgramVersion> newerThan, exactly;
        UpdateFileVerdict verdict;
        std::optional<corvalen::ProgramVersion> atLeast = std::nullopt;
    };
    const Case cases[] = {
        {"signed.exe", "", running, std::nullopt, V::Accepted},
        {"signed.exe", pinned, running, newer, V::Accepted},
        {"signed.exe", pinned, running, corvalen::ProgramVersion{{9, 9, 9, 9}}, V::NotThePagesVersion},
        {"signed.exe", pinned, newer, std::nullopt, V::NothingNewer},
        {"signed.exe", pinned, newer, newer, V::NotNewer},
        {"same.exe", pinned, running, std::nullopt, V::NothingNewer},  // the page names no version: up to date
        {"same.exe", pinned, running, running, V::NotNewer},
        {"older.exe", pinned, running, std::nullopt, V::NothingNewer},  // older: nothing to install either
        {"older.exe", pinned, std::nullopt, std::nullopt, V::Accepted},  // a file already ours: any version
        {"older.exe", pinned, older, std::nullopt, V::NothingNewer},
        {"older.exe", pinned, newer, std::nullopt, V::NothingNewer},
        {"older.exe", pinned, running, newer, V::NotNewer},  // a page naming a version refuses it
        {"library.dll", pinned, running, std::nullopt, V::NotAProgram},
        {"library.dll", pinned, std::nullopt, std::nullopt, V::NotAProgram},
        {"next.exe", pinned, running, newer, V::Accepted},
        // At least a version: that one, or any above it, newer than we are.
        {"next.exe", pinned, running, std::nullopt, V::Accepted, running},
        {"next.exe", pinned, running, std::nullopt, V::Accepted, newer},
        {"next.exe", pinned, running, std::nullopt, V::NotThePagesVersion, corvalen::ProgramVersion{{9, 9, 9, 9}}},
        {"same.exe", pinned, running, std::nullopt, V::NotNewer, older},
        {"older.exe", pinned, running, std::nullopt, V::NotNewer, older},
        {"unsigned.exe", "", running, std::nullopt, V::SignatureNotTrusted},
        {"tampered.exe", "", running, std::nullopt, V::SignatureNotTrusted},
        {"other.exe", "", running, std::nullopt, V::SignerName},
        {"untrusted.exe", "", running, std::nullopt, V::ChainRefused},
        // Wine builds these chains without complaint: our own rules refuse them.
        {"notca.exe", pinned, running, std::nullopt, V::ChainRefused},
        {"nousage.exe", pinned, running, std::nullopt, V::ChainRefused},
        {"expired.exe", pinned, running, std::nullopt, V::ChainRefused},
        {"unpinned.exe", pinned, running, std::nullopt, V::SignerKey},
        {"unpinned.exe", "", running, std::nullopt, V::Accepted},
        {"signed.exe", payloads_.keyDigest("unpinned"), running, std::nullopt, V::SignerKey},
        {"signed.exe", "not a digest", running, std::nullopt, V::SignerKey},
        // Signed twice, the second signature nested in the first (a renewal's
        // old and new certificates): any one that passes every check will do.
        {"nested_second.exe", pinned, running, std::nullopt, V::Accepted},
        {"nested_second.exe", payloads_.keyDigest("signer"), running, std::nullopt, V::Accepted},
        {"nested_second.exe", payloads_.keyDigest("unpinned"), running, std::nullopt, V::Accepted},
        {"nested_name.exe", pinned, running, std::nullopt, V::Accepted},
        {"nested_first.exe", pinned, running, std::nullopt, V::Accepted},
        // ... and when none passes, refused as the first one is.
        {"nested_second.exe", payloads_.keyDigest("notca"), running, std::nullopt, V::SignerKey},
        {"nested_refused.exe", pinned, running, std::nullopt, V::SignerKey},
        {"nested_tampered.exe", pinned, running, std::nullopt, V::SignatureNotTrusted},
        // Our signer's, newer, but another program: checked before the version.
        {"other_product.exe", pinned, running, std::nullopt, V::NotOurProduct},
        {"release.exe", pinned, running, std::nullopt, V::NotOurProduct},
        {"other_product.exe", pinned, std::nullopt, std::nullopt, V::NotOurProduct},
    };
    // What the payloads claim by default: the test build's product.
    const corvalen::ProductIdentity ours{u"Corvalen", u"corvalen_test"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " keys [" + c.keys + "]");
        corvalen::UpdateFileRules rules{{L"Corvalen Test Signer", c.keys}, corvalen::runningMachine(), c.newerThan, c.exactly,
                                        ours, c.atLeast};
        corvalen::HeldFile held = corvalen::HeldFile::open(localPath(c.file));
        ASSERT_TRUE(held);
        EXPECT_EQ(verdictName(checkUpdateFile(held.handle(), localPath(c.file), rules)), verdictName(c.verdict));
    }
}

TEST_F(SignatureCheck, PinnedKeyDigestIsTheOneOpensslGives) {
    // The openssl line of docs/publishing.md's build settings made signer.sha256; the check pins exactly that.
    ASSERT_EQ(payloads_.keyDigest("signer").size(), 64u);
    corvalen::SignerRules pinned{L"Corvalen Test Signer", payloads_.keyDigest("signer")};
    corvalen::HeldFile held = corvalen::HeldFile::open(localPath("signed.exe"));
    EXPECT_EQ(corvalen::checkSignature(held.handle(), localPath("signed.exe"), pinned), corvalen::SignatureVerdict::Trusted);
}

TEST_F(SignatureCheck, ReadsWidePathsWithSpacesAndCharactersBeyondGbk) {
    std::wstring folder = widePath(freshFolder("signed-wide")) + L"\\新版 本 Łódź 한국";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    std::wstring copy = folder + L"\\更新 程序.exe";
    ASSERT_TRUE(::CopyFileW(widePath(payloads_.path("signed.exe")).c_str(), copy.c_str(), FALSE));
    EXPECT_TRUE(verifyUpdateSignature(localPath(copy)));
}

TEST_F(SignatureCheck, NameComparisonIsExact) {
    // The same certificate subject with other letter case or a blank more is another signer.
    for (std::string signer : {"corvalen test signer", "Corvalen Test Signer ", "Corvalen Test"}) {
        SignedPayloads other = signPayloads(signer);
        ASSERT_FALSE(other.folder.empty()) << other.failure;
        EXPECT_FALSE(verifyUpdateSignature(localPath(widePath(other.path("signed.exe"))))) << signer;
    }
}

// The downloaded program between its check and its start: held, it can be
// read, renamed through the handle and started, and nothing else can change it.
class HeldUpdateFile : public SignatureCheck {
protected:
    void SetUp() override {
        SignatureCheck::SetUp();
        folder_ = widePath(freshFolder("held"));
        ASSERT_TRUE(::CopyFileW(widePath(payloads_.path("signed.exe")).c_str(), path(L"new.exe.download").c_str(), FALSE));
    }
    std::wstring path(std::wstring_view name) const { return folder_ + L"\\" + std::wstring(name); }
    bool exists(std::wstring_view name) const {
        return ::GetFileAttributesW(path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    std::string bytesOf(std::wstring_view name) const {
        std::ifstream in(path(name).c_str(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::wstring folder_;
};

TEST_F(HeldUpdateFile, NobodyElseCanWriteDeleteOrReplaceItWhileHeld) {
    corvalen::HeldFile held = corvalen::HeldFile::open(path(L"new.exe.download"));
    ASSERT_TRUE(held);
    EXPECT_TRUE(verifyUpdateSignature(held.handle(), path(L"new.exe.download")));
    ASSERT_TRUE(::CopyFileW(widePath(payloads_.path("unsigned.exe")).c_str(), path(L"other.exe").c_str(), FALSE));

    struct Attempt {
        const char* what;
        std::function<bool()> run;  // true when Windows let it happen
        bool sharingViolation;      // the error named; otherwise any refusal
    };
    const std::wstring file = path(L"new.exe.download");
    const Attempt attempts[] = {
        {"open for writing", [&] {
             corvalen::KernelHandle h(::CreateFileW(file.c_str(), GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
             return static_cast<bool>(h);
         }, true},
        {"open for reading and writing", [&] {
             corvalen::KernelHandle h(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                                    nullptr, OPEN_EXISTING, 0, nullptr));
             return static_cast<bool>(h);
         }, true},
        {"delete", [&] { return ::DeleteFileW(file.c_str()) != FALSE; }, true},
        {"rename", [&] { return ::MoveFileExW(file.c_str(), path(L"moved.exe").c_str(), 0) != FALSE; }, true},
        // Wine refuses this one as access denied.
        {"replace by another file", [&] {
             return ::MoveFileExW(path(L"other.exe").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
         }, false},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.what);
        EXPECT_FALSE(a.run());
        if (a.sharingViolation) {
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
    }
    EXPECT_FALSE(exists(L"moved.exe"));
    held = corvalen::HeldFile();
    EXPECT_EQ(bytesOf(L"new.exe.download"), readFile(payloads_.path("signed.exe")));
}

TEST_F(HeldUpdateFile, TakesAFreeNameThroughTheHandleNeverATakenOneAndStartsWhileHeld) {
    ASSERT_TRUE(::CopyFileW(widePath(payloads_.path("unsigned.exe")).c_str(), path(L"new.exe").c_str(), FALSE));
    {
        EXPECT_TRUE(corvalen::flushToDisk(path(L"new.exe.download")));
        corvalen::HeldFile held = corvalen::HeldFile::open(path(L"new.exe.download"));
        ASSERT_TRUE(held);
        // A file that took the name meanwhile stays as it is.
        EXPECT_FALSE(held.renameTo(path(L"new.exe")));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_EQ(bytesOf(L"new.exe"), readFile(payloads_.path("unsigned.exe")));
        ASSERT_TRUE(::DeleteFileW(path(L"new.exe").c_str()));
        ASSERT_TRUE(held.renameTo(path(L"new.exe")));
        EXPECT_FALSE(exists(L"new.exe.download"));
        // Still held under its new name.
        EXPECT_FALSE(::DeleteFileW(path(L"new.exe").c_str()));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        const corvalen::ProgramStart start = corvalen::startProgram(path(L"new.exe"));
        EXPECT_TRUE(start.created && start.started);
        EXPECT_EQ(start.exitCode, std::optional<unsigned long>(0));
        std::printf("the payload proved its start (an end with code 0) after %lld ms\n",
                    static_cast<long long>(start.waited.count()));
    }
    EXPECT_TRUE(waitUntil([&] { return exists(L"new.exe.started"); }, 10s));
    EXPECT_EQ(bytesOf(L"new.exe"), readFile(payloads_.path("signed.exe")));
}

}  // namespace
