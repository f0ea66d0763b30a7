#pragma once
// Reading texts as numbers, the way every field of the program is read:
// full-width digits and signs count as their one-byte forms, leading blanks
// are skipped, one sign is taken, and reading stops at the first character
// that cannot continue the number. No number gives 0.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvalen {

// Decimal digits only. Values beyond the 32-bit range saturate.
std::int32_t readInteger(std::string_view text);

// A decimal floating-point number ("12.5", "-3e2", ".5").
double readNumber(std::string_view text);

// readNumber truncated toward zero to 32 bits (window handles stored as text);
// values beyond the range saturate.
std::int32_t readNumberAsInt32(std::string_view text);

}  // namespace corvalen
