// What the check of a forced page's signature costs the page's read job:
// the page signed at run time as a publish signs it (one certificate, two,
// an untrusted one, none), each checked 50 times as a copy checks it. The
// figures are the job's, off the UI thread; a page that does not force is
// never checked.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "testkit/signed_payloads.h"
#include "testkit/testkit.h"
#include "toolkit/wide_text.h"
#include "update/page_signature_check.h"
#include "update/update_page_rule.h"

using namespace testkit;

namespace {
constexpr int kChecks = 50;

const std::string kPage =
    "<html><body>\r\n////开始\r\n<p>是否强制更新=是</p><p>是否提示更新=否</p>"
    "<p>自动更新地址=http://127.0.0.1:9/corvalen-2.0.0.exe</p><p>程序名字=corvalen.exe</p><p>程序版本=2.0.0</p>\r\n"
    "////结束\r\n</body></html>";

void report(const char* name, const std::string& page, const corvalen::SignerRules& rules) {
    const std::string_view section = corvalen::updateSection(corvalen::pageText(page));
    std::vector<double> ms;
    corvalen::SignatureVerdict verdict = corvalen::SignatureVerdict::NotTrusted;
    for (int i = 0; i < kChecks; ++i) {
        const auto begun = Clock::now();
        verdict = corvalen::checkPageSignature(section, rules);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-46s %8.2f %8.2f %8.2f  %s\n", name, ms.front(), ms[ms.size() / 2], ms.back(),
                verdict == corvalen::SignatureVerdict::Trusted ? "signed" : "not signed");
}
}  // namespace

int main() {
    SignedPayloads payloads = signPayloads(corvalen::settings::updateSignerName, /*rows=*/true);
    if (payloads.folder.empty()) {
        std::printf("no signed payloads: %s\n", payloads.failure.c_str());
        return 1;
    }
    const std::string one = signedPage(payloads, kPage);
    const std::string two = signedPage(payloads, signedPage(payloads, kPage, "unpinned"));
    const std::string stranger = signedPage(payloads, kPage, "stranger");
    if (one.empty() || two.empty() || stranger.empty()) {
        std::printf("the pages could not be signed\n");
        return 1;
    }
    const corvalen::SignerRules rules{corvalen::widen(corvalen::settings::updateSignerName), pinnedKeys(payloads)};
    std::printf("a forced page's signature check, ms (%d checks)    %8s %8s %8s\n", kChecks, "min", "median", "max");
    report("signed by the pinned key", one, rules);
    report("a key not pinned, then the pinned one", two, rules);
    report("signed by a certificate nobody vouches for", stranger, rules);
    report("no signature", kPage, rules);
    return 0;
}
