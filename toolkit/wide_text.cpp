/*
 * Converts between GBK bytes and UTF-16, asking Windows for the size first and then filling a
 * string of exactly that size.
 */
#include "toolkit/wide_text.h"

#include <windows.h>

namespace corvalen {

std::wstring widen(std::string_view gbk) {
    // The API treats length zero as an error, so empty text returns early.
    if (gbk.empty()) return {};
    int n = ::MultiByteToWideChar(kGbkCodePage, 0, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(kGbkCodePage, 0, gbk.data(), static_cast<int>(gbk.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    // With no flags, a character that GBK lacks is replaced silently.
    int n = ::WideCharToMultiByte(kGbkCodePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                  nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(kGbkCodePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

}  // namespace corvalen
