#pragma once
// Our texts are GBK bytes; what the user sees goes through the wide API,
// converted from code page 936 explicitly so it reads right on any system code page.
#include <string>
#include <string_view>

namespace corvalen {
constexpr unsigned kGbkCodePage = 936;
std::wstring widen(std::string_view gbk);
std::string narrow(std::wstring_view wide);
}  // namespace corvalen
