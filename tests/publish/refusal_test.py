"""The publish command's refusals that come before anything is built, run as
a maker types them (python3 tools/publish, a certificate made here): a PIN
anywhere in a token key's URI, an abbreviated option, and an output folder
that cannot be written (a read-only mount: the tests run as root, who writes
anywhere else). Each prints one line and builds nothing. Run by ctest in
build/native (tests/CMakeLists.txt)."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests/fixtures/publish"
PATIENCE = 60  # seconds: a bound on each run, never a measure


def publish(*args, env=None):
    return subprocess.run([sys.executable, str(ROOT / "tools/publish"), *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=PATIENCE, env=env, cwd=ROOT)


@unittest.skipUnless(shutil.which("openssl"), "needs openssl")
class BeforeTheBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="refusal-test-")
        cls.certificates = pathlib.Path(cls.folder.name) / "certificates"
        subprocess.run(["bash", str(FIXTURES / "make_certificates.sh"), str(cls.certificates), "Corvalen Software"],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=PATIENCE)
        cls.keys = (cls.certificates / "signer.keys").read_text().strip()
        # A file to stand for a token's module: the URI is judged before the
        # module is ever loaded.
        cls.module = cls.certificates / "module.so"
        cls.module.write_bytes(b"")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def arguments(self, out, key=None, signer_keys="--signer-keys"):
        key = key or ["--certificate", str(self.certificates / "signer.pem"),
                      "--key", str(self.certificates / "signer.key")]
        return ["1.0.1", *key, "--address", "http://127.0.0.1:8080/downloads/corvalen-1.0.1.exe",
                "--program-name", "corvalen.exe", "--ask", "--update-page",
                "http://127.0.0.1:8080/fuzhuyanzhen/corvalen2.html", "--signer-name", "Corvalen Software",
                signer_keys, self.keys, "--out", str(out), "--first-version", "--uncommitted",
                "--build-dir", str(pathlib.Path(self.folder.name) / "never-built")]

    def refused(self, run, words):
        lines = run.stderr.splitlines()
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertEqual(len(lines), 1, run.stderr)
        self.assertTrue(lines[0].startswith("publish refused: "), lines[0])
        self.assertIn(words, lines[0])
        # Nothing was built: no step line, no build tree.
        self.assertNotIn("[1/", run.stdout)
        self.assertFalse((pathlib.Path(self.folder.name) / "never-built").exists())
        print(f"  refused: {lines[0]}")

    def test_a_pin_in_the_token_key_is_refused_wherever_it_stands(self):
        out = pathlib.Path(self.folder.name) / "pin-site"
        env = dict(os.environ, CORVALEN_SIGNING_PASSWORD="1234")
        for uri in ("pkcs11:token=maker;object=key;pin-value=1234", "pkcs11:token=maker;object=key?pin-value=1234",
                    "pkcs11:token=maker;PIN-Value=1234;object=key", "pkcs11:token=maker;pin%2Dvalue=1234",
                    "pkcs11:token=maker;object=key?module-name=x&pin-source=file:/pin"):
            with self.subTest(uri):
                run = publish(*self.arguments(out, ["--token-module", str(self.module), "--token-key", uri]), env=env)
                self.refused(run, "--token-key names a PIN")
                self.assertNotIn("1234", run.stdout + run.stderr)
        self.assertFalse(out.exists())

    def test_an_abbreviated_option_is_refused(self):
        out = pathlib.Path(self.folder.name) / "abbreviated-site"
        self.refused(publish(*self.arguments(out, signer_keys="--signer-key")), "the following arguments are required: --signer-keys")
        self.assertFalse(out.exists())

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("mount"), "needs root, for a read-only mount")
    def test_an_output_folder_that_cannot_be_written_is_refused_before_the_build(self):
        holder = pathlib.Path(self.folder.name) / "read-only"
        holder.mkdir()
        mounted = subprocess.run(["mount", "--bind", str(holder), str(holder)], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"no bind mount here: {mounted.stderr.decode(errors='replace').strip()}")
        self.addCleanup(subprocess.run, ["umount", str(holder)], capture_output=True)
        subprocess.run(["mount", "-o", "remount,bind,ro", str(holder)], check=True, capture_output=True)
        self.refused(publish(*self.arguments(holder / "site")), "the output could not be written")
        self.assertEqual(list(holder.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
