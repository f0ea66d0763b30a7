"""The build trees: one build at a time in a tree, compiles through the
compiler cache, and the tree of the published program and its checker."""
import contextlib
import fcntl
import os
import pathlib
import re
import shutil
import subprocess
import time

from .common import ROOT, refuse, run_quietly, without_password

# Settings that the command's own arguments give, so that the build, its check
# and the page never disagree.
OWN_SETTINGS = {"CORVALEN_VERSION", "CORVALEN_UPDATE_PAGE_ADDRESS", "CORVALEN_UPDATE_SIGNER_NAME",
                "CORVALEN_UPDATE_SIGNER_KEYS", "CORVALEN_TEST_SIGNER_NAME"}


@contextlib.contextmanager
def building(tree):
    """One build at a time in a tree: a second publish from the same checkout
    waits here, and says so, instead of compiling beside the first and
    relinking a program while the first one runs it."""
    tree.mkdir(parents=True, exist_ok=True)
    with open(tree / ".publish-lock", "wb") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print(f"waiting for another publish to finish with {tree}", flush=True)
            fcntl.flock(lock, fcntl.LOCK_EX)
        yield


# Every compile of a publish tree goes through ccache, keyed as ./dev.sh keys
# the suite's (see there), so each finds what the other compiled.
COMPILER_CACHE = dict(CCACHE_NOHASHDIR="true", CCACHE_DEPEND="true", CCACHE_SLOPPINESS="locale",
                      CCACHE_BASEDIR=str(ROOT))


def new_tree_generator(tree):
    """Ninja for a new tree when it is there, as ./dev.sh makes the suite's
    trees: the same compile lines, so the compiler cache serves one from the
    other."""
    return ["-G", "Ninja"] if shutil.which("ninja") and not (tree / "CMakeCache.txt").is_file() else []


# The settings that cmake/Settings.cmake declares: one that a publish does not
# give goes back to its default, so nothing of an earlier publish stays in the
# tree's cache unseen.
def declared_settings(source=ROOT):
    text = (source / "cmake/Settings.cmake").read_text(encoding="utf-8")
    return re.findall(r"^set\((CORVALEN_[A-Z0-9_]+)\s.*\bCACHE\b", text, re.M)


def defined_settings(args):
    return dict(setting.split("=", 1) for setting in args.define)


class Build:
    """The build tree of the published program and of its checker, from this
    checkout or from another one (`source`: a recorded commit's, to rebuild)."""

    def __init__(self, args, source=ROOT):
        self.source = source
        self.dir = pathlib.Path(args.build_dir).resolve()
        self.program = "corvalen_test" if args.test_build else "corvalen"
        self.checker = "update_check_test" if args.test_build else "update_check"
        self.log = self.dir / "publish-build.log"
        self.settings = {"CORVALEN_VERSION": args.version}
        if args.test_build:
            # The test build's addresses and pinned keys come from its
            # environment when it runs; only its signer name is built in.
            self.settings["CORVALEN_TEST_SIGNER_NAME"] = args.signer_name
        else:
            self.settings.update(CORVALEN_UPDATE_PAGE_ADDRESS=args.update_page,
                                 CORVALEN_UPDATE_SIGNER_NAME=args.signer_name,
                                 CORVALEN_UPDATE_SIGNER_KEYS=args.signer_keys)
        self.settings.update(defined_settings(args))

    def run(self, *targets):
        self.dir.mkdir(parents=True, exist_ok=True)
        env = without_password()
        configure = ["cmake", "-S", str(self.source), "-B", str(self.dir), *new_tree_generator(self.dir),
                     f"-DCMAKE_TOOLCHAIN_FILE={self.source / 'cmake/mingw-w64-x86_64.cmake'}",
                     "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBUILD_TESTING=OFF"]
        if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in env:
            env.update(CMAKE_CXX_COMPILER_LAUNCHER="ccache", CMAKE_C_COMPILER_LAUNCHER="ccache", **COMPILER_CACHE)
            env["CCACHE_BASEDIR"] = str(self.source)
        configure += [f"-U{name}" for name in declared_settings(self.source) if name not in self.settings]
        configure += [f"-D{name}:STRING={value}" for name, value in self.settings.items()]
        with open(self.log, "ab") as log:
            log.write(f"\n==== {time.ctime()}: {' '.join(targets)}\n".encode())
            log.flush()
            for command in (configure, ["cmake", "--build", str(self.dir), "-j", str(os.cpu_count() or 2),
                                        "--target", *targets]):
                if run_quietly(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                               env=env).returncode != 0:
                    refuse(f"the build failed (see {self.log})")

    def file(self, target):
        return self.dir / "bin" / f"{target}.exe"
