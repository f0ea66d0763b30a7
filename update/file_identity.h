#pragma once
// Which file a name leads to, as the file system tells files apart: its
// volume and its index there. A name can be given to another file at any
// moment; the identity of a file stays while the file does.
#include <cstdint>

namespace corvalen {

struct FileIdentity {
    std::uint32_t volume = 0;
    std::uint64_t index = 0;
    bool known = false;  // false: the file could not be asked, and is no file's identity

    // Two unknown identities are never the same file.
    friend bool operator==(const FileIdentity& a, const FileIdentity& b) noexcept {
        return a.known && b.known && a.volume == b.volume && a.index == b.index;
    }
};

}  // namespace corvalen
