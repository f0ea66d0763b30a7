#pragma once
// Move-only owners for Windows handles: the destructor is the one place that
// frees a handle, and a moved-from owner frees nothing (a copy would close twice).
#include <windows.h>
#include <utility>

namespace corvalen {

template <typename Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Handle h) noexcept : handle_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return Traits::valid(handle_); }
    Handle release() noexcept { return std::exchange(handle_, Traits::empty()); }
    void reset(Handle h = Traits::empty()) noexcept {
        Handle old = std::exchange(handle_, h);
        if (Traits::valid(old)) Traits::close(old);
    }

private:
    Handle handle_ = Traits::empty();
};

namespace handle_traits {
struct Kernel {
    using Handle = HANDLE;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(Handle h) noexcept { ::CloseHandle(h); }
};
struct Window {
    using Handle = HWND;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { if (::IsWindow(h)) ::DestroyWindow(h); }
};
struct Module {
    using Handle = HMODULE;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { ::FreeLibrary(h); }
};
struct Gdi {
    using Handle = HGDIOBJ;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { ::DeleteObject(h); }
};
struct Icon {
    using Handle = HICON;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { ::DestroyIcon(h); }
};
struct Cursor {
    using Handle = HCURSOR;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { ::DestroyCursor(h); }
};
struct MemoryDc {
    using Handle = HDC;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { ::DeleteDC(h); }
};
struct Menu {
    using Handle = HMENU;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { ::DestroyMenu(h); }
};
struct FindFile {
    using Handle = HANDLE;
    static Handle empty() noexcept { return INVALID_HANDLE_VALUE; }
    static bool valid(Handle h) noexcept { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static void close(Handle h) noexcept { ::FindClose(h); }
};
}  // namespace handle_traits

using KernelHandle = UniqueHandle<handle_traits::Kernel>;
using WindowHandle = UniqueHandle<handle_traits::Window>;
using GdiObject = UniqueHandle<handle_traits::Gdi>;
using IconHandle = UniqueHandle<handle_traits::Icon>;
using MenuHandle = UniqueHandle<handle_traits::Menu>;
using CursorHandle = UniqueHandle<handle_traits::Cursor>;
using MemoryDcHandle = UniqueHandle<handle_traits::MemoryDc>;
using FindHandle = UniqueHandle<handle_traits::FindFile>;
using ModuleHandle = UniqueHandle<handle_traits::Module>;

// The window of an object whose own window procedure follows the window's
// life: the procedure records it at WM_NCCREATE and forgets it at
// WM_NCDESTROY, when the window is already going and must not be destroyed
// again. So assigning a handle takes it over without destroying the one
// before; the owner reads as the HWND it holds, and its destructor destroys a
// window that is still there.
class TrackedWindow {
public:
    TrackedWindow() noexcept = default;
    TrackedWindow(const TrackedWindow&) = delete;
    TrackedWindow& operator=(const TrackedWindow&) = delete;
    TrackedWindow(TrackedWindow&& other) noexcept : window_(std::exchange(other.window_, nullptr)) {}
    TrackedWindow& operator=(TrackedWindow&&) = delete;
    TrackedWindow& operator=(HWND window) noexcept {
        window_ = window;
        return *this;
    }
    ~TrackedWindow() {
        if (window_) ::DestroyWindow(window_);
    }
    operator HWND() const noexcept { return window_; }

private:
    HWND window_ = nullptr;
};

// A timer of a window (SetTimer with a window and an id). Starting it again
// replaces it with the new period, as SetTimer does; the destructor kills it.
class WindowTimer {
public:
    WindowTimer() noexcept = default;
    WindowTimer(const WindowTimer&) = delete;
    WindowTimer& operator=(const WindowTimer&) = delete;
    WindowTimer(WindowTimer&& other) noexcept
        : window_(std::exchange(other.window_, nullptr)), id_(other.id_) {}
    WindowTimer& operator=(WindowTimer&& other) noexcept {
        if (this != &other) {
            reset();
            window_ = std::exchange(other.window_, nullptr);
            id_ = other.id_;
        }
        return *this;
    }
    ~WindowTimer() { reset(); }

    void start(HWND window, UINT_PTR id, UINT periodMs) noexcept {
        if (window_ && (window_ != window || id_ != id)) reset();
        if (::SetTimer(window, id, periodMs, nullptr)) {
            window_ = window;
            id_ = id;
        }
    }
    void reset() noexcept {
        if (window_) ::KillTimer(std::exchange(window_, nullptr), id_);
    }

private:
    HWND window_ = nullptr;
    UINT_PTR id_ = 0;
};

// Restores the object a DC had before SelectObject, at scope end.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ obj) noexcept : dc_(dc), old_(::SelectObject(dc, obj)) {}
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;
    ~SelectedObject() { if (old_) ::SelectObject(dc_, old_); }
private:
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace corvalen
