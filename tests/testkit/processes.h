#pragma once
// Programs the Windows tests start: Windows programs (the test build among
// them) ended with the test, and the host's programs that run the servers.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/unique_handle.h"

namespace testkit {

// A Windows program started by the test; terminated if still running at the end.
class Program {
public:
    Program() = default;
    Program(Program&&) = default;
    Program& operator=(Program&&) = default;
    ~Program();
    // env entries "NAME=value" are added to this process's environment.
    static Program start(const std::string& exe, const std::wstring& arguments = L"",
                         const std::string& workingFolder = "", const std::vector<std::wstring>& env = {});
    DWORD id() const { return id_; }
    HANDLE handle() const { return process_.get(); }
    bool running() const;
    std::optional<DWORD> waitForExit(std::chrono::milliseconds timeout) const;
    // Ends it, if still running, with exit code 99.
    void terminate();

private:
    corvalen::KernelHandle process_;
    DWORD id_ = 0;
};

// A program of the machine that runs the tests (e.g. a server's interpreter,
// found on the PATH by the build: CORVALEN_PYTHON, CORVALEN_BASH), started with
// these arguments. Its end cannot be waited for from under Wine: servers
// report through files and stop on request or after their lifetime.
bool startHostProgram(const std::string& program, const std::string& arguments);
std::string pythonProgram();
std::string bashProgram();

// The loopback ports the test build's three addresses point at; 0 stands for
// refusingPort().
struct Addresses {
    int update = 0;
    int home = 0;
    int microblog = 0;
};
// The environment entries that give the test build those addresses.
std::vector<std::wstring> addressEnvironment(const Addresses& addresses);
// What the test build's environment has beyond this process's: the
// addresses, `env`, and, unless `env` gives signer keys, one pinned key that
// no certificate has.
std::vector<std::wstring> testBuildEnvironment(const Addresses& addresses, std::vector<std::wstring> env = {});
// The test build (bin/corvalen_test.exe, or a copy at `exe`) started with
// these addresses in its environment, plus `env`; unless `env` gives signer
// keys, with one pinned that no certificate has.
Program startTestBuild(const Addresses& addresses = {}, const std::string& workingFolder = "",
                       std::vector<std::wstring> env = {}, const std::string& exe = "");

// The processes that run this very file, such as one that a program under
// test started itself; and the end of one of them, waited for (bounded).
std::vector<DWORD> processesRunning(const std::string& exe);
void endProcess(DWORD id);
// The file version in a program's version resource, read by the program's
// own rule ("1.0.1.0"); empty when it has none.
std::string fileVersion(const std::string& path);

}  // namespace testkit
