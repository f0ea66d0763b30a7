#pragma once
// Loopback servers that a Windows test keeps for its own lifetime: nginx
// serving a folder, and the script server for faults. Both are Linux programs
// started through Wine; they are stopped by request when the object goes.
#include <chrono>
#include <string>
#include <string_view>

namespace testkit {

// nginx (tests/servers/nginx.sh) serving `root`, a Linux folder, on 127.0.0.1:port;
// limitRate as nginx writes it ("2m" = 2 MB/s per connection), empty for none.
class Nginx {
public:
    Nginx(const std::string& root, int port, const std::string& limitRate = "");
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;
    ~Nginx();
    bool running() const { return running_; }

private:
    int port_;
    bool running_ = false;
};

// tests/servers/script_server.py on one port; pages are set with ScriptServer::setPage.
class ScriptServerRun {
public:
    explicit ScriptServerRun(int port, const std::string& root = "");
    ScriptServerRun(const ScriptServerRun&) = delete;
    ScriptServerRun& operator=(const ScriptServerRun&) = delete;
    ~ScriptServerRun();
    bool running() const { return running_; }

private:
    int port_;
    bool running_ = false;
};

bool waitForPortClosed(int port, std::chrono::milliseconds timeout);

// SHA-256 of a Linux file's bytes, as hex; empty when it cannot be read.
std::string sha256OfFile(const std::string& linuxPath);
std::string sha256Of(std::string_view bytes);

}  // namespace testkit
