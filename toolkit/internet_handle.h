/*
 * Lets UniqueHandle own WinINet handles, with null as the empty value because WinINet's open calls
 * return null when they fail.
 */
#pragma once
#include <windows.h>
#include <wininet.h>

#include "toolkit/unique_handle.h"

namespace corvalen {
namespace handle_traits {
struct Internet {
    using Handle = HINTERNET;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { ::InternetCloseHandle(h); }
};
}  // namespace handle_traits
using InternetHandle = UniqueHandle<handle_traits::Internet>;
}  // namespace corvalen
