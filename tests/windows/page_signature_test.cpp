// The update page's signature, checked as the copies check it: only a
// signature over exactly the page's values, by a certificate that passes
// every check of a file's signer, signs the page.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <string_view>

#include "config/settings.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"
#include "toolkit/wide_text.h"
#include "update/page_signature_check.h"
#include "update/page_signature_rule.h"
#include "update/update_page_rule.h"

namespace {

using namespace testkit;
using corvalen::SignatureVerdict;

const std::string kPage =
    "<html><body>\r\n////开始\r\n<p>是否强制更新=是</p><p>是否提示更新=否</p>"
    "<p>自动更新地址=http://127.0.0.1:9/corvalen-2.0.0.exe</p><p>程序名字=corvalen.exe</p><p>程序版本=2.0.0</p>\r\n"
    "////结束\r\n</body></html>";

class PageSignature : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (underWine() && payloads_.folder.empty())
            payloads_ = signPayloads(corvalen::settings::updateSignerName, /*rows=*/true);
    }
    void SetUp() override {
        TESTKIT_NEEDS_WINE();
        ASSERT_FALSE(payloads_.folder.empty()) << payloads_.failure;
    }
    static SignatureVerdict verdictOf(std::string_view page) {
        return corvalen::checkPageSignature(corvalen::updateSection(corvalen::pageText(page)),
                                            {corvalen::widen(corvalen::settings::updateSignerName), pinnedKeys(payloads_)});
    }
    static std::string signedBy(std::string_view certificate, std::string_view page = kPage) {
        std::string signedPage = testkit::signedPage(payloads_, page, certificate);
        EXPECT_FALSE(signedPage.empty()) << "sign_page.sh failed for " << certificate;
        return signedPage;
    }
    static std::string replaced(std::string text, std::string_view from, std::string_view to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    }

    static SignedPayloads payloads_;
};
SignedPayloads PageSignature::payloads_;

TEST_F(PageSignature, OnlyAPinnedSignersSignatureOverTheseVeryValuesSignsThePage) {
    const std::string good = signedBy("good");
    struct Case {
        const char* what;
        std::string page;
        SignatureVerdict verdict;
    };
    const Case cases[] = {
        {"signed by the pinned key", good, SignatureVerdict::Trusted},
        {"unsigned", kPage, SignatureVerdict::NotTrusted},
        {"the address changed after signing", replaced(good, "127.0.0.1:9", "127.0.0.1:8"), SignatureVerdict::NotTrusted},
        {"the version changed after signing", replaced(good, "程序版本=2.0.0", "程序版本=2.0.1"), SignatureVerdict::NotTrusted},
        {"the forced value changed after signing", replaced(good, "是否强制更新=是", "是否强制更新= 是"),
         SignatureVerdict::NotTrusted},
        {"the name changed after signing", replaced(good, "程序名字=corvalen.exe", "程序名字=corvalen2.exe"),
         SignatureVerdict::NotTrusted},
        // Text around the values is not signed, and may change.
        {"the page's title changed", replaced(good, "<html><body>", "<html><title>x</title><body>"),
         SignatureVerdict::Trusted},
        {"the signer's name, from a trusted root, on a key not pinned", signedBy("unpinned"), SignatureVerdict::SignerKey},
        {"the signer's name on a certificate nobody vouches for", signedBy("stranger"), SignatureVerdict::ChainRefused},
        {"a trusted certificate of another name", signedBy("other"), SignatureVerdict::SignerName},
        {"the signer's name, expired", signedBy("expired"), SignatureVerdict::ChainRefused},
        {"the signer's name, not for code signing", signedBy("nousage"), SignatureVerdict::ChainRefused},
        {"a signature that is no CMS", replaced(kPage, "\r\n////结束", "<p>更新页签名=QUJD</p>\r\n////结束"),
         SignatureVerdict::NotTrusted},
    };
    for (const Case& c : cases) EXPECT_EQ(verdictOf(c.page), c.verdict) << c.what;
}

// A SignedData that the pinned key made over something else, here the
// maker's own Authenticode signature of a program, signs no page, whatever
// the system's CMS check makes of its signed attributes.
TEST_F(PageSignature, TheMakersSignatureOfAProgramSignsNoPage) {
    const std::string der = readFile(payloads_.folder + "-keys/signed.p7s");
    ASSERT_FALSE(der.empty());
    DWORD size = 0;
    const auto* bytes = reinterpret_cast<const BYTE*>(der.data());
    ASSERT_TRUE(::CryptBinaryToStringA(bytes, static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                                       nullptr, &size));
    std::string base64(size, '\0');
    ASSERT_TRUE(::CryptBinaryToStringA(bytes, static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                                       base64.data(), &size));
    base64.resize(size);
    const std::string page = replaced(kPage, "\r\n////结束", "<p>更新页签名=" + base64 + "</p>\r\n////结束");
    EXPECT_EQ(corvalen::pageSignatures(corvalen::updateSection(corvalen::pageText(page))).size(), 1u);
    EXPECT_NE(verdictOf(page), SignatureVerdict::Trusted);
}

// Signed attributes carry the content's digest, which the system's check of
// a detached signature need not compare with the content given (Wine's does
// not): a signature with them, made over another page, signs no page.
TEST_F(PageSignature, ASignatureWithSignedAttributesSignsNoPage) {
    const std::string other = replaced(kPage, "程序版本=2.0.0", "程序版本=1.9.0");
    const std::string signedOther = signedPage(payloads_, other, "good", /*withAttributes=*/true);
    ASSERT_FALSE(signedOther.empty());
    const std::string line =
        "<p>" + std::string(corvalen::page_signature::key) +
        corvalen::textBetween(signedOther, corvalen::page_signature::key, "</p>") + "</p>";
    EXPECT_NE(verdictOf(signedOther), SignatureVerdict::Trusted);
    EXPECT_NE(verdictOf(replaced(kPage, "\r\n////结束", line + "\r\n////结束")), SignatureVerdict::Trusted);
}

// A renewal signs with the old and the new certificate: any one that passes
// signs the page, whichever comes first.
TEST_F(PageSignature, AnyOneValidSignatureOfSeveralSignsThePage) {
    const std::string strangerThenGood = signedBy("good", signedBy("stranger"));
    const std::string goodThenUnpinned = signedBy("unpinned", signedBy("good"));
    EXPECT_EQ(verdictOf(strangerThenGood), SignatureVerdict::Trusted);
    EXPECT_EQ(verdictOf(goodThenUnpinned), SignatureVerdict::Trusted);
    EXPECT_EQ(verdictOf(signedBy("unpinned", signedBy("stranger"))), SignatureVerdict::SignerKey);
}

}  // namespace
