"""The program file as Windows reads it (PE): the form it is signed in, and
which of its parts differ from another build's."""
import struct

from .common import refuse

# osslsigncode pads a file to eight bytes before it appends the signature, and
# sets the header's checksum; taking the signature off keeps both. A program
# already in that form is what signing and unsigning give back, byte for byte.
SIGNATURE_ALIGNMENT = 8
DATA_DIRECTORY_NAMES = ("export table", "import table", "resource table", "exception table",
                        "certificate table", "base relocation table", "debug directory", "architecture",
                        "global pointer", "TLS table", "load configuration", "bound import table",
                        "import address table", "delay import table", "CLR header", "reserved")


class Layout:
    """Where the headers, the data directories and the sections lie."""

    def __init__(self, data, what):
        try:
            if data[:2] != b"MZ":
                raise ValueError
            self.pe = struct.unpack_from("<I", data, 0x3C)[0]
            if data[self.pe:self.pe + 4] != b"PE\0\0":
                raise ValueError
            self.file_header = self.pe + 4
            sections, optional_size = struct.unpack_from("<H12xH", data, self.file_header + 2)
            self.optional = self.file_header + 20
            magic = struct.unpack_from("<H", data, self.optional)[0]
            if magic not in (0x10B, 0x20B):
                raise ValueError
            self.checksum_at = self.optional + 64
            directories_at = self.optional + (112 if magic == 0x20B else 96)
            count = struct.unpack_from("<I", data, directories_at - 4)[0]
            self.directories = [struct.unpack_from("<II", data, directories_at + 8 * i) for i in range(min(count, 16))]
            self.certificate_at = directories_at + 8 * 4
            table = self.optional + optional_size
            self.sections = []
            for i in range(sections):
                name, _, _, size, offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
                self.sections.append((name.rstrip(b"\0").decode("ascii", errors="replace"), offset, size))
            self.headers_end = table + 40 * sections
        except (ValueError, struct.error):
            refuse(f"{what} is not a Windows program")


def checksum(data, at):
    """The PE header's checksum of `data`, its own field at `at` left out."""
    padded = data + b"\0" * (len(data) % 2)
    total = sum(word for (word,) in struct.iter_unpack("<H", padded))
    total -= sum(struct.unpack_from("<HH", padded, at))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def signing_form(data, what="the program"):
    """The unsigned program as signing and unsigning leave it: padded to
    eight bytes, its checksum set; and with no time in its header, where the
    linker and strip write the time they ran unless told not to. Refuses a
    program that is signed already."""
    layout = Layout(data, what)
    if layout.directories[4] != (0, 0):
        refuse(f"{what} is signed already")
    data = bytearray(data + b"\0" * (-len(data) % SIGNATURE_ALIGNMENT))
    struct.pack_into("<I", data, layout.file_header + 4, 0)
    struct.pack_into("<I", data, layout.checksum_at, checksum(bytes(data), layout.checksum_at))
    return bytes(data)


def differing_parts(mine, theirs):
    """The parts in which two programs differ, by name: header fields, data
    directories, sections, or what lies outside of them; [] when the same."""
    if mine == theirs:
        return []
    a, b = Layout(mine, "the rebuilt program"), Layout(theirs, "the published program")
    parts = []
    if len(mine) != len(theirs):
        parts.append(f"the length ({len(mine)} and {len(theirs)} bytes)")
    fields = (("the link time stamp", a.file_header + 4, b.file_header + 4, 4),
              ("the checksum", a.checksum_at, b.checksum_at, 4))
    for name, at_a, at_b, size in fields:
        if mine[at_a:at_a + size] != theirs[at_b:at_b + size]:
            parts.append(name)
    for name, here, there in zip(DATA_DIRECTORY_NAMES, a.directories, b.directories):
        if here != there:
            parts.append(f"the {name}'s place")
    names_a = [name for name, _, _ in a.sections]
    names_b = [name for name, _, _ in b.sections]
    if names_a != names_b:
        parts.append(f"the sections ({' '.join(names_a)} and {' '.join(names_b)})")
    covered = []
    for (name, offset_a, size_a), (_, offset_b, size_b) in zip(a.sections, b.sections):
        covered.append((offset_a, offset_a + size_a))
        if mine[offset_a:offset_a + size_a] != theirs[offset_b:offset_b + size_b]:
            parts.append(name)
    header_fields = {a.file_header + 4 + i for i in range(4)} | {a.checksum_at + i for i in range(4)}
    if any(mine[i] != theirs[i] for i in range(min(a.headers_end, b.headers_end, len(mine), len(theirs)))
           if i not in header_fields) and not parts:
        parts.append("the headers")
    if not parts:
        parts.append("bytes outside every section")
    return parts
