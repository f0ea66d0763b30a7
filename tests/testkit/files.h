#pragma once
// Paths and files as the Windows tests use them: the build and source
// folders, paths as UTF-8 text, paths as Wine's Linux side reads them,
// temporary folders, and whole files read and written.
#include <string>
#include <string_view>

namespace testkit {

// The build and source folders, as this process opens them (from the
// test's environment; under Wine, Linux paths become the DOS paths Wine maps).
std::string binDir();
std::string srcDir();
// Paths are UTF-8 text with either slash; this is the text Windows calls take.
std::wstring widePath(std::string_view path);
std::wstring widenUtf8(std::string_view utf8);
std::string utf8(std::wstring_view wide);
// True when this process runs under Wine: the loopback servers are then Linux
// programs, and paths handed to them are Linux paths.
bool underWine();
// A path as the servers' programs (Python, bash, nginx) read it.
std::string hostPath(std::string_view path);
// A Linux path as the DOS path Wine maps it to; other paths as they are.
std::string dosPath(const std::string& path);
// A variable of this process's environment; empty when unset.
std::string environment(const char* name);
// Tests that start Linux-only servers (nginx, the signing script) run only under Wine.
#define TESTKIT_NEEDS_WINE()                                                                  \
    do {                                                                                      \
        if (!::testkit::underWine()) GTEST_SKIP() << "needs Wine: it starts Linux-only servers"; \
    } while (0)
// A fresh folder in the system's temporary folder, named corvalen-*; removed
// when the test program ends (and, under Wine, with the session's prefix).
std::string freshFolder(std::string_view tag);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);
bool fileExists(const std::string& path);

}  // namespace testkit
