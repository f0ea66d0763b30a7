#pragma once
#include <windows.h>

#include <string_view>

namespace corvalen {

// True only when the system trusts the file's code signature (WinVerifyTrust,
// generic verify action, revocation checked along the whole chain) and the
// certificate that signed it names `UpdateSignerName` as its subject. A file
// without a signature, with a broken, untrusted or revoked one, or signed by
// anyone else gives false.
// The file is read through `file` (open for reading); `path` is its name,
// which the check uses only to tell the kind of file.
bool verifyUpdateSignature(HANDLE file, std::string_view path);
// The same for a file opened here by its path.
bool verifyUpdateSignature(std::string_view path);

}  // namespace corvalen
