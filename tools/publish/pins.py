"""The keys a program pins, read back from its file: the program keeps its
built-in UpdateSignerKeys behind a mark of its own (config/settings.cpp), so
what a signed program will accept is read from the program itself, not from
what its build was given.

  ./dev.sh publish pins PROGRAM     prints the keys, one a line
"""
import argparse
import pathlib
import re

from .common import readable, refuse

# config/settings.cpp's kPinnedKeysRecord: the mark, then the setting as built.
PINS_MARK = b"CorvalenPinnedSignerKeys="


def pinned_keys(data, what="the program"):
    """The keys the program's bytes pin, as its setting lists them (blanks
    and empty entries left out). A build with its debugging information
    holds the mark there too, with the same keys; marks that disagree, or
    none, are refused."""
    settings = set()
    for match in re.finditer(re.escape(PINS_MARK), data):
        end = data.find(b"\0", match.end())
        settings.add(data[match.end():end if end >= 0 else len(data)])
    if len(settings) != 1:
        refuse(f"{what} holds {'no record' if not settings else 'records that differ'} of its pinned keys: "
               f"not a build of this checkout's program")
    setting = settings.pop().decode("ascii", errors="replace")
    return [entry.strip() for entry in setting.split(";") if entry.strip()]


def print_pins(argv, parser_class=argparse.ArgumentParser):
    parser = parser_class(prog="./dev.sh publish pins", description="prints the keys a program pins (UpdateSignerKeys as built), one a line")
    parser.add_argument("program", type=pathlib.Path)
    args = parser.parse_args(argv)
    readable(args.program, "the program")
    keys = pinned_keys(args.program.read_bytes(), str(args.program))
    if not keys:
        refuse(f"{args.program} pins no key: it takes no update")
    print("\n".join(keys))
