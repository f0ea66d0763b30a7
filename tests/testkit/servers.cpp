#include "testkit/servers.h"

#include <windows.h>
#include <wincrypt.h>
#include <winsock2.h>

#include "testkit/testkit.h"

namespace testkit {

namespace {

std::string nginxScript() { return "/bin/bash " + srcDir() + "/tests/servers/nginx.sh"; }

}  // namespace

Nginx::Nginx(const std::string& root, int port, const std::string& limitRate) : port_(port) {
    std::string command = nginxScript() + " start " + root + " " + std::to_string(port);
    if (!limitRate.empty()) command += " " + limitRate;
    running_ = startLinux(command) && waitForPort(port, 10s);
}

Nginx::~Nginx() {
    startLinux(nginxScript() + " stop " + std::to_string(port_));
    waitForPortClosed(port_, 10s);
}

ScriptServerRun::ScriptServerRun(int port, const std::string& root) : port_(port) {
    running_ = ScriptServer::start({port}, root);
}

ScriptServerRun::~ScriptServerRun() {
    ScriptServer::stop(port_);
    waitForPortClosed(port_, 10s);
}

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

std::string sha256OfFile(const std::string& linuxPath) {
    if (!fileExists(linuxPath)) return {};
    return sha256Of(readFile(linuxPath));
}

}  // namespace testkit
