/*
 * Reads a program file's headers and version resource straight from its bytes, without loading it.
 * readPeImage checks the DOS and PE signatures and the header fields, and gives nothing if one of
 * them cannot be read. It then hands the resource directory to versionResource, which walks the
 * tree with entryOf and turns addresses into file offsets through Image. Header, section and
 * resource numbers are read through Bytes, whose empty optional on a read past the end is passed
 * up as a failure. A failure in the resource part only leaves the version and product empty.
 */
#include "update/pe_image_rule.h"

#include <cstddef>

namespace corvalen {

namespace {

constexpr std::uint16_t kPe32 = 0x10B;
constexpr std::uint16_t kPe32Plus = 0x20B;
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kDll = 0x2000;
constexpr std::uint16_t kSubsystemGui = 2;
constexpr std::uint16_t kSubsystemConsole = 3;
constexpr std::uint32_t kResourceDirectory = 2;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kSectionHeaderSize = 40;
// Enough for any real resource tree; a crafted one cannot make us walk longer.
constexpr std::uint32_t kMaxEntries = 4096;

// Little-endian reads that say so when they would leave the bytes.
class Bytes {
public:
    explicit Bytes(std::string_view bytes) noexcept : b_(bytes) {}
    std::size_t size() const noexcept { return b_.size(); }
    // The order matters: once `at` is known to be within the size, the subtraction cannot wrap,
    // and `at + length`, which could overflow, is never formed.
    bool has(std::size_t at, std::size_t length) const noexcept { return at <= b_.size() && length <= b_.size() - at; }
    std::optional<std::uint16_t> u16(std::size_t at) const noexcept {
        if (!has(at, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8);
    }
    std::optional<std::uint32_t> u32(std::size_t at) const noexcept {
        if (!has(at, 4)) return std::nullopt;
        return static_cast<std::uint32_t>(byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16) |
               static_cast<std::uint32_t>(byte(at + 3)) << 24;
    }

private:
    std::uint32_t byte(std::size_t at) const noexcept { return static_cast<unsigned char>(b_[at]); }
    std::string_view b_;
};

struct Section {
    std::uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

class Image {
public:
    Image(const Bytes& bytes, std::size_t sectionTable, std::uint16_t sections) noexcept
        : bytes_(bytes), table_(sectionTable), sections_(sections) {}

    // The file offset of `length` bytes at `rva`, all inside one section's raw data.
    std::optional<std::size_t> offsetOf(std::uint32_t rva, std::uint32_t length) const noexcept {
        // With a section at address 0x1000, raw size 0x200 and raw offset 0x400, rva 0x1010 with
        // length 0x20 lies 0x10 into it and gives offset 0x410. A length of 0x200 there would need
        // 0x210 bytes, so that section is passed over.
        for (std::uint16_t i = 0; i < sections_; ++i) {
            std::optional<Section> s = section(i);
            if (!s) return std::nullopt;
            if (rva < s->virtualAddress) continue;
            std::uint64_t into = rva - s->virtualAddress;
            if (into + length > s->rawSize) continue;
            std::uint64_t at = std::uint64_t{s->rawOffset} + into;
            // `at` is a 64-bit sum of two 32-bit values. Where std::size_t has 32 bits the cast
            // can cut it to a small offset that passes has(), so the uncut value is compared with
            // the size as well.
            if (!bytes_.has(static_cast<std::size_t>(at), length) || at > bytes_.size()) return std::nullopt;
            return static_cast<std::size_t>(at);
        }
        return std::nullopt;
    }

private:
    std::optional<Section> section(std::uint16_t i) const noexcept {
        std::size_t at = table_ + std::size_t{i} * kSectionHeaderSize;
        auto vsize = bytes_.u32(at + 8), va = bytes_.u32(at + 12), raw = bytes_.u32(at + 16), ptr = bytes_.u32(at + 20);
        if (!vsize || !va || !raw || !ptr) return std::nullopt;
        return Section{*va, *vsize, *raw, *ptr};
    }
    // Held by reference, so the Bytes object must outlive the Image.
    const Bytes& bytes_;
    std::size_t table_;
    std::uint16_t sections_;
};

// One resource directory entry's target, relative to the resource section:
// a subdirectory (`directory`) or a data entry.
struct Target {
    bool directory;
    std::uint32_t offset;
};

// In the directory at `dir` (relative to `base`): the entry with `id`, or
// the first entry when `id` is none.
std::optional<Target> entryOf(const Bytes& bytes, std::size_t base, std::uint32_t dir, std::optional<std::uint32_t> id) noexcept {
    auto named = bytes.u16(base + dir + 12), ids = bytes.u16(base + dir + 14);
    if (!named || !ids) return std::nullopt;
    // Named entries come before those with ids in one array, so both counts are added. The sum is
    // made in 32 bits, where two 16-bit counts cannot overflow.
    std::uint32_t count = std::uint32_t{*named} + *ids;
    if (count > kMaxEntries) return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t at = base + dir + 16 + std::size_t{i} * 8;
        auto name = bytes.u32(at), data = bytes.u32(at + 4);
        if (!name || !data) return std::nullopt;
        // A set high bit marks an entry with a text name, which can never match a numeric id.
        // Without an id the first entry of either kind is taken.
        if (id && (*name & kHighBit || *name != *id)) continue;
        // The high bit of the second field tells a subdirectory from a data entry and is no part
        // of the offset: 0x80000018 is a directory at 0x18. The offset is not checked here; the
        // caller compares it with the resource size.
        return Target{(*data & kHighBit) != 0, *data & ~kHighBit};
    }
    return std::nullopt;
}

std::optional<VersionInfo> versionResource(const Bytes& bytes, std::string_view file, const Image& image,
                                           std::uint32_t rva, std::uint32_t size) {
    // 16 bytes is the fixed head of a resource directory, which entryOf reads before the entries.
    if (rva == 0 || size < 16) return std::nullopt;
    std::optional<std::size_t> base = image.offsetOf(rva, size);
    if (!base) return std::nullopt;
    // Type, then name, then language: the first of each under RT_VERSION.
    std::optional<Target> type = entryOf(bytes, *base, 0, kRtVersion);
    // Each level must be of the expected kind, so the walk takes exactly three steps and a tree
    // that points back into itself cannot make it loop.
    if (!type || !type->directory || type->offset >= size) return std::nullopt;
    std::optional<Target> name = entryOf(bytes, *base, type->offset, std::nullopt);
    if (!name || !name->directory || name->offset >= size) return std::nullopt;
    std::optional<Target> language = entryOf(bytes, *base, name->offset, std::nullopt);
    if (!language || language->directory || language->offset >= size) return std::nullopt;
    // Unlike the offsets in the tree, a data entry holds an image address, so it goes through
    // offsetOf again and may lie in another section.
    auto dataRva = bytes.u32(*base + language->offset), dataSize = bytes.u32(*base + language->offset + 4);
    if (!dataRva || !dataSize) return std::nullopt;
    // The whole VS_VERSIONINFO, within one section's raw data.
    std::optional<std::size_t> data = image.offsetOf(*dataRva, *dataSize);
    if (!data) return std::nullopt;
    return readVersionInfo(file.substr(*data, *dataSize));
}

}  // namespace

std::optional<PeImage> readPeImage(std::string_view file) {
    Bytes bytes(file);
    if (!bytes.has(0, 0x40) || file[0] != 'M' || file[1] != 'Z') return std::nullopt;
    auto pe = bytes.u32(0x3C);
    // 24 bytes are the 4-byte signature and the 20-byte file header. has() must come before
    // substr, which throws when its start lies past the end. The explicit length 4 keeps the two
    // zero bytes in the comparison.
    if (!pe || !bytes.has(*pe, 24) || file.substr(*pe, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
    auto machine = bytes.u16(*pe + 4), sections = bytes.u16(*pe + 6), optionalSize = bytes.u16(*pe + 20),
         characteristics = bytes.u16(*pe + 22);
    if (!machine || !sections || !optionalSize || !characteristics) return std::nullopt;
    const std::size_t optional = *pe + 24;
    auto magic = bytes.u16(optional);
    if (!magic || (*magic != kPe32 && *magic != kPe32Plus)) return std::nullopt;
    const bool plus = *magic == kPe32Plus;
    auto subsystem = bytes.u16(optional + 68);
    // The wider fields of PE32+ push the directory count and table 16 bytes further on; the
    // subsystem stays at 68 in both formats.
    auto directories = bytes.u32(optional + (plus ? 108 : 92));
    if (!subsystem || !directories || !bytes.has(optional, *optionalSize)) return std::nullopt;

    PeImage image;
    image.machine = *machine;
    image.library = (*characteristics & kDll) != 0;
    image.runnable = (*characteristics & kExecutableImage) != 0 &&
                     (*subsystem == kSubsystemGui || *subsystem == kSubsystemConsole);
    const std::size_t directoryTable = optional + (plus ? 112 : 96);
    // Each directory entry is 8 bytes; counted in std::size_t like the offsets.
    constexpr std::size_t kEntry = 8;
    // Both the declared count and the optional header's size must reach the third entry. For PE32+
    // that means a size of at least 112 + 8 * 3 = 136, for PE32 96 + 24 = 120.
    if (*directories > kResourceDirectory && directoryTable + kEntry * (kResourceDirectory + 1) <= optional + *optionalSize) {
        auto rva = bytes.u32(directoryTable + kEntry * kResourceDirectory), size = bytes.u32(directoryTable + kEntry * kResourceDirectory + 4);
        if (rva && size) {
            // The section table begins where the optional header ends by its declared size, not at
            // a fixed offset.
            if (std::optional<VersionInfo> info =
                    versionResource(bytes, file, Image(bytes, optional + *optionalSize, *sections), *rva, *size)) {
                image.fileVersion = info->fileVersion;
                image.product = std::move(info->product);
            }
        }
    }
    return image;
}

}  // namespace corvalen
