"""The same commit gives the same program, byte for byte, wherever it is built:
two fresh clones of this checkout's commit, built one after the other into
folders of other names and lengths, each compiled in full without the compiler
cache, give the same unsigned program, the one a publish signs and
`publish verify` rebuilds. The second clone lies on a tmpfs where the machine
has one (/dev/shm), which lists a folder's files newest first, while a disk's
file system lists them by a hash of their names: nothing of the build may
follow either order. Run by ctest in build/native (tests/CMakeLists.txt)."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from publish.common import ROOT  # noqa: E402
from publish.pe import differing_parts  # noqa: E402
from publish.verify import WorkTree, rebuilt  # noqa: E402

# A release build as a maker publishes it, with a setting of their own.
ENTRY = {"version": "1.0.1", "signer_name": "Corvalen Software", "signer_keys": ["a" * 64],
         "update_page": "http://www.corvalen.example/fuzhuyanzhen/corvalen2.html",
         "settings": {"CORVALEN_SUPPORT_GROUP_NUMBER": "10001"}}
TMPFS = pathlib.Path("/dev/shm")


def head():
    result = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--verify", "HEAD"], capture_output=True,
                            stdin=subprocess.DEVNULL)
    return result.stdout.decode().strip() if result.returncode == 0 else None


@unittest.skipUnless(shutil.which("x86_64-w64-mingw32-g++") and shutil.which("cmake") and head(),
                     "needs mingw-w64, cmake and a git checkout with a commit")
class TwoFreshClones(unittest.TestCase):
    def test_give_the_same_unsigned_program(self):
        # Every compile is made here and now: with the cache, the second
        # build would be given the first one's objects, folder and all.
        os.environ["CCACHE_DISABLE"] = "1"
        commit = head()
        second_parent = TMPFS if TMPFS.is_dir() and os.access(TMPFS, os.W_OK) else None
        programs = []
        with tempfile.TemporaryDirectory(prefix="rebuild-a-") as first, \
                tempfile.TemporaryDirectory(prefix="rebuild-second-of-two-", dir=second_parent) as second:
            for folder in (pathlib.Path(first) / "corvalen", pathlib.Path(second) / "elsewhere" / "corvalen"):
                with WorkTree(commit, folder) as source:
                    tree = source / "build" / "publish"
                    programs.append(rebuilt(dict(ENTRY), source, tree))
        mine, theirs = programs
        self.assertGreater(len(mine), 0)
        self.assertTrue(mine == theirs, f"the two builds of {commit} differ: {', '.join(differing_parts(mine, theirs))}")


if __name__ == "__main__":
    unittest.main()
