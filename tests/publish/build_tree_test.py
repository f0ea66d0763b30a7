"""The publish command's build tree, natively, with real CMake on a small
project declaring a few of the settings: after each publish the tree's cache
holds what that publish gave and the defaults for the rest, whatever an
earlier publish or a hand's configure left in it; a tree whose configure does
not keep what was given is refused. Run by ctest in build/native
(tests/CMakeLists.txt)."""
import argparse
import pathlib
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from publish.build import Build  # noqa: E402
from publish.common import Refusal, run_quietly  # noqa: E402

SETTINGS = """set(CORVALEN_VERSION "0.1" CACHE STRING "")
set(CORVALEN_TEST_SIGNER_NAME "Corvalen Test Signer" CACHE STRING "")
set(CORVALEN_SUPPORT_GROUP_NUMBER "10000" CACHE STRING "")
set(CORVALEN_HOME_PAGE_ADDRESS "http://www.corvalen.example" CACHE STRING "")
"""
DEFAULTS = {"CORVALEN_SUPPORT_GROUP_NUMBER": "10000", "CORVALEN_HOME_PAGE_ADDRESS": "http://www.corvalen.example"}


def project(folder, after_settings=""):
    """A project with no compiler that declares the settings above and has
    the test build's two targets."""
    (folder / "cmake").mkdir(parents=True)
    (folder / "cmake/Settings.cmake").write_text(SETTINGS)
    (folder / "cmake/mingw-w64-x86_64.cmake").write_text("")
    (folder / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.20)\nproject(tree_test NONE)\ninclude(cmake/Settings.cmake)\n"
        + after_settings + "add_custom_target(corvalen_test)\nadd_custom_target(update_check_test)\n")
    return folder


def publish_args(tree, version, defines=()):
    return argparse.Namespace(build_dir=str(tree), test_build=True, version=version,
                              signer_name="Corvalen Test Signer", signer_keys="a" * 64, define=list(defines))


def cached(tree):
    values = {}
    for line in (tree / "CMakeCache.txt").read_text().splitlines():
        name, colon, rest = line.partition(":")
        if colon and not line.startswith(("#", "//")):
            values[name] = rest.partition("=")[2]
    return values


@unittest.skipUnless(shutil.which("cmake"), "needs cmake")
class TreeCache(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="build-tree-test-"))
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_each_publish_leaves_only_its_own_settings(self):
        source, tree = project(self.folder / "source"), self.folder / "tree"
        # (what, a hand's configure before it or None, the publish's -D, the cache after it)
        rows = [
            ("a first publish with a setting", None, ["CORVALEN_SUPPORT_GROUP_NUMBER=7"],
             {"CORVALEN_SUPPORT_GROUP_NUMBER": "7"}),
            ("the next without it: back to the default", None, [], {}),
            ("after a hand's configure of another setting", ["-DCORVALEN_HOME_PAGE_ADDRESS:STRING=http://hand"], [],
             {}),
            ("a setting given again", None, ["CORVALEN_HOME_PAGE_ADDRESS=http://x.example"],
             {"CORVALEN_HOME_PAGE_ADDRESS": "http://x.example"}),
        ]
        for number, (what, hand, defines, given) in enumerate(rows, 1):
            with self.subTest(what):
                if hand:
                    self.assertEqual(run_quietly(["cmake", "-S", str(source), "-B", str(tree), *hand],
                                                 capture_output=True).returncode, 0)
                Build(publish_args(tree, f"1.0.{number}", defines), source).run("corvalen_test")
                values = cached(tree)
                self.assertEqual(values["CORVALEN_VERSION"], f"1.0.{number}")
                for name, default in DEFAULTS.items():
                    self.assertEqual(values[name], given.get(name, default), name)

    def test_a_configure_that_does_not_keep_a_setting_is_refused(self):
        source = project(self.folder / "source",
                         'set(CORVALEN_SUPPORT_GROUP_NUMBER "1" CACHE STRING "" FORCE)\n')
        with self.assertRaises(Refusal) as caught:
            Build(publish_args(self.folder / "tree", "1.0.1", ["CORVALEN_SUPPORT_GROUP_NUMBER=7"]),
                  source).run("corvalen_test")
        self.assertIn("holds CORVALEN_SUPPORT_GROUP_NUMBER='1', not '7' as given", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
