/*
 * Runs helper servers on loopback for the lifetime of a C++ object and talks to them over TCP and
 * HTTP. A constructor launches a host program and polls a file until the server has written its
 * port there; a port_ of zero afterwards means that the start failed, and the destructor then has
 * nothing to stop. Otherwise the destructor asks the server to quit and waits up to ten seconds
 * for the port to stop accepting. The script server is steered by requests to reserved paths on
 * its own port, which go through httpRequest.
 */
#include "testkit/servers.h"

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <wininet.h>

#include <cstdlib>
#include <sstream>

#include "testkit/files.h"
#include "testkit/processes.h"
#include "testkit/waiting.h"
#include "toolkit/internet_handle.h"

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
            // A port file that exists but is still empty reads as 0 through atoi, so the wait goes
            // on until the number is in it.
            if (fileExists(portFile)) port = std::atoi(readFile(portFile).c_str());
            // With an empty failedFile there is no early way out, and a server that never reports
            // costs the full 20 seconds.
            return port != 0 || (!failedFile.empty() && fileExists(failedFile));
        },
        20s, 20ms);
    return port;
}

}  // namespace

bool portOpen(int port) {
    // Winsock is started once, on the first call, and stays up, so the socket that refusingPort
    // keeps remains valid.
    static const bool started = [] {
        WSADATA wsa;
        return ::WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }();
    if (!started) return false;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A completed connect is the proof of a listener; nothing is sent before the socket is closed.
    bool open = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::closesocket(s);
    return open;
}

bool waitForPort(int port, std::chrono::milliseconds timeout) {
    return waitUntil([port] { return portOpen(port); }, timeout, 50ms);
}

int refusingPort() {
    static const int port = [] {
        portOpen(0);  // starts Winsock
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof addr;
        // The port in addr is still zero, so bind lets the system pick a free one and getsockname
        // reads back which it was.
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            return 0;
        return static_cast<int>(ntohs(addr.sin_port));  // the socket stays open: the port stays ours
    }();
    return port;
}

Nginx::Nginx(const std::string& root, const std::string& limitRate) : folder_(freshFolder("nginx")) {
    std::string arguments = nginxScript() + " start " + argument(folder_) + " " + argument(root);
    if (!limitRate.empty()) arguments += " " + limitRate;
    if (startHostProgram(bashProgram(), arguments)) port_ = reportedPort(folder_ + "/port", folder_ + "/failed");
}

Nginx::~Nginx() {
    if (port_ == 0) return;
    // startHostProgram does not wait for the stop script, so the closing of the port is the sign
    // that nginx has ended.
    startHostProgram(bashProgram(), nginxScript() + " stop " + argument(folder_));
    waitForPortClosed(port_, 10s);
}

std::string Nginx::address(std::string_view path) const { return loopback(port_, path); }

ScriptServer::ScriptServer(const std::string& root) {
    // A new folder for each server keeps the port file of an earlier one from being taken for this
    // one's.
    std::string portFile = freshFolder("script-server") + "/port";
    std::string arguments = argument(srcDir() + "/tests/servers/script_server.py") + " --port-file " + argument(portFile);
    if (!root.empty()) arguments += " --root " + argument(root);
    if (startHostProgram(pythonProgram(), arguments)) port_ = reportedPort(portFile, "");
}

ScriptServer::~ScriptServer() {
    if (port_ == 0) return;
    httpRequest(L"POST", port_, "/__quit");
    waitForPortClosed(port_, 10s);
}

std::string ScriptServer::address(std::string_view path) const { return loopback(port_, path); }

bool ScriptServer::setPage(const std::string& path, std::string_view body, const std::string& options) const {
    // The parts are joined without escaping: "/a" with "delay=30" asks for
    // /__page?path=/a&delay=30, so a caller has to escape special characters itself.
    std::string target = "/__page?path=" + path;
    if (!options.empty()) target += "&" + options;
    return httpRequest(L"PUT", port_, target, body).has_value();
}

bool waitForPortClosed(int port, std::chrono::milliseconds timeout) {
    return waitUntil([port] { return !portOpen(port); }, timeout, 50ms);
}

std::optional<std::string> httpRequest(const std::wstring& verb, int port, const std::string& path,
                                       std::string_view body) {
    using corvalen::InternetHandle;
    // Declared before the connection and the request, so that it is destroyed after both.
    InternetHandle session(::InternetOpenW(L"corvalen-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    if (!session) return std::nullopt;
    InternetHandle connection(::InternetConnectW(session.get(), L"127.0.0.1", static_cast<INTERNET_PORT>(port),
                                                 nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) return std::nullopt;
    // WinINet may send the request over a connection it kept from an
    // earlier reply in this process, one that a server in a late-close habit
    // no longer reads and then closes. WinINet drops that connection, so the
    // request sent once more goes over a new one, as the program's own page
    // reader does.
    InternetHandle request;
    // The handle stays set only after a successful send; a failed send empties it and leads to the
    // second attempt, while a failed open gives up at once.
    for (int attempt = 0; attempt < 2 && !request; ++attempt) {
        // Both flags keep WinINet's cache out, so a page changed by setPage shows in the next
        // request.
        request.reset(::HttpOpenRequestW(connection.get(), verb.c_str(), widenUtf8(path).c_str(), nullptr, nullptr,
                                         nullptr, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0));
        if (!request) return std::nullopt;
        if (!::HttpSendRequestW(request.get(), nullptr, 0, const_cast<char*>(body.data()),
                                static_cast<DWORD>(body.size())))
            request.reset();
    }
    if (!request) return std::nullopt;
    std::string out;
    char buffer[8192];
    DWORD got = 0;
    while (::InternetReadFile(request.get(), buffer, sizeof buffer, &got) && got > 0) out.append(buffer, got);
    return out;
}

std::vector<std::string> scriptServerRequests(int port) {
    std::vector<std::string> lines;
    auto text = httpRequest(L"GET", port, "/__requests");
    if (!text) return lines;
    std::stringstream ss(*text);
    for (std::string line; std::getline(ss, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string sha256Of(std::string_view bytes) {
    HCRYPTPROV provider = 0;
    // Hashing needs no stored key, so the context is opened without a key container.
    if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return {};
    std::string hex;
    HCRYPTHASH hash = 0;
    if (::CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        BYTE digest[32];
        DWORD size = sizeof digest;
        bool ok = true;
        // CryptHashData takes a 32-bit length, so the bytes go in pieces of 16 MiB: 40 MiB is
        // hashed as 16, 16 and 8. Empty input skips the loop and still gets the digest of no
        // bytes.
        for (std::size_t at = 0; ok && at < bytes.size(); at += 1 << 24) {
            DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 24));
            ok = ::CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data() + at), n, 0);
        }
        if (ok && ::CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
            static constexpr char kHex[] = "0123456789abcdef";
            for (DWORD i = 0; i < size; ++i) {
                // The high half comes first, so the byte 0x3A becomes "3a".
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
    // readFile gives an empty string for a missing file too, which would otherwise return the
    // digest of empty input.
    if (!fileExists(path)) return {};
    return sha256Of(readFile(path));
}

}  // namespace testkit
