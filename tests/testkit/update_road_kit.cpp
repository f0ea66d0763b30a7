#include "testkit/update_road_kit.h"

#include "testkit/servers.h"
#include "automation/main_form.h"
#include "config/trace.h"
#include "update/update_messages.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>

#include <fstream>
#include <sstream>

namespace testkit {

namespace {
const std::wstring kUpdateTitle = fromGbk("在线更新中请稍后");
const std::wstring kFailureTitle = fromGbk(corvalen::kUpdateFailedTitle);
}  // namespace

namespace {
std::string updatePage(bool forced, std::string_view address, std::string_view programName, std::string_view version) {
    std::string versionLine = version.empty() ? "" : "<p>程序版本=" + std::string(version) + "</p>";
    return std::string("<html><body>\r\n////开始\r\n<p>是否强制更新=") + (forced ? "是" : "否") +
           "</p><p>是否提示更新=" + (forced ? "否" : "是") + "</p><p>自动更新地址=" + std::string(address) +
           "</p><p>程序名字=" + std::string(programName) + "</p>" + versionLine + "\r\n////结束\r\n</body></html>";
}
}  // namespace

std::string forcedUpdatePage(std::string_view address, std::string_view programName, std::string_view version) {
    return updatePage(true, address, programName, version);
}

std::string askedUpdatePage(std::string_view address, std::string_view programName, std::string_view version) {
    return updatePage(false, address, programName, version);
}

std::string servedAt(int port, std::string_view file) {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + std::string(file);
}

// The named folder is made inside a fresh one and has to exist before the copy, as CopyFileW
// creates no folders.
ProgramFolder::ProgramFolder(std::wstring_view name) : path(freshFolder("road") + "/" + utf8(name)) {
    ::CreateDirectoryW(widePath(path).c_str(), nullptr);
    ::CopyFileW(widePath(binDir() + "/bin/corvalen_test.exe").c_str(), wide(L"corvalen_test.exe").c_str(), FALSE);
}

std::set<std::wstring> ProgramFolder::entries() const {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(wide(L"*").c_str(), &found);
    // Nothing found gives no search handle to close, so the empty set is returned here.
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.insert(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

std::set<std::pair<std::wstring, std::string>> ProgramFolder::contents() const {
    std::set<std::pair<std::wstring, std::string>> files;
    // An entry that yields no bytes is paired with an empty hash, so its name still counts in a
    // comparison.
    for (const std::wstring& name : entries()) files.insert({name, sha(name)});
    return files;
}

std::string ProgramFolder::sha(std::wstring_view name) const { return fileShaWide(wide(name)); }

std::optional<long long> tracedAt(const std::string& trace, std::string_view text) {
    const std::size_t at = trace.find(text);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t lineStart = trace.rfind('\n', at);
    const std::size_t begin = lineStart == std::string::npos ? 0 : lineStart + 1;
    if (trace.compare(begin, 1, "[") != 0) return std::nullopt;
    return std::strtoll(trace.c_str() + begin + 1, nullptr, 10);
}

std::string readFileWide(const std::wstring& widePath) {
    std::ifstream in(widePath.c_str(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string fileShaWide(const std::wstring& widePath) {
    std::string bytes = readFileWide(widePath);
    // A file that cannot be opened reads as no bytes, so a missing file and an empty one both give
    // an empty string.
    return bytes.empty() ? std::string() : sha256Of(bytes);
}

UpdateRun::UpdateRun(const ProgramFolder& folder, int updatePort, std::vector<std::wstring> env, const std::wstring& exe)
    : trace(freshFolder("road-trace") + "/trace.txt") {
    // The child takes its environment at its start, so the trace path is added before that.
    env.push_back(L"CORVALEN_TRACE=" + widePath(trace));
    program = startTestBuild({.update = updatePort}, freshFolder("road-cwd"), env,
                             utf8(exe.empty() ? folder.wide(L"corvalen_test.exe") : exe));
}

bool UpdateRun::waitForBytesUnderWay() const {
    return waitUntil(
        [&] {
            const std::wstring bytes = line("已经下载：");
            return bytes.find(L"KB/") != std::wstring::npos && bytes.find(fromGbk("已经下载：0/")) == std::wstring::npos;
        },
        kUpdatePatience);
}

bool UpdateRun::waitForWindow() {
    return waitUntil(
        [&] {
            for (HWND h : topWindowsOf(program.id(), true))
                if (textOf(h) == kUpdateTitle) return (window = h) != nullptr;
            return false;
        },
        kUpdatePatience);
}

HWND UpdateRun::mainWindow(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    if (!waitUntil([&] { return readFile(trace).find(corvalen::kStartupCheckOverTrace) != std::string::npos; }, timeout))
        return nullptr;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return findWindow(program.id(), fromGbk(corvalen::mainWindowTitle), std::max(left, std::chrono::milliseconds(0)));
}

bool UpdateRun::answerQuestion(int button) const {
    HWND box = findMessageBox(program.id(), fromGbk(corvalen::kUpdateAskTitle), kUpdatePatience);
    if (!box) return false;
    pressDialogButton(box, button);
    return true;
}

std::wstring UpdateRun::line(std::string_view prefix) const {
    struct Search {
        std::wstring prefix, text;
    } search{fromGbk(prefix), L""};
    ::EnumChildWindows(
        window,
        [](HWND child, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            std::wstring text = textOf(child);
            // Only a match at position 0 counts; the first such child ends the walk, and without
            // one the text stays empty.
            if (text.rfind(s->prefix, 0) != 0) return TRUE;
            s->text = text;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.text;
}

int UpdateRun::barPosition() const {
    HWND bar = ::FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
    // -1 means there is no bar, as 0 is a real position.
    return bar ? static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0)) : -1;
}

std::optional<std::wstring> UpdateRun::failureMessage(std::chrono::milliseconds timeout) const {
    HWND box = findMessageBox(program.id(), kFailureTitle, timeout);
    if (!box) return std::nullopt;
    // Read before the button is pressed, because the press closes the box.
    std::wstring text = messageBoxText(box);
    pressDialogButton(box, IDOK);
    return text;
}

}  // namespace testkit
