// The update's signature check on files signed at test time: only the test
// build's signer, on a trusted certificate, with the file as it was signed,
// is accepted.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"
#include "toolkit/wide_text.h"
#include "update/signature_check.h"

namespace {

using namespace testkit;
using corvalen::verifyUpdateSignature;

class SignatureCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() { payloads_ = signPayloads(corvalen::settings::updateSignerName); }
    void SetUp() override { ASSERT_FALSE(payloads_.folder.empty()) << payloads_.failure; }

    // The GBK path that the update window would hand over.
    static std::string localPath(const std::wstring& widePath) { return corvalen::narrow(widePath); }
    static std::string localPath(std::string_view name) { return localPath(winePath(payloads_.path(name))); }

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

TEST_F(SignatureCheck, ReadsPathsInGbkWithSpaces) {
    std::wstring folder = winePath(freshFolder("signed-gbk")) + L"\\新版 本";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    std::wstring copy = folder + L"\\更新 程序.exe";
    ASSERT_TRUE(::CopyFileW(winePath(payloads_.path("signed.exe")).c_str(), copy.c_str(), FALSE));
    EXPECT_TRUE(verifyUpdateSignature(localPath(copy)));
}

TEST_F(SignatureCheck, NameComparisonIsExact) {
    // The same certificate subject with other letter case or a blank more is another signer.
    for (std::string signer : {"corvalen test signer", "Corvalen Test Signer ", "Corvalen Test"}) {
        SignedPayloads other = signPayloads(signer);
        ASSERT_FALSE(other.folder.empty()) << other.failure;
        EXPECT_FALSE(verifyUpdateSignature(localPath(winePath(other.path("signed.exe"))))) << signer;
    }
}

}  // namespace
