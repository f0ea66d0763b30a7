#pragma once
#include <string_view>

namespace corvalen {
// Opens an address with the system's "open" action; if the system refuses,
// starts the program registered for ".htm" pages with the address as its argument.
void openAddress(std::string_view address) noexcept;
}
