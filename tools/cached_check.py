#!/usr/bin/env python3
"""The clang check's compiler launcher: clang-tidy, then clang, on one file,
remembered outside the work tree.

    cached_check.py --tidy CLANG_TIDY --header-filter REGEX --root DIR -- COMPILER ARGS...

A result is kept under ${XDG_CACHE_HOME:-~/.cache}/corvalen/check, keyed by
what decides it: the preprocessed source, the compile flags, .clang-tidy, the
header filter and the tools' versions, with the checkout's own path taken out
of all of them, so that a fresh clone, or a second work tree, that checks the
same sources finds them checked. Only a passing file is remembered: a finding
is looked at again every time until it is fixed. The object file is kept with
the result, so the build finds what it expects.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "corvalen", "check")


def split_args(argv):
    options = {}
    i = 0
    while argv[i] != "--":
        options[argv[i]] = argv[i + 1]
        i += 2
    return options, argv[i + 1:]


def output_and_source(command):
    output = source = None
    for i, arg in enumerate(command):
        if arg == "-o":
            output = command[i + 1]
        elif arg == "-c":
            source = command[i + 1]
    return output, source


def preprocess_command(command):
    """The compile command with its output and dependency-file flags taken out."""
    out, skip = [], 0
    for arg in command:
        if skip:
            skip -= 1
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = 1
            continue
        if arg in ("-MD", "-MMD", "-c"):
            continue
        out.append(arg)
    return out


def tool_version(tool):
    return subprocess.run([tool, "--version"], capture_output=True, check=True).stdout


def key_of(options, command, source, root):
    # Comments kept: a NOLINT taken out must be judged again.
    pre = subprocess.run(preprocess_command(command) + ["-E", "-C", source], capture_output=True)
    if pre.returncode != 0:
        return None  # the compile below says why
    digest = hashlib.sha256()
    rootb = root.encode()
    for part in (
        pre.stdout.replace(rootb, b"@ROOT@"),
        " ".join(preprocess_command(command)).replace(root, "@ROOT@").encode(),
        options["--header-filter"].replace(root, "@ROOT@").encode(),
        open(os.path.join(root, ".clang-tidy"), "rb").read(),
        tool_version(command[0]),
        tool_version(options["--tidy"]),
        # The launcher itself: a change to how files are judged judges them anew.
        open(__file__, "rb").read(),
    ):
        digest.update(hashlib.sha256(part).digest())
    return digest.hexdigest()


def main():
    options, command = split_args(sys.argv[1:])
    root = os.path.realpath(options["--root"])
    output, source = output_and_source(command)
    if not output or not source:
        return subprocess.run(command).returncode

    key = key_of(options, command, source, root)
    kept = os.path.join(cache_dir(), key[:2], key + ".o") if key else None
    if kept and os.path.exists(kept):
        shutil.copyfile(kept, output)
        return 0

    # As CMake's own clang-tidy step calls it: the whole compile after "--".
    tidy = subprocess.run([options["--tidy"], "--quiet", "--warnings-as-errors=*", "--extra-arg-before=--driver-mode=g++",
                           "--header-filter=" + options["--header-filter"], source, "--"] + command)
    if tidy.returncode != 0:
        return tidy.returncode
    compiled = subprocess.run(command)
    if compiled.returncode != 0:
        return compiled.returncode
    if kept:
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        # Written whole, then named: two checks of one file at once both
        # end with a complete copy.
        fd, partial = tempfile.mkstemp(dir=os.path.dirname(kept))
        os.close(fd)
        shutil.copyfile(output, partial)
        os.replace(partial, kept)
    return 0


if __name__ == "__main__":
    sys.exit(main())
