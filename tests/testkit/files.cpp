/*
 * Converts paths between UTF-8 text, the wide text Windows calls take and the forms Wine maps, and
 * reads, writes and creates files for tests. The file helpers take UTF-8 paths and pass them
 * through widePath, which builds on widenUtf8. The Wine conversions run only when underWine() is
 * true, and hand the given path back when they fail. Folders from freshFolder are noted in one
 * shared, mutex-guarded list and deleted when the test environment is torn down or at exit.
 */
#include "testkit/files.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace testkit {

namespace {
// Wine's own conversions between its drives and Linux paths (kernel32 exports).
using ToDos = WCHAR*(CDECL*)(const char*);
using ToUnix = char*(CDECL*)(const WCHAR*);
template <typename F>
F wineExport(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
}

// The folders freshFolder made, removed when the test program ends: by the
// test environment below after the last suite, or at exit for the benchmarks.
class FreshFolders {
public:
    ~FreshFolders() { removeAll(); }
    void add(const std::string& path) {
        std::lock_guard<std::mutex> hold(mutex_);
        paths_.push_back(path);
    }
    // The destructor calls this too, so file system failures go into an error code instead of
    // being thrown. Clearing the list leaves a second call nothing to remove.
    void removeAll() {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const auto& path : paths_) {
            std::error_code ignored;
            std::filesystem::remove_all(widePath(path), ignored);
        }
        paths_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
};
FreshFolders& freshFolders() {
    static FreshFolders folders;
    return folders;
}
class FreshFolderRemoval : public ::testing::Environment {
public:
    void TearDown() override { freshFolders().removeAll(); }
};
// The variable exists for its initialiser, which registers the environment before main runs;
// GoogleTest takes ownership of the object.
const auto* const freshFolderRemoval = ::testing::AddGlobalTestEnvironment(new FreshFolderRemoval);
}  // namespace

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string dosPath(const std::string& path) {
    if (path.empty() || path[0] != '/' || !underWine()) return path;
    static const auto toDos = wineExport<ToDos>("wine_get_dos_file_name");
    WCHAR* dos = toDos ? toDos(path.c_str()) : nullptr;
    if (!dos) return path;
    // Copied out first, because Wine's buffer lies on the process heap and is freed next.
    std::string out = utf8(dos);
    ::HeapFree(::GetProcessHeap(), 0, dos);
    return out;
}

std::string binDir() {
    // Read once per process: a later change to the variable has no effect here.
    static const std::string dir = dosPath(environment("CORVALEN_BIN_DIR"));
    return dir;
}
std::string srcDir() {
    static const std::string dir = dosPath(environment("CORVALEN_SRC_DIR"));
    return dir;
}

std::wstring widePath(std::string_view path) {
    std::wstring out;
    for (wchar_t c : widenUtf8(path)) out += c == L'/' ? L'\\' : c;
    return out;
}

bool underWine() {
    static const bool wine =
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

std::string hostPath(std::string_view path) {
    if (!underWine()) return std::string(path);
    static const auto toUnix = wineExport<ToUnix>("wine_get_unix_file_name");
    std::wstring wide = widePath(path);
    char* unix = toUnix ? toUnix(wide.c_str()) : nullptr;
    if (!unix) return std::string(path);
    std::string out = unix;
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return out;
}

std::wstring widenUtf8(std::string_view utf8) {
    // A zero length makes MultiByteToWideChar fail, so empty text is answered here. Otherwise the
    // first call measures and the second fills the buffer; the length is explicit, so no
    // terminator is counted.
    if (utf8.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string freshFolder(std::string_view tag) {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    // Tells apart calls within one clock tick. With tag "log", process 4120 and tick 98765, the
    // first call names corvalen-log-4120-98765-1.
    static std::atomic<int> counter = 0;
    // The clock keeps names new where a process id comes round again.
    std::string path = utf8(temp) + "corvalen-" + std::string(tag) + "-" + std::to_string(::GetCurrentProcessId()) +
                       "-" + std::to_string(::GetTickCount64()) + "-" + std::to_string(++counter);
    ::CreateDirectoryW(widePath(path).c_str(), nullptr);
    freshFolders().add(path);
    return path;
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::ifstream in(widePath(path).c_str(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(widePath(path).c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
    return ::GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace testkit
