#pragma once
// Apart from internet_handle.h: winhttp.h and wininet.h declare the same
// names and cannot meet in one file.
#include <windows.h>
#include <winhttp.h>

#include "toolkit/unique_handle.h"

namespace corvalen {
namespace handle_traits {
struct WinHttp {
    using Handle = HINTERNET;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { ::WinHttpCloseHandle(h); }
};
}  // namespace handle_traits
using WinHttpHandle = UniqueHandle<handle_traits::WinHttp>;
}  // namespace corvalen
