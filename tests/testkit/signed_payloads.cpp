/*
 * Has a shell script sign a set of executables in a fresh folder, then makes the needed
 * certificates trusted roots. The script runs on its own, so signPayloads polls for the ready or
 * failed file that ends it. The result's folder is set only once signing and trusting have both
 * succeeded, and path and keyDigest depend on it; otherwise failure is set.
 */
#include "testkit/signed_payloads.h"

#include <windows.h>
#include <wincrypt.h>

#include "testkit/testkit.h"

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
