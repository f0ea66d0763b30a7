#!/usr/bin/env python3
"""Fails when a source folder includes a header from a folder it does not link.

Each folder's CMakeLists.txt declares its layer with
    corvalen_folder(NAME LINKS folder... [SYSTEM ...] [DELAYED ...] [PER_PROGRAM ...])
A file in that folder may include "NAME/..." and "X/..." for every X in LINKS;
an include of any other folder of ours is an error. The links themselves must
form no circle.

Usage: tools/check_includes.py [source root]   (default: this script's parent)
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)

call = re.compile(r"corvalen_folder\(\s*(\w+)(.*?)\)", re.S)
keywords = {"LINKS", "SYSTEM", "DELAYED", "PER_PROGRAM"}
include = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)

links = {}
for cmake in sorted(root.glob("*/CMakeLists.txt")):
    match = call.search(re.sub(r"#.*", "", cmake.read_text(encoding="utf-8")))
    if not match:
        continue
    name, rest = match.group(1), match.group(2).split()
    if name != cmake.parent.name:
        sys.exit(f"{cmake.relative_to(root)}: declares folder {name}")
    linked, section = set(), None
    for word in rest:
        if word in keywords:
            section = word
        elif section == "LINKS":
            linked.add(word)
    links[name] = linked

errors = []
for name, linked in sorted(links.items()):
    for other in sorted(linked - links.keys()):
        errors.append(f"{name}/CMakeLists.txt: links {other}, which is no folder library")

# A circle of links would let two folders include each other.
state = {}
def visit(name, path):
    if state.get(name) == "done":
        return
    if state.get(name) == "open":
        errors.append("folders link in a circle: " + " -> ".join(path[path.index(name):] + [name]))
        return
    state[name] = "open"
    for other in sorted(links.get(name, ())):
        visit(other, path + [name])
    state[name] = "done"
for name in sorted(links):
    visit(name, [])

checked = 0
for name, linked in sorted(links.items()):
    for source in sorted((root / name).rglob("*")):
        if source.suffix not in (".h", ".cpp", ".rc", ".in"):
            continue
        checked += 1
        text = source.read_text(encoding="utf-8")
        for m in include.finditer(text):
            folder = m.group(1)
            if folder == name or folder in linked or folder not in links:
                continue
            file = source.relative_to(root).as_posix()
            header = m.group(0).split('"')[1]
            line = text.count("\n", 0, m.start()) + 1
            errors.append(f"{file}:{line}: includes {header}, but {name} does not link {folder} "
                          f"(links: {', '.join(sorted(linked)) or 'nothing'})")

if errors:
    print("\n".join(errors))
    sys.exit(1)
print(f"includes look down: {checked} files in {len(links)} folders")
