"""The publish command's rebuild check, natively: the form the unsigned program
is kept in survives signing and unsigning byte for byte; the parts in which
two programs differ are named; a record that cannot be rebuilt from is
refused; a token's key URI never carries the PIN. Run by ctest in build/native
(tests/CMakeLists.txt)."""
import json
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from publish.common import Refusal  # noqa: E402
from publish.pe import Layout, differing_parts, signing_form  # noqa: E402
from publish.record import RECORD_NAME  # noqa: E402
from publish.signing import token_uri, with_type  # noqa: E402
from publish.verify import recorded_version  # noqa: E402

COMPILER = "x86_64-w64-mingw32-gcc"


def run(*command, cwd):
    subprocess.run(command, cwd=cwd, check=True, capture_output=True, stdin=subprocess.DEVNULL)


@unittest.skipUnless(shutil.which(COMPILER) and shutil.which("osslsigncode"), "needs mingw-w64 and osslsigncode")
class SigningForm(unittest.TestCase):
    """A small Windows program, built here, signed with a throwaway key."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="verify-test-")
        folder = pathlib.Path(cls.folder.name)
        (folder / "small.c").write_text("int main(void) { return 0; }\n")
        run(COMPILER, "-O1", "-s", "small.c", "-o", "small.exe", cwd=folder)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=Throwaway",
            "-keyout", "key.pem", "-out", "cert.pem", cwd=folder)
        cls.program = (folder / "small.exe").read_bytes()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def signed_and_unsigned(self, data):
        folder = pathlib.Path(self.folder.name)
        (folder / "in.exe").write_bytes(data)
        for name in ("signed.exe", "unsigned.exe"):
            (folder / name).unlink(missing_ok=True)
        run("osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-h", "sha256",
            "-in", "in.exe", "-out", "signed.exe", cwd=folder)
        run("osslsigncode", "remove-signature", "-in", "signed.exe", "-out", "unsigned.exe", cwd=folder)
        return (folder / "signed.exe").read_bytes(), (folder / "unsigned.exe").read_bytes()

    def test_signing_and_unsigning_give_back_the_signing_form(self):
        kept = signing_form(self.program)
        self.assertEqual(len(kept) % 8, 0)
        signed, unsigned = self.signed_and_unsigned(kept)
        self.assertNotEqual(signed, kept)
        self.assertTrue(unsigned == kept, "unsigning did not give back the signing form")
        # What a publish keeps is in that form already: nothing changes again.
        self.assertEqual(signing_form(kept), kept)

    def test_a_signed_program_is_refused(self):
        signed, _ = self.signed_and_unsigned(signing_form(self.program))
        with self.assertRaisesRegex(Refusal, "signed already"):
            signing_form(signed)

    def test_the_parts_that_differ_are_named(self):
        kept = signing_form(self.program)
        layout = Layout(kept, "the program")
        text = next(section for section in layout.sections if section[0] == ".text")
        rdata = next(section for section in layout.sections if section[0] == ".rdata")

        def flipped(*offsets):
            data = bytearray(kept)
            for offset in offsets:
                data[offset] ^= 0x01
            return bytes(data)

        rows = [
            ("the same program", kept, []),
            ("a byte of code", flipped(text[1] + 16), [".text"]),
            ("a byte of code and one of constant data", flipped(text[1] + 16, rdata[1] + 8), [".text", ".rdata"]),
            ("the link time stamp", flipped(layout.file_header + 4), ["the link time stamp"]),
            ("the checksum", flipped(layout.checksum_at), ["the checksum"]),
            ("a header field besides them", flipped(layout.optional + 2), ["the headers"]),
            ("eight bytes more", kept + b"\0" * 8, [f"the length ({len(kept)} and {len(kept) + 8} bytes)"]),
        ]
        for what, theirs, parts in rows:
            with self.subTest(what):
                self.assertEqual(differing_parts(kept, theirs), parts)

    def test_what_is_no_program_is_refused(self):
        with self.assertRaisesRegex(Refusal, "not a Windows program"):
            signing_form(b"MZ" + b"\0" * 200)


def entry(**changes):
    fields = {"version": "1.0.1", "address": "http://dl.corvalen.example/corvalen.exe", "settings": {},
              "source_commit": "1" * 40, "unsigned_sha256": "2" * 64}
    fields.update(changes)
    return {name: value for name, value in fields.items() if value is not None}


class RecordedVersion(unittest.TestCase):
    """Which records verify rebuilds from, and the line it refuses the rest with."""

    def test_table(self):
        rows = [
            ("the last version", [entry(version="1.0.0"), entry()], None, "1.0.1"),
            ("a version named", [entry(version="1.0.0"), entry()], "1.0.0", "1.0.0"),
            ("a version not in it", [entry()], "2.0", "holds no version 2.0"),
            ("no commit", [entry(source_commit=None)], None, "holds no commit: there is nothing to rebuild"),
            ("no hash", [entry(unsigned_sha256=None)], None, "holds no SHA-256 of the unsigned program"),
            ("neither", [entry(source_commit=None, unsigned_sha256=None)], None,
             "holds no commit and no SHA-256"),
            ("built with changes not committed", [entry(source_commit="1" * 40 + " with uncommitted changes")], None,
             "changes not committed"),
        ]
        for what, versions, version, expected in rows:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                out = pathlib.Path(folder)
                (out / RECORD_NAME).write_text(json.dumps({"published": versions}))
                try:
                    verdict = recorded_version(out, version)["version"]
                except Refusal as refusal:
                    verdict = str(refusal)
                self.assertIn(expected, verdict)

    def test_a_folder_without_a_record_is_refused(self):
        with tempfile.TemporaryDirectory() as folder, self.assertRaisesRegex(Refusal, "does not exist"):
            recorded_version(pathlib.Path(folder), None)


class TokenKey(unittest.TestCase):
    def test_table(self):
        rows = [
            ("a key by its label", "pkcs11:token=Maker;object=Signing%20Key", "cert",
             "pkcs11:token=Maker;object=Signing%20Key;type=cert"),
            ("a key whose type is named", "pkcs11:token=Maker;id=%01;type=private", "cert",
             "pkcs11:token=Maker;id=%01;type=cert"),
            ("with the module named in its query", "pkcs11:token=Maker;id=%01?module-name=eTPkcs11", "private",
             "pkcs11:token=Maker;id=%01;type=private?module-name=eTPkcs11"),
            ("its PIN in the URI", "pkcs11:token=Maker;id=%01?pin-value=1234", "cert", "names a PIN"),
            ("the PIN's source in the URI", "pkcs11:token=Maker?pin-source=file:/pin", "cert", "names a PIN"),
            ("not a pkcs11: URI", "/home/maker/key.pem", "cert", "is not a pkcs11: URI"),
            ("a URI naming nothing", "pkcs11:", "cert", "is not a pkcs11: URI"),
        ]
        for what, uri, kind, expected in rows:
            with self.subTest(what):
                try:
                    token_uri(uri, "the key")
                    verdict = with_type(uri, kind)
                except Refusal as refusal:
                    verdict = str(refusal)
                self.assertIn(expected, verdict)


if __name__ == "__main__":
    unittest.main()
