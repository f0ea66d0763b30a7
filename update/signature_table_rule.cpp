#include "update/signature_table_rule.h"

#include <cstdint>
#include <limits>

namespace corvalen {

namespace {

constexpr std::uint16_t kPe32 = 0x10B;
constexpr std::uint16_t kPe32Plus = 0x20B;
constexpr std::size_t kSecurityDirectory = 4;
constexpr std::size_t kEntryHeader = 8;  // dwLength, wRevision, wCertificateType
constexpr std::uint16_t kRevision2 = 0x0200;
constexpr std::uint16_t kPkcsSignedData = 0x0002;
// Enough for any signed file; a crafted table cannot make us walk longer.
constexpr std::size_t kMaxEntries = 64;

std::uint32_t byteAt(std::string_view b, std::size_t at) noexcept { return static_cast<unsigned char>(b[at]); }

std::optional<std::uint32_t> u16(std::string_view b, std::size_t at) noexcept {
    if (at > b.size() || b.size() - at < 2) return std::nullopt;
    return byteAt(b, at) | byteAt(b, at + 1) << 8;
}

std::optional<std::uint32_t> u32(std::string_view b, std::size_t at) noexcept {
    if (at > b.size() || b.size() - at < 4) return std::nullopt;
    return byteAt(b, at) | byteAt(b, at + 1) << 8 | byteAt(b, at + 2) << 16 | byteAt(b, at + 3) << 24;
}

void putU16(std::string& b, std::size_t at, std::uint32_t value) {
    b[at] = static_cast<char>(value & 0xFF);
    b[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}

void putU32(std::string& b, std::size_t at, std::uint32_t value) {
    putU16(b, at, value & 0xFFFF);
    putU16(b, at + 2, value >> 16);
}

// Where the security directory's entry (address, size) lies in the headers.
std::optional<std::size_t> securityEntryAt(std::string_view image) noexcept {
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return std::nullopt;
    const std::optional<std::uint32_t> pe = u32(image, 0x3C);
    if (!pe || !u32(image, *pe) || image.substr(*pe, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
    const std::size_t optional = std::size_t{*pe} + 24;
    const std::optional<std::uint32_t> magic = u16(image, optional);
    if (!magic || (*magic != kPe32 && *magic != kPe32Plus)) return std::nullopt;
    const std::size_t countAt = optional + (*magic == kPe32Plus ? 108 : 92);
    const std::optional<std::uint32_t> count = u32(image, countAt);
    if (!count || *count <= kSecurityDirectory) return std::nullopt;
    const std::size_t entry = countAt + 4 + kSecurityDirectory * 8;
    if (!u32(image, entry + 4)) return std::nullopt;
    return entry;
}

}  // namespace

std::optional<CertificateTable> readCertificateTable(std::string_view image) {
    const std::optional<std::size_t> entry = securityEntryAt(image);
    if (!entry) return std::nullopt;
    CertificateTable table{*u32(image, *entry), *u32(image, *entry + 4), {}};
    if (table.size == 0 || table.offset > image.size() || table.size > image.size() - table.offset)
        return std::nullopt;
    const std::string_view bytes = image.substr(table.offset, table.size);
    std::size_t at = 0;
    for (std::size_t n = 0; at + kEntryHeader <= bytes.size() && n < kMaxEntries; ++n) {
        const std::uint32_t length = *u32(bytes, at);
        if (length < kEntryHeader || length > bytes.size() - at) return std::nullopt;
        if (*u16(bytes, at + 4) == kRevision2 && *u16(bytes, at + 6) == kPkcsSignedData)
            table.signatures.push_back(bytes.substr(at + kEntryHeader, length - kEntryHeader));
        // Entries start on 8-byte boundaries.
        at += (std::size_t{length} + 7) / 8 * 8;
    }
    return table;
}

std::optional<std::string> withSignature(std::string_view image, const CertificateTable& table,
                                         std::string_view signature) {
    const std::optional<std::size_t> entry = securityEntryAt(image);
    if (!entry || table.offset + table.size != image.size() || table.offset > image.size()) return std::nullopt;
    const std::size_t length = kEntryHeader + signature.size();
    const std::size_t padded = (length + 7) / 8 * 8;
    if (padded > std::numeric_limits<std::uint32_t>::max() - table.offset) return std::nullopt;
    std::string result(image.substr(0, table.offset));
    result.resize(table.offset + kEntryHeader);
    putU32(result, table.offset, static_cast<std::uint32_t>(length));
    putU16(result, table.offset + 4, kRevision2);
    putU16(result, table.offset + 6, kPkcsSignedData);
    result.append(signature);
    result.resize(table.offset + padded, '\0');
    putU32(result, *entry + 4, static_cast<std::uint32_t>(padded));
    return result;
}

}  // namespace corvalen
