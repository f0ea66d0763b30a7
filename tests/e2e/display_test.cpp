// The main window under other displays than the designer's: a high-contrast
// colour scheme set before the start, another scale reached while running
// (against a start at that scale), and the images the program carries for
// every scale. (The mode box's click is seen from inside the program:
// tests/windows/main_window_test.cpp.)
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/test_scale_hook.h"
#include "automation/main_form.h"
#include "resources/resource_ids.h"
#include "testkit/main_window_driver.h"
#include "testkit/testkit.h"

using namespace testkit;
namespace names = corvalen::names;

namespace {

// A value of HKCU written for one test and put back as it was afterwards.
// The program reads these at its start, so each is set before it.
class UserSetting {
public:
    UserSetting(const wchar_t* key, const wchar_t* name, const std::wstring& text) : key_(key), name_(name) {
        before_ = read();
        write(REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }
    UserSetting(const wchar_t* key, const wchar_t* name, DWORD number) : key_(key), name_(name) {
        before_ = read();
        write(REG_DWORD, &number, sizeof number);
    }
    UserSetting(const UserSetting&) = delete;
    UserSetting& operator=(const UserSetting&) = delete;
    ~UserSetting() {
        if (before_) write(before_->type, before_->bytes.data(), before_->bytes.size());
        else ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key_, name_);
    }

private:
    struct Value {
        DWORD type;
        std::vector<BYTE> bytes;
    };
    std::optional<Value> read() const {
        DWORD type = 0, size = 0;
        if (::RegGetValueW(HKEY_CURRENT_USER, key_, name_, RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        Value v{type, std::vector<BYTE>(size)};
        if (::RegGetValueW(HKEY_CURRENT_USER, key_, name_, RRF_RT_ANY, &type, v.bytes.data(), &size) != ERROR_SUCCESS)
            return std::nullopt;
        v.bytes.resize(size);
        return v;
    }
    void write(DWORD type, const void* data, size_t size) const {
        EXPECT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key_, name_, type, data, static_cast<DWORD>(size)), ERROR_SUCCESS)
            << utf8(key_) << " " << utf8(name_);
    }
    const wchar_t* key_;
    const wchar_t* name_;
    std::optional<Value> before_;
};

constexpr wchar_t kColors[] = L"Control Panel\\Colors";
constexpr wchar_t kHighContrast[] = L"Control Panel\\Accessibility\\HighContrast";
constexpr wchar_t kDesktop[] = L"Control Panel\\Desktop";

// What the client area of the window shows, pixel by pixel, row by row.
struct Picture {
    int width = 0, height = 0;
    std::vector<COLORREF> pixels;
    COLORREF at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Picture clientPicture(HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    Picture p{client.right, client.bottom, {}};
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), p.width, -p.height, 1, 32, BI_RGB};
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, p.width, p.height, screen, origin.x, origin.y, SRCCOPY);
    ::GdiFlush();
    const auto* bgra = static_cast<const BYTE*>(bits);
    const size_t count = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
    for (size_t i = 0; i < count; ++i) p.pixels.push_back(RGB(bgra[4 * i + 2], bgra[4 * i + 1], bgra[4 * i]));
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return p;
}

// A control's rectangle in the client coordinates of the main window.
RECT placeInWindow(HWND window, HWND control) {
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

int pixelsOf(const Picture& p, const RECT& r, COLORREF colour) {
    int n = 0;
    for (LONG y = std::max(0L, r.top); y < std::min<LONG>(p.height, r.bottom); ++y)
        for (LONG x = std::max(0L, r.left); x < std::min<LONG>(p.width, r.right); ++x)
            if (p.at(x, y) == colour) ++n;
    return n;
}

std::wstring rgbText(COLORREF c) {
    return std::to_wstring(GetRValue(c)) + L" " + std::to_wstring(GetGValue(c)) + L" " + std::to_wstring(GetBValue(c));
}

class Display : public ::testing::Test {
protected:
    // Starts the test build and waits for its window, set up and in front.
    void start() {
        program = startTestBuild({}, freshFolder("display"));
        app = MainWindowDriver::find(program.id());
        ASSERT_TRUE(app) << "the program shows instead: " << utf8(titlesOf(program.id()));
        ::SetForegroundWindow(app.window());
    }
    void stop() {
        program.terminate();
        ASSERT_TRUE(program.waitForExit(30s));
        app = {};
    }
    // Brings a panel into view with its button and waits until it is drawn.
    void showPanel(const char* button, const char* panel) {
        app.click(button);
        ASSERT_TRUE(waitUntil([&] { return app.shown(panel); }, 10s));
        ::RedrawWindow(app.window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(app.window(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    }
    Picture pictureOf() const { return clientPicture(app.window()); }
    // The picture once painting is over: readings alike for 300 ms, each
    // taken after a message answered. A paint asked from another process
    // comes after the messages sent to it, and on a busy machine one can
    // still be on its way 50 ms after the last.
    Picture settledPicture() const {
        auto reading = [&] {
            DWORD_PTR ignored = 0;
            ::SendMessageTimeoutW(app.window(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
            return pictureOf();
        };
        Picture last = reading();
        Picture now;
        int alike = 0;
        waitUntil(
            [&] {
                now = reading();
                alike = now.pixels == last.pixels ? alike + 1 : 0;
                last = now;
                return alike >= 3;
            },
            20s, 100ms);
        return now;
    }
    RECT place(const char* control) const { return placeInWindow(app.window(), app.control(control)); }

    Program program;
    MainWindowDriver app;
};

// --- colours ---------------------------------------------------------------

constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255), kYellow = RGB(255, 255, 0);
constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 128, 0), kBlue = RGB(0, 0, 255);

struct ColourCase {
    const char* name;
    bool blackScheme;   // white text on black faces, yellow links
    bool highContrast;  // the high-contrast flag on
    COLORREF plainText, redHint, greenHint, link, crosshair;
};

const ColourCase kColourCases[] = {
    // The designer's colours, and the system's where none is designed.
    {"normal", false, false, kBlack, kRed, kGreen, kBlue, kBlack},
    // A dark scheme without high contrast: the designed colours stay, the
    // rest follows the scheme.
    {"dark scheme", true, false, kWhite, kRed, kGreen, kBlue, kBlack},
    // High contrast: every text, the link and the crosshair in the system's colours.
    {"high contrast", true, true, kWhite, kWhite, kWhite, kYellow, kWhite},
};

TEST_F(Display, LabelsLinkAndCrosshairTakeTheSchemesColoursInHighContrast) {
    for (const ColourCase& c : kColourCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<UserSetting>> settings;
        if (c.blackScheme)
            for (const wchar_t* name : {L"Window", L"ButtonFace", L"Menu", L"Background"})
                settings.push_back(std::make_unique<UserSetting>(kColors, name, rgbText(kBlack)));
        if (c.blackScheme)
            for (const wchar_t* name : {L"WindowText", L"ButtonText", L"MenuText"})
                settings.push_back(std::make_unique<UserSetting>(kColors, name, rgbText(kWhite)));
        if (c.blackScheme) settings.push_back(std::make_unique<UserSetting>(kColors, L"HotTrackingColor", rgbText(kYellow)));
        settings.push_back(std::make_unique<UserSetting>(kHighContrast, L"Flags", c.highContrast ? L"127" : L"126"));
        ASSERT_NO_FATAL_FAILURE(start());

        // Text is drawn with some pixels in its full colour, whatever the smoothing.
        constexpr int kSomeText = 4;
        Picture grab = settledPicture();
        EXPECT_GE(pixelsOf(grab, place(names::grabHint), c.plainText), kSomeText) << "grab hint";
        EXPECT_GE(pixelsOf(grab, place(names::link), c.link), kSomeText) << "link";

        ASSERT_NO_FATAL_FAILURE(showPanel(names::heartButton, names::heartPanel));
        Picture heart = settledPicture();
        EXPECT_GE(pixelsOf(heart, place(names::heartSecondsUnit), c.plainText), kSomeText) << "seconds unit";
        EXPECT_GE(pixelsOf(heart, place(names::heartRemaining), c.plainText), kSomeText) << "remaining time";

        ASSERT_NO_FATAL_FAILURE(showPanel(names::clickerButton, names::clickerPanel));
        Picture clicker = settledPicture();
        EXPECT_GE(pixelsOf(clicker, place(names::speedLabel), c.plainText), kSomeText) << "speed";
        EXPECT_GE(pixelsOf(clicker, place(names::modeBox), c.plainText), kSomeText) << "mode box";
        EXPECT_GE(pixelsOf(clicker, place(names::clickerHint), c.redHint), kSomeText) << "red hint";
        EXPECT_GE(pixelsOf(clicker, place(names::hotkeyHint), c.greenHint), kSomeText) << "green hint";
        EXPECT_GE(pixelsOf(clicker, place(names::crosshairBox), c.crosshair), 20) << "crosshair";
        if (c.highContrast) {
            EXPECT_EQ(pixelsOf(clicker, place(names::clickerHint), kRed), 0);
            EXPECT_EQ(pixelsOf(clicker, place(names::hotkeyHint), kGreen), 0);
        }
        ASSERT_NO_FATAL_FAILURE(stop());
    }
}

// High contrast turned on and off while the program runs: the system tells
// every top-level window, and the window shows the change without being
// asked to paint (the scheme stays the normal one, whose window text is black).
TEST_F(Display, HighContrastTurnedOnAndOffWhileRunningShowsAtOnce) {
    UserSetting off(kHighContrast, L"Flags", L"126");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(showPanel(names::clickerButton, names::clickerPanel));
    auto redShown = [&] { return pixelsOf(pictureOf(), place(names::clickerHint), kRed) > 0; };
    ASSERT_TRUE(redShown());
    for (bool on : {true, false}) {
        UserSetting flag(kHighContrast, L"Flags", on ? L"127" : L"126");
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(app.window(), WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
        EXPECT_TRUE(waitUntil([&] { return redShown() != on; }, 5s)) << (on ? "turned on" : "turned off");
    }
}

// --- scale -------------------------------------------------------------------

// Every control of the form, where it lies in the window's client area and
// whether it is seen, and the client area itself, with a picture of each panel.
struct Layout {
    SIZE client{};
    std::map<std::string, RECT> places;
    std::map<std::string, bool> shown;
    std::map<std::string, Picture> panels;
};

const std::vector<std::pair<const char*, const char*>> kPanelButtons = {
    {names::grabButton, names::grabPanel},
    {names::heartButton, names::heartPanel},
    {names::clickerButton, names::clickerPanel},
};

class Scale : public Display {
protected:
    Layout layout() {
        Layout l;
        RECT client{};
        ::GetClientRect(app.window(), &client);
        l.client = {client.right, client.bottom};
        for (const auto& row : corvalen::mainWindowForm().controls) {
            HWND control = app.control(row.name);
            EXPECT_NE(control, nullptr) << row.name;
            if (!control) continue;
            l.places[row.name] = placeInWindow(app.window(), control);
        }
        for (const auto& [button, panel] : kPanelButtons) {
            showPanel(button, panel);
            l.panels[panel] = settledPicture();
        }
        return l;
    }
};

TEST_F(Scale, AChangeOfScaleLaysTheWindowOutAsAStartAtThatScaleDoes) {
    for (int dpi : {120, 144, 192}) {
        SCOPED_TRACE("dpi " + std::to_string(dpi));
        Layout started, changed;
        {
            UserSetting scale(kDesktop, L"LogPixels", static_cast<DWORD>(dpi));
            ASSERT_NO_FATAL_FAILURE(start());
            started = layout();
            ASSERT_NO_FATAL_FAILURE(stop());
        }
        {
            UserSetting scale(kDesktop, L"LogPixels", static_cast<DWORD>(96));
            ASSERT_NO_FATAL_FAILURE(start());
            ::PostMessageW(app.window(), ::RegisterWindowMessageW(corvalen::kScaleChangeMessage),
                           static_cast<WPARAM>(dpi), 0);
            // The controls move one after another in table order: once the
            // last has moved, a message answered comes after the whole change.
            const corvalen::ControlRow last = corvalen::mainWindowForm().controls.back();
            const LONG lastLeft = MulDiv(last.x, dpi, 96);
            HWND lastControl = app.control(last.name);
            ASSERT_TRUE(waitUntil(
                [&] {
                    RECT r{};
                    ::GetWindowRect(lastControl, &r);
                    ::MapWindowPoints(nullptr, ::GetParent(lastControl), reinterpret_cast<POINT*>(&r), 2);
                    return r.left == lastLeft;
                },
                10s));
            DWORD_PTR ignored = 0;
            ASSERT_TRUE(::SendMessageTimeoutW(app.window(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored));
            changed = layout();
            ASSERT_NO_FATAL_FAILURE(stop());
        }
        // The client area is the layout's at that scale: 284 x 204 at 96 DPI.
        EXPECT_EQ(started.client.cx, MulDiv(284, dpi, 96));
        EXPECT_EQ(started.client.cy, MulDiv(204, dpi, 96));
        EXPECT_EQ(changed.client.cx, started.client.cx);
        EXPECT_EQ(changed.client.cy, started.client.cy);
        for (const auto& [name, r] : started.places) {
            const RECT& c = changed.places[name];
            EXPECT_TRUE(::EqualRect(&r, &c)) << name << ": started at (" << r.left << ", " << r.top << ") "
                                             << r.right - r.left << " x " << r.bottom - r.top << ", changed to ("
                                             << c.left << ", " << c.top << ") " << c.right - c.left << " x "
                                             << c.bottom - c.top;
        }
        // Fonts, icons, the crosshair and every caption as drawn. The check
        // box's square and the slider's thumb are drawn by the system at the
        // scale it holds for the window, which the test build's hook does
        // not change under Wine (it reports one scale for every window):
        // their places are compared above, their pixels are not.
        const RECT systemDrawn[] = {started.places[names::modeBox], started.places[names::speedSlider]};
        for (const auto& [panel, picture] : started.panels) {
            const Picture& other = changed.panels[panel];
            ASSERT_EQ(other.pixels.size(), picture.pixels.size()) << panel;
            int differing = 0;
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x) {
                    const POINT p{x, y};
                    if (std::any_of(std::begin(systemDrawn), std::end(systemDrawn),
                                    [&](const RECT& r) { return ::PtInRect(&r, p); }))
                        continue;
                    differing += picture.at(x, y) != other.at(x, y);
                }
            EXPECT_EQ(differing, 0) << panel << ": pixels that differ";
        }
    }
}

// --- images ------------------------------------------------------------------

struct ImageCase {
    int id;
    bool cursor;
    std::vector<int> sizes;
    std::vector<POINT> hotSpots;  // cursors: at each size
};

// The sizes each image group of the program holds (a cursor's height counts
// its two masks), and its cursors' hot spots.
std::vector<int> sizesIn(HMODULE program, const ImageCase& image, std::vector<POINT>* hotSpots) {
    std::vector<int> sizes;
    LPCWSTR group = image.cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON;
    HRSRC found = ::FindResourceW(program, MAKEINTRESOURCEW(image.id), group);
    if (!found) return sizes;
    const auto* data = static_cast<const BYTE*>(::LockResource(::LoadResource(program, found)));
    const size_t count = *reinterpret_cast<const WORD*>(data + 4);
    for (size_t i = 0; i < count; ++i) {
        const BYTE* entry = data + 6 + 14 * i;
        const WORD resourceId = *reinterpret_cast<const WORD*>(entry + 12);
        if (image.cursor) {
            sizes.push_back(*reinterpret_cast<const WORD*>(entry));
            HRSRC one = ::FindResourceW(program, MAKEINTRESOURCEW(resourceId), RT_CURSOR);
            const auto* spot = one ? static_cast<const WORD*>(::LockResource(::LoadResource(program, one))) : nullptr;
            if (spot) hotSpots->push_back({spot[0], spot[1]});
        } else {
            sizes.push_back(entry[0] ? entry[0] : 256);
        }
    }
    return sizes;
}

// The image the system makes of `id` at `size`: its width, and how many of
// its pixels are drawn on a white square.
std::pair<int, int> loadedAt(HMODULE program, const ImageCase& image, int size) {
    HICON loaded = static_cast<HICON>(::LoadImageW(program, MAKEINTRESOURCEW(image.id),
                                                   image.cursor ? IMAGE_CURSOR : IMAGE_ICON, size, size, 0));
    if (!loaded) return {0, 0};
    ICONINFO info{};
    BITMAP bm{};
    ::GetIconInfo(loaded, &info);
    ::GetObjectW(info.hbmMask, sizeof bm, &bm);
    ::DeleteObject(info.hbmMask);
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP canvas = ::CreateCompatibleBitmap(screen, size, size);
    HGDIOBJ old = ::SelectObject(memory, canvas);
    RECT all{0, 0, size, size};
    ::FillRect(memory, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    ::DrawIconEx(memory, 0, 0, loaded, size, size, 0, nullptr, DI_NORMAL);
    int drawn = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) drawn += ::GetPixel(memory, x, y) != RGB(255, 255, 255);
    ::SelectObject(memory, old);
    ::DeleteObject(canvas);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    if (image.cursor) ::DestroyCursor(loaded);
    else ::DestroyIcon(loaded);
    return {bm.bmWidth, drawn};
}

TEST(Images, EveryIconAndCursorComesInEverySizeTheShellAsksFor) {
    const ImageCase cases[] = {
        {IDI_PROGRAM, false, {16, 20, 24, 32, 40, 48, 64, 256}, {}},
        {IDI_TRAY, false, {16, 20, 24, 32}, {}},
        {IDI_HEART, false, {32, 40, 48, 64}, {}},
        {IDI_GRAB, false, {32, 40, 48, 64}, {}},
        {IDI_CLICKER, false, {32, 40, 48, 64}, {}},
        {IDI_HELP, false, {32, 40, 48, 64}, {}},
        // The hot spots stay on the fingertip and the crosshair's centre.
        {IDC_HAND_POINTER, true, {32, 40, 48, 64}, {{12, 4}, {15, 5}, {18, 6}, {25, 9}}},
        {IDC_CROSSHAIR, true, {32, 40, 48, 64}, {{15, 15}, {19, 19}, {23, 23}, {31, 31}}},
    };
    HMODULE program = ::LoadLibraryExW(widePath(binDir() + "/bin/corvalen_test.exe").c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr);
    for (const ImageCase& image : cases) {
        std::vector<POINT> hotSpots;
        EXPECT_EQ(sizesIn(program, image, &hotSpots), image.sizes) << "image " << image.id;
        ASSERT_EQ(hotSpots.size(), image.hotSpots.size()) << "image " << image.id;
        // Each size loads as itself (the larger icons are stored as PNG) and shows its picture.
        for (int size : image.sizes) {
            const auto [width, drawn] = loadedAt(program, image, size);
            EXPECT_EQ(width, size) << "image " << image.id;
            EXPECT_GT(drawn, size * size / 20) << "image " << image.id << " size " << size;
        }
        for (size_t i = 0; i < hotSpots.size(); ++i) {
            EXPECT_EQ(hotSpots[i].x, image.hotSpots[i].x) << "image " << image.id << " size " << image.sizes[i];
            EXPECT_EQ(hotSpots[i].y, image.hotSpots[i].y) << "image " << image.id << " size " << image.sizes[i];
        }
    }
    ::FreeLibrary(program);
}

}  // namespace
