/*
 * Installs one comctl32 subclass and removes it again; a non-null window_ marks ownership, and
 * moves pass it on so that one owner does the removal.
 */
#include "toolkit/window_subclass.h"

#include <utility>

namespace corvalen {

WindowSubclass::WindowSubclass(HWND window, SUBCLASSPROC procedure, UINT_PTR id, DWORD_PTR data) noexcept {
    if (!::SetWindowSubclass(window, procedure, id, data)) return;
    window_ = window;
    procedure_ = procedure;
    id_ = id;
}

WindowSubclass::WindowSubclass(WindowSubclass&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)),
      procedure_(std::exchange(other.procedure_, nullptr)),
      id_(std::exchange(other.id_, 0)) {}

WindowSubclass& WindowSubclass::operator=(WindowSubclass&& other) noexcept {
    if (this != &other) {
        reset();
        window_ = std::exchange(other.window_, nullptr);
        procedure_ = std::exchange(other.procedure_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void WindowSubclass::reset() noexcept {
    // window_ is cleared before the call, so a repeated reset() does nothing; the procedure and id
    // together name the entry to remove.
    if (HWND window = std::exchange(window_, nullptr)) ::RemoveWindowSubclass(window, procedure_, id_);
}

}  // namespace corvalen
