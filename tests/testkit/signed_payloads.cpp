#include "testkit/signed_payloads.h"

#include <windows.h>
#include <wincrypt.h>

#include "testkit/testkit.h"
#include "update/page_signature_rule.h"
#include "update/update_page_rule.h"

namespace testkit {

namespace {
bool trustAsRoot(const std::string& derFile) {
    std::string der = readFile(derFile);
    // An empty or missing file counts as a failure before the store is touched.
    return !der.empty() && ::CertAddEncodedCertificateToSystemStoreW(
                               L"ROOT", reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
}
}  // namespace

std::string SignedPayloads::keyDigest(std::string_view certificate) const {
    // The line end is cut off because pinnedKeys joins the digests with semicolons.
    std::string digest = readFile(path(std::string(certificate) + ".sha256"));
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
    return digest;
}

std::string pinnedKeys(const SignedPayloads& payloads) {
    // Three of these names belong to the extra rows, so the payloads should have been signed with
    // rows set.
    return payloads.keyDigest("signer") + ";" + payloads.keyDigest("notca") + ";" + payloads.keyDigest("nousage") +
           ";" + payloads.keyDigest("expired");
}

std::string signedPage(const SignedPayloads& payloads, std::string_view page, std::string_view certificate,
                       bool withAttributes) {
    std::string_view section = corvalen::updateSection(corvalen::pageText(page));
    if (section.empty() || payloads.folder.empty()) return {};
    const std::string folder = freshFolder("page-signature");
    writeFile(folder + "/signed.bytes", corvalen::signedPageBytes(section));
    auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    const std::string arguments = quoted(hostPath(srcDir() + "/tests/fixtures/update_payload/sign_page.sh")) + " " +
                                  quoted(hostPath(payloads.folder + "-keys")) + " " + std::string(certificate) + " " +
                                  quoted(hostPath(folder + "/signed.bytes")) + " " +
                                  quoted(hostPath(folder + "/signature")) + (withAttributes ? " attributes" : "");
    if (!startHostProgram(bashProgram(), arguments)) return {};
    if (!waitUntil([&] { return fileExists(folder + "/signature") || fileExists(folder + "/signature.failed"); }, 30s,
                   50ms) ||
        !fileExists(folder + "/signature"))
        return {};
    const std::size_t end = static_cast<std::size_t>(section.data() - page.data()) + section.size();
    return std::string(page.substr(0, end)) + "<p>" + std::string(corvalen::page_signature::key) +
           readFile(folder + "/signature") + "</p>\r\n" + std::string(page.substr(end));
}

SignedPayloads signPayloads(std::string_view signerName, bool rows) {
    SignedPayloads result;
    std::string folder = freshFolder("signed");
    auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    std::string arguments = quoted(hostPath(srcDir() + "/tests/fixtures/update_payload/sign_payload.sh")) + " " +
                            quoted(hostPath(folder)) + " " +
                            quoted(hostPath(binDir() + "/bin/fixtures/update_payload/update_payload.exe")) + " " +
                            quoted(std::string(signerName)) + (rows ? " rows" : "");
    if (!startHostProgram(bashProgram(), arguments)) {
        result.failure = "could not start " + arguments;
        return result;
    }
    bool ended = waitUntil([&] { return fileExists(folder + "/ready") || fileExists(folder + "/failed"); }, 60s, 100ms);
    if (ended && fileExists(folder + "/ready")) {
        if (trustAsRoot(folder + "/signer.cer") && trustAsRoot(folder + "/other.cer") &&
            (!rows || (trustAsRoot(folder + "/notca_root.cer") && trustAsRoot(folder + "/ca_root.cer"))))
            result.folder = folder;
        else
            result.failure = "the certificates could not be made trusted roots";
    } else {
        result.failure = ended ? readFile(folder + "/failed") : "sign_payload.sh did not finish";
    }
    return result;
}

}  // namespace testkit
