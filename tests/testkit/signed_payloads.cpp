#include "testkit/signed_payloads.h"

#include <windows.h>
#include <wincrypt.h>

#include "testkit/testkit.h"

namespace testkit {

namespace {
bool trustAsRoot(const std::string& derFile) {
    std::string der = readFile(derFile);
    return !der.empty() && ::CertAddEncodedCertificateToSystemStoreW(
                               L"ROOT", reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
}
}  // namespace

SignedPayloads signPayloads(std::string_view signerName) {
    SignedPayloads result;
    std::string folder = freshFolder("signed");
    auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    std::string arguments = quoted(hostPath(srcDir() + "/tests/fixtures/update_payload/sign_payload.sh")) + " " +
                            quoted(hostPath(folder)) + " " +
                            quoted(hostPath(binDir() + "/bin/fixtures/update_payload/update_payload.exe")) + " " +
                            quoted(std::string(signerName));
    if (!startHostProgram(bashProgram(), arguments)) {
        result.failure = "could not start " + arguments;
        return result;
    }
    bool ended = waitUntil([&] { return fileExists(folder + "/ready") || fileExists(folder + "/failed"); }, 60s, 100ms);
    if (ended && fileExists(folder + "/ready")) {
        if (trustAsRoot(folder + "/signer.cer") && trustAsRoot(folder + "/other.cer"))
            result.folder = folder;
        else
            result.failure = "the certificates could not be made trusted roots";
    } else {
        result.failure = ended ? readFile(folder + "/failed") : "sign_payload.sh did not finish";
    }
    return result;
}

}  // namespace testkit
