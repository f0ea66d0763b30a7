#include "testkit/servers.h"

#include <windows.h>
#include <wincrypt.h>
#include <winsock2.h>

#include <cstdlib>

#include "testkit/testkit.h"

namespace testkit {

namespace {

// A path as one argument of a server's command line.
std::string argument(const std::string& path) { return "\"" + hostPath(path) + "\""; }

std::string nginxScript() { return argument(srcDir() + "/tests/servers/nginx.sh"); }

std::string loopback(int port, std::string_view path) {
    std::string out = "http://127.0.0.1:" + std::to_string(port);
    if (!path.empty() && path.front() != '/') out += '/';
    return out.append(path);
}

// The port a server wrote to its port file once it listened; 0 when it
// reported a failure or nothing within the time.
int reportedPort(const std::string& portFile, const std::string& failedFile) {
    int port = 0;
    waitUntil(
        [&] {
            if (fileExists(portFile)) port = std::atoi(readFile(portFile).c_str());
            return port != 0 || (!failedFile.empty() && fileExists(failedFile));
        },
        20s, 20ms);
    return port;
}

}  // namespace

Nginx::Nginx(const std::string& root, const std::string& limitRate) : folder_(freshFolder("nginx")) {
    std::string arguments = nginxScript() + " start " + argument(folder_) + " " + argument(root);
    if (!limitRate.empty()) arguments += " " + limitRate;
    if (startHostProgram(bashProgram(), arguments)) port_ = reportedPort(folder_ + "/port", folder_ + "/failed");
}

Nginx::~Nginx() {
    if (port_ == 0) return;
    startHostProgram(bashProgram(), nginxScript() + " stop " + argument(folder_));
    waitForPortClosed(port_, 10s);
}

std::string Nginx::address(std::string_view path) const { return loopback(port_, path); }

ScriptServerRun::ScriptServerRun(const std::string& root) {
    std::string portFile = freshFolder("script-server") + "/port";
    std::string arguments = argument(srcDir() + "/tests/servers/script_server.py") + " --port-file " + argument(portFile);
    if (!root.empty()) arguments += " --root " + argument(root);
    if (startHostProgram(pythonProgram(), arguments)) port_ = reportedPort(portFile, "");
}

ScriptServerRun::~ScriptServerRun() {
    if (port_ == 0) return;
    ScriptServer::stop(port_);
    waitForPortClosed(port_, 10s);
}

std::string ScriptServerRun::address(std::string_view path) const { return loopback(port_, path); }

bool waitForPortClosed(int port, std::chrono::milliseconds timeout) {
    return waitUntil([port] { return !portOpen(port); }, timeout, 50ms);
}

std::string sha256Of(std::string_view bytes) {
    HCRYPTPROV provider = 0;
    if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return {};
    std::string hex;
    HCRYPTHASH hash = 0;
    if (::CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        BYTE digest[32];
        DWORD size = sizeof digest;
        bool ok = true;
        for (std::size_t at = 0; ok && at < bytes.size(); at += 1 << 24) {
            DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 24));
            ok = ::CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data() + at), n, 0);
        }
        if (ok && ::CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
            static constexpr char kHex[] = "0123456789abcdef";
            for (DWORD i = 0; i < size; ++i) {
                hex += kHex[digest[i] >> 4];
                hex += kHex[digest[i] & 15];
            }
        }
        ::CryptDestroyHash(hash);
    }
    ::CryptReleaseContext(provider, 0);
    return hex;
}

std::string sha256OfFile(const std::string& path) {
    if (!fileExists(path)) return {};
    return sha256Of(readFile(path));
}

}  // namespace testkit
