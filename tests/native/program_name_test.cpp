// Which program names from the update page may become a file in our folder.
#include <gtest/gtest.h>

#include <string>

#include "update/program_name_rule.h"

namespace corvalen {
namespace {

struct NameCase {
    std::string name;
    bool plain;
};

TEST(ProgramName, OnlyPlainFileNamesAreTaken) {
    const NameCase cases[] = {
        {"corvalen_new.exe", true},
        {"Corvalen V2.exe", true},
        {"新版本.exe", true},
        {"noextension", true},
        {".hidden", true},
        {"a..b.exe", true},
        {"x.exe.", true},                 // Windows drops the dot; the file stays in the folder
        {"console.exe", true},
        {"com10.exe", true},
        {"nul1.exe", true},
        {std::string("\x81\x5C.exe"), true},  // a "\" byte inside a two-byte character is no separator
        {"", false},
        {".", false},
        {"..", false},
        {"...", false},
        {".. ", false},                   // trimmed by Windows to ".."
        {" ", false},
        {"..\\x.exe", false},
        {"sub\\x.exe", false},
        {"sub/x.exe", false},
        {"/x.exe", false},
        {"C:x.exe", false},
        {"C:\\Windows\\x.exe", false},
        {"\\\\server\\share\\x.exe", false},
        {"x.exe:stream", false},
        {"x\\", false},
        {"*.exe", false},
        {"x?.exe", false},
        {"a\"b.exe", false},
        {"a<b.exe", false},
        {"a>b.exe", false},
        {"a|b.exe", false},
        {std::string("a\tb.exe"), false},
        {std::string("a\0b.exe", 7), false},
        {"NUL", false},
        {"nul.exe", false},
        {"Con .txt", false},
        {"aux", false},
        {"COM1.exe", false},
        {"lpt9", false},
        {"CONOUT$", false},
        {std::string("\x81/x.exe"), false},   // no proper second byte: another reader sees "/"
        {std::string("\x81\\x.exe"), true},   // 0x5C is a proper second byte of code page 936
        {std::string("x.exe\xB0"), false},    // a first byte with nothing after it
        {std::string("\x80.exe"), false},
        {std::string("\xFF.exe"), false},
        {std::string("\xB0\x7F.exe"), false},
    };
    for (const NameCase& c : cases) EXPECT_EQ(isPlainFileName(c.name), c.plain) << "[" << c.name << "]";
}

struct ExecutableCase {
    std::string name;
    bool taken;
};

TEST(ProgramName, OnlyProgramsMayTakeTheUpdate) {
    const ExecutableCase cases[] = {
        {"corvalen_new.exe", true},
        {"NEW.EXE", true},
        {"新版本.Exe", true},
        {"a.b.exe", true},
        {"winmm.dll", false},
        {"WINHTTP.dll", false},
        {"version.dll", false},
        {"x.scr", false},
        {"x.com", false},
        {"x.bat", false},
        {"x.exe.", false},       // Windows would drop the dot; refused rather than trusted to
        {"x.exe ", false},
        {"x.exe.dll", false},
        {"x.exe:stream", false},
        {"exe", false},
        {".exe", false},
        {"xexe", false},
        {"..\\x.exe", false},
        {"nul.exe", false},
        {std::string("x\0.exe", 6), false},
        {"", false},
    };
    for (const ExecutableCase& c : cases) EXPECT_EQ(isExecutableName(c.name), c.taken) << "[" << c.name << "]";
}

}  // namespace
}  // namespace corvalen
