"""The build trees: one build at a time in a tree, compiles through the
compiler cache, and the tree of the published program and its checker."""
import contextlib
import difflib
import os
import pathlib
import re
import shutil
import subprocess
import time

from .common import ROOT, lock_waiting, refuse, run_quietly, without_password
from .pe import signing_form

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
        lock_waiting(lock, f"waiting for another publish to finish with {tree}")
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


def check_defined(defines, declared):
    """Refuses a -D that is not NAME=VALUE, a name that cmake/Settings.cmake
    does not declare (CMake would take a misspelt one without a word, and
    the build would go on with the default), and one of the command's own."""
    for setting in defines:
        name, equals, _ = setting.partition("=")
        if not equals or not name:
            refuse(f"-D {setting} is not NAME=VALUE")
        if name in OWN_SETTINGS:
            refuse(f"-D {name}: give it as the command's own argument")
        if name not in declared:
            near = difflib.get_close_matches(name, [other for other in declared if other not in OWN_SETTINGS], 1)
            refuse(f"-D {name} is no setting of cmake/Settings.cmake" + (f" (did you mean {near[0]}?)" if near else ""))


def source_commit(uncommitted, checkout=ROOT):
    """The commit the program is built from; a checkout with changes not
    committed is refused unless said on purpose, and then recorded so."""
    def git(*args):
        result = run_quietly(["git", "-C", str(checkout), *args], stdin=subprocess.DEVNULL, capture_output=True,
                             env=without_password())
        return result.stdout.decode(errors="replace") if result.returncode == 0 else None
    commit = (git("rev-parse", "--verify", "HEAD") or "").strip()
    if not commit:
        refuse(f"{checkout} is no git checkout with a commit: the record could not say what was built")
    changes = git("status", "--porcelain")
    if changes is None:
        refuse("git status failed in the checkout")
    if changes:
        if not uncommitted:
            first = changes.splitlines()[0][3:].strip()
            refuse(f"the checkout has changes not committed ({first}, ...): the record's commit would not be what "
                   f"was built (commit them, or --uncommitted on purpose)")
        return commit + " with uncommitted changes"
    return commit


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
            # The test build's addresses come from its environment when it
            # runs; its signer name and pinned keys are built in, as the
            # release build's are (its environment may still override them).
            self.settings.update(CORVALEN_TEST_SIGNER_NAME=args.signer_name,
                                 CORVALEN_UPDATE_SIGNER_KEYS=args.signer_keys)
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
        self.check_cache()

    def check_cache(self):
        """The tree's cache holds what this publish gave and the defaults for
        the rest, nothing of an earlier publish or of a hand's configure."""
        cached = {}
        for line in (self.dir / "CMakeCache.txt").read_text(encoding="utf-8", errors="replace").splitlines():
            name, colon, rest = line.partition(":")
            if colon and not line.startswith(("#", "//")) and "=" in rest:
                cached[name] = rest.partition("=")[2]
        for name, value in self.settings.items():
            if cached.get(name) != value:
                refuse(f"the build tree {self.dir} holds {name}={cached.get(name)!r}, not {value!r} as given")

    def file(self, target):
        return self.dir / "bin" / f"{target}.exe"

    def unsigned_program(self, out):
        """Writes the program as users download it, before it is signed:
        without its debugging symbols (they stay in the tree) and in the form
        signing keeps (pe.signing_form). strip writes the time into the
        header as it writes the file, and only Debian's reads the time to
        write from SOURCE_DATE_EPOCH: so that no time is in it whichever
        strip it is, signing_form clears the field as well."""
        env = dict(without_password(), SOURCE_DATE_EPOCH="0")
        if run_quietly(["x86_64-w64-mingw32-strip", "-o", str(out), str(self.file(self.program))],
                       stdin=subprocess.DEVNULL, env=env).returncode:
            refuse("strip failed")
        out.write_bytes(signing_form(out.read_bytes()))
        return out.read_bytes()
