#!/usr/bin/env python3
"""Checks that what the documentation points at exists.

    tools/check_doc_links.py [ROOT]

reads README.md and docs/*.md under ROOT (the checkout, by default this
script's) and fails, naming file and line, for

- a relative Markdown link or image, [text](target) or ![alt](target), whose
  target is no file or folder (taken from the document's own folder), or
  whose #anchor is no heading of the document it points into;
- a path named in backticks that does not exist. A span in backticks is taken
  as a path when its first word contains a "/" or ends in one of the
  source and document extensions below, and it is not a URL, an option, an
  absolute or home path, a pattern (*, ?, <, >, {, }, "...") nor a build
  output (build/...). A path with a "/" is read from the checkout's top (or
  from the document's folder); one ending in "/" must be a folder. A bare
  name (no "/") is a path only in a table row whose first cell names a folder
  (`app/` | ... `main.cpp` ...): it is read inside that folder. Elsewhere a
  bare file name may be a system header, a file the tools write or a file of
  a folder named nearby, so it is not checked. What .gitignore keeps out of
  the repository (the publish command's site/, say) is an output: not checked.

Code blocks between ``` fences are commands and output, not names: skipped.
"""
import pathlib
import re
import subprocess
import sys
import unicodedata

EXTENSIONS = {
    ".c", ".cpp", ".h", ".hpp", ".py", ".sh", ".cmake", ".md", ".txt", ".png", ".json",
    ".rc", ".manifest", ".conf", ".html", ".bat", ".ps1", ".yml", ".yaml",
}
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
PATTERN_CHARACTERS = set("*?<>{}\"'\\$|…=:(),;#")


def documents(root):
    docs = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    return [d for d in docs if d.is_file()]


def prose_lines(text):
    """(line number, line) outside fenced code blocks."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"`|\*\*|__", "", heading.strip()).lower()
    kept = []
    for ch in text:
        if ch in " -":
            kept.append("-" if ch == " " else ch)
        elif ch == "_" or unicodedata.category(ch)[0] in "LN":
            kept.append(ch)
    return "".join(kept)


def anchors(path):
    found, seen = set(), {}
    for _, line in prose_lines(path.read_text(encoding="utf-8")):
        m = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if m:
            base = slug(m.group(1))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    return found


def as_path(span):
    """The path a code span names, or None when it names none."""
    words = span.strip().split()
    if not words:
        return None
    word = words[0]
    if "://" in word or word.startswith(("-", "/", "~", ".")) or word == "..":
        return None
    if any(ch in PATTERN_CHARACTERS for ch in word) or "..." in word:
        return None
    if word.startswith("./"):
        word = word[2:]
    if word.startswith("build/") or word == "build":
        return None
    if "/" in word or pathlib.PurePosixPath(word).suffix in EXTENSIONS:
        return word
    return None


def table_row_folder(line):
    """The folder a table row's first cell names in backticks (`tests/`), or None."""
    m = re.match(r"\s*\|\s*`([^`]+/)`\s*\|", line)
    return m.group(1) if m else None


def ignored_paths(root, paths):
    """Those of the paths that .gitignore keeps out of the repository: outputs, not sources."""
    if not paths:
        return set()
    try:
        listed = subprocess.run(["git", "-C", str(root), "check-ignore", "--no-index", "--stdin"],
                                input="\n".join(sorted(paths)) + "\n", capture_output=True, text=True).stdout
    except OSError:
        return set()
    return set(listed.splitlines())


def check(root):
    root = root.resolve()
    problems = []
    spans = []  # (document, line number, path, folder of the table row)
    for doc in documents(root):
        shown = doc.relative_to(root)
        for number, line in prose_lines(doc.read_text(encoding="utf-8")):
            # Links first, then the code spans of what is left.
            for m in LINK.finditer(line):
                target = m.group(1)
                if re.match(r"[a-z][a-z0-9+.-]*:", target, re.I):
                    continue  # http:, https:, mailto:
                file_part, _, anchor = target.partition("#")
                linked = (doc.parent / file_part).resolve() if file_part else doc
                if not linked.exists():
                    problems.append(f"{shown}:{number}: link to {target}: no such file")
                elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
                    problems.append(f"{shown}:{number}: link to {target}: no heading #{anchor} in {linked.name}")
            row_folder = table_row_folder(line)
            for m in CODE_SPAN.finditer(LINK.sub("", line)):
                path = as_path(m.group(2))
                if path is not None:
                    spans.append((doc, number, path, row_folder))
    outputs = ignored_paths(root, {path for _, _, path, _ in spans})
    for doc, number, path, row_folder in spans:
        if path in outputs:
            continue
        folder = path.endswith("/")
        if "/" in path.rstrip("/"):
            candidates = [root / path, doc.parent / path]
        elif row_folder is not None:
            candidates = [root / path] if path == row_folder else [root / row_folder / path]
        elif folder:
            candidates = [root / path]
        else:
            continue
        if not any(c.is_dir() if folder else c.exists() for c in candidates):
            problems.append(f"{doc.relative_to(root)}:{number}: `{path}` does not exist")
    return problems


def main(argv):
    root = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"documentation names {len(problems)} path(s) that do not exist")
        return 1
    print(f"documentation paths exist: {', '.join(str(d.relative_to(root.resolve())) for d in documents(root.resolve()))}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
