#pragma once
// The Authenticode signatures a PE file carries in its certificate table,
// and the same file with another one of them in the table's place. The
// signed digest leaves the table, its directory entry and the checksum out,
// so that file verifies exactly when the signature would on the original:
// how a nested signature (a second certificate's, osslsigncode -nest) is
// handed to a system check that only ever verifies the one in the table.
// Read from the file's bytes alone, every offset checked against them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen {

struct CertificateTable {
    std::size_t offset = 0;  // in the file: the security directory's address
    std::size_t size = 0;
    // The PKCS#7 SignedData of each WIN_CERT_TYPE_PKCS_SIGNED_DATA entry.
    std::vector<std::string_view> signatures;
};

// Nothing when the bytes are no PE image, or carry no table that lies
// inside them, or one whose entries do not fit it.
std::optional<CertificateTable> readCertificateTable(std::string_view image);

// The image with `signature` (a PKCS#7 SignedData) as its table's one entry;
// nothing when the table is not the file's last part (bytes after it would
// move, and the digest would differ) or the result would not fit a PE's
// 32-bit sizes.
std::optional<std::string> withSignature(std::string_view image, const CertificateTable& table,
                                         std::string_view signature);

}  // namespace corvalen
