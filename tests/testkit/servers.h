#pragma once
// Loopback servers that a Windows test keeps for its own lifetime: nginx
// serving a folder, and the script server for faults. Each listens on a port
// it finds free when it starts (port()), and is stopped when the object goes.
// Also the loopback ports themselves, and plain HTTP requests to them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

bool portOpen(int port);  // something listens on 127.0.0.1:port
bool waitForPort(int port, std::chrono::milliseconds timeout);
// A loopback port that refuses every connection at once (bound, never
// listening) for as long as the test program runs.
int refusingPort();

// nginx (tests/servers/nginx.sh) serving `root`, a folder of the test; limitRate
// as nginx writes it ("2m" = 2 MB/s per connection), empty for none. nginx is a
// Linux program here: tests that use it start with TESTKIT_NEEDS_WINE().
class Nginx {
public:
    explicit Nginx(const std::string& root, const std::string& limitRate = "");
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;
    ~Nginx();
    bool running() const { return port_ != 0; }
    int port() const { return port_; }
    std::string address(std::string_view path = "") const;  // "http://127.0.0.1:PORT" + "/path"

private:
    std::string folder_;  // nginx's config, pid file, logs, and the port file
    int port_ = 0;
};

bool waitForPortClosed(int port, std::chrono::milliseconds timeout);

// The requests a script server on this port has seen (ScriptServer::requests),
// for tests that hold only the port; none when nothing answers there.
std::vector<std::string> scriptServerRequests(int port);

// tests/servers/script_server.py: the pages it serves are set by the test, with
// the faults they show (options), and it records the requests it is sent.
// `root` (optional) is a folder whose files it serves where no page is set.
class ScriptServer {
public:
    explicit ScriptServer(const std::string& root = "");
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;
    ~ScriptServer();
    bool running() const { return port_ != 0; }
    int port() const { return port_; }
    std::string address(std::string_view path = "") const;  // "http://127.0.0.1:PORT" + "/path"
    // Sets what a path answers (body bytes; options as query text, e.g. "delay=30").
    bool setPage(const std::string& path, std::string_view body, const std::string& options = "") const;
    // The request lines and headers seen so far, one request per line:
    // "METHOD PATH VERSION\tHeader: value\t...".
    std::vector<std::string> requests() const { return scriptServerRequests(port_); }

private:
    int port_ = 0;
};

// A plain HTTP exchange with a loopback server (WinINet), for control requests.
std::optional<std::string> httpRequest(const std::wstring& verb, int port, const std::string& path,
                                       std::string_view body = {});

// SHA-256 of a file's bytes, as hex; empty when it cannot be read.
std::string sha256OfFile(const std::string& path);
std::string sha256Of(std::string_view bytes);

}  // namespace testkit
