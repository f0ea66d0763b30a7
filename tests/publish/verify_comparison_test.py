"""`publish verify`'s comparison, whatever the state of this checkout: a
published folder with its record (a small Windows program, signed with a
throwaway key) is verified against a rebuild that gives the same program, and
against rebuilds that differ from it. The rebuild itself (minutes of
compiling, shown by rebuild_test.py) is stood in for by one that hands back a
given program, from a work tree of the recorded commit that verify made as
it always does. Run by ctest in build/native (tests/CMakeLists.txt)."""
import contextlib
import hashlib
import io
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from publish import verify as verify_module  # noqa: E402
from publish.common import ROOT  # noqa: E402
from publish.pe import Layout, signing_form  # noqa: E402
from publish.record import RECORD_NAME  # noqa: E402

COMPILER = "x86_64-w64-mingw32-gcc"


def run(*command, cwd):
    return subprocess.run(command, cwd=cwd, check=True, capture_output=True, stdin=subprocess.DEVNULL)


@unittest.skipUnless(shutil.which(COMPILER) and shutil.which("osslsigncode") and shutil.which("git"),
                     "needs mingw-w64, osslsigncode and git")
class VerifyComparison(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="verify-comparison-")
        folder = pathlib.Path(cls.folder.name)
        (folder / "small.c").write_text('const char greeting[] = "published";\n'
                                        "int main(void) { return greeting[0] == 'p' ? 0 : 1; }\n")
        run(COMPILER, "-O1", "-s", "small.c", "-o", "small.exe", cwd=folder)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=Throwaway",
            "-keyout", "key.pem", "-out", "cert.pem", cwd=folder)
        cls.program = signing_form((folder / "small.exe").read_bytes())
        (folder / "unsigned.exe").write_bytes(cls.program)
        cls.site = folder / "site"
        cls.site.mkdir()
        run("osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-h", "sha256",
            "-in", "unsigned.exe", "-out", str(cls.site / "corvalen.exe"), cwd=folder)
        # The commit of this checkout, whether or not it has changes besides.
        cls.commit = run("git", "-C", str(ROOT), "rev-parse", "HEAD", cwd=folder).stdout.decode().strip()
        record = {"published": [{"version": "1.0.1", "address": "http://dl.corvalen.example/corvalen.exe",
                                 "settings": {}, "source_commit": cls.commit,
                                 "unsigned_sha256": hashlib.sha256(cls.program).hexdigest()}]}
        (cls.site / RECORD_NAME).write_text(json.dumps(record))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def flipped(self, section, at):
        """The program with one byte of `section` changed."""
        offset = next(s[1] for s in Layout(self.program, "the program").sections if s[0] == section) + at
        data = bytearray(self.program)
        data[offset] ^= 0x01
        return bytes(data)

    def verified_against(self, rebuilt_program):
        """verify's exit code and last line, its rebuild handing back `rebuilt_program`."""
        sources = []

        def rebuilt(entry, source, build_dir):
            head = run("git", "-C", str(source), "rev-parse", "HEAD", cwd=source).stdout.decode().strip()
            sources.append((entry["version"], head))
            return rebuilt_program

        said = io.StringIO()
        with mock.patch.object(verify_module, "rebuilt", rebuilt), contextlib.redirect_stdout(said):
            code = verify_module.verify([str(self.site)])
        self.assertEqual(sources, [("1.0.1", self.commit)], "the rebuild is of the recorded commit, once")
        return code, said.getvalue().strip().splitlines()[-1]

    def test_the_rebuild_is_held_against_the_published_program(self):
        rows = [
            ("the same program", self.program, 0, "same: corvalen.exe 1.0.1 is " + self.commit),
            ("a byte of constant data", self.flipped(".rdata", 0), 1, "differs: .rdata"),
            ("a byte of code", self.flipped(".text", 16), 1, "differs: .text"),
            ("eight bytes more", self.program + b"\0" * 8, 1, "differs: the length"),
        ]
        for what, rebuilt_program, code, line in rows:
            with self.subTest(what):
                verdict = self.verified_against(rebuilt_program)
                self.assertEqual(verdict[0], code, verdict[1])
                self.assertIn(line, verdict[1])


if __name__ == "__main__":
    unittest.main()
