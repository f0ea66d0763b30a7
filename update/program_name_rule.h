#pragma once
// Which program names from the update page may become a file in our folder.
// The name is joined to the folder as it stands, so anything that Windows
// would read as a path, a device or a pattern could make the download land
// (or the start look) somewhere else.
#include <string_view>

namespace corvalen {

// True for a plain file name in GBK: not empty; no "\", "/", ":", the other
// characters Windows refuses in file names (* ? " < > | and control bytes);
// not made of dots and spaces only ("." and ".." among them, which Windows
// trims into the folder itself or the one above); not a device name such as
// "NUL" or "COM1.exe"; and every two-byte character well formed, so that no
// byte hidden inside one can be read as a separator by another reader.
bool isPlainFileName(std::string_view name) noexcept;

// A plain file name that ends in ".exe" (any letter case). Only such a name
// may take the update: Windows loads a library by its plain name from the
// program's folder first, so a name like "winmm.dll" would be run at our
// next start, and ".scr", ".com" or ".bat" files start as programs as well.
bool isExecutableName(std::string_view name) noexcept;

}  // namespace corvalen
