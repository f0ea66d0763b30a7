"""A key on a token, natively, on a SoftHSM2 token made here
(tests/fixtures/publish/make_token.sh): the signer reads the certificate and
the key's public half from the token and signs a small program there; the PIN
stands on no command line and reaches only the token's login (p11tool, in its
own variable) and osslsigncode (on its standard input), none of the other
children (p11tool's other reads, openssl); a wrong PIN is given to the token
once and refused; a key on the token and one in a file sign one program, the
second signature nested beside the first. Run by ctest in build/native
(tests/CMakeLists.txt)."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from publish import signing  # noqa: E402
from publish.common import PASSWORD_VARIABLE, Refusal  # noqa: E402

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures/publish"
COMPILER = "x86_64-w64-mingw32-gcc"
NEEDED = ("softhsm2-util", "p11tool", "osslsigncode", "openssl", COMPILER)


def run(*command, cwd=None):
    subprocess.run(command, cwd=cwd, check=True, capture_output=True, stdin=subprocess.DEVNULL)


@unittest.skipUnless(all(shutil.which(tool) for tool in NEEDED), "needs " + ", ".join(NEEDED))
class KeyOnAToken(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="token-test-")
        folder = pathlib.Path(cls.folder.name)
        certificates, token = folder / "certificates", folder / "token"
        run("bash", str(FIXTURES / "make_certificates.sh"), str(certificates), "Corvalen Software")
        run("bash", str(FIXTURES / "make_token.sh"), str(token), str(certificates))
        cls.signer_der = (certificates / "signer.cer").read_bytes()
        cls.signer_pem = certificates / "signer.pem"
        cls.signer_keys = (certificates / "signer.keys").read_text().strip()
        cls.module = pathlib.Path((token / "module").read_text().strip())
        cls.pin = (token / "pin").read_text().strip()
        cls.conf = str(token / "softhsm2.conf")
        (folder / "small.c").write_text("int main(void) { return 0; }\n")
        run(COMPILER, "-O1", "-s", "small.c", "-o", "small.exe", cwd=folder)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def children(self, pin, work):
        """Runs `work` with `pin` as the PIN; every child it starts, as
        (command, environment, standard input)."""
        started = []
        real = signing.run_quietly

        def watched(command, *, input=None, capture_output=False, **options):
            started.append((list(command), dict(options.get("env") or os.environ), input or b""))
            return real(command, input=input, capture_output=capture_output, **options)

        with mock.patch.dict(os.environ, {PASSWORD_VARIABLE: pin, "SOFTHSM2_CONF": self.conf}), \
                mock.patch.object(signing, "run_quietly", watched):
            try:
                work()
            except Refusal as refusal:
                return started, str(refusal)
        return started, None

    def test_signs_on_the_token_and_the_pin_reaches_only_the_login_and_the_signer(self):
        folder = pathlib.Path(self.folder.name)
        signed = folder / "signed.exe"
        signed.unlink(missing_ok=True)

        def work():
            signer = signing.TokenSigner(self.module, "pkcs11:token=corvalen-test;object=signer")
            self.assertEqual((signer.der, signer.signer_key, signer.display_name),
                             (self.signer_der, self.signer_keys, "Corvalen Software"))
            signer.sign(folder / "small.exe", signed, None)

        started, refusal = self.children(self.pin, work)
        self.assertIsNone(refusal)
        # The signature carries the token's certificate and holds against it.
        self.assertIn(self.signer_der, signed.read_bytes())
        run("osslsigncode", "verify", "-CAfile", str(self.signer_pem), "-in", str(signed))

        given = []
        for command, env, given_input in started:
            self.assertFalse(any(self.pin in argument for argument in command), command)
            self.assertFalse(PASSWORD_VARIABLE in env, f"{PASSWORD_VARIABLE} in the environment of {command}")
            holders = sorted(name for name, value in env.items() if self.pin in value)
            if holders or self.pin.encode() in given_input:
                given.append((pathlib.Path(command[0]).name, "--login" in command or "sign" in command,
                              holders, self.pin.encode() in given_input))
        self.assertEqual(given, [("p11tool", True, [signing.P11TOOL_PIN_VARIABLE], False),
                                 ("osslsigncode", True, [], True)])

    def test_signs_the_page_on_the_token_with_the_pin_on_a_pipe_only(self):
        data = "Corvalen update page 1\n是否强制更新=是</p>\n".encode("gbk")
        signatures = []

        def work():
            signer = signing.TokenSigner(self.module, "pkcs11:token=corvalen-test;object=signer")
            with tempfile.TemporaryDirectory() as stage:
                signatures.append(signer.sign_page(data, pathlib.Path(stage)))

        started, refusal = self.children(self.pin, work)
        self.assertIsNone(refusal)
        folder = pathlib.Path(self.folder.name)
        (folder / "page.sig").write_bytes(signatures[0])
        (folder / "page.bytes").write_bytes(data)
        run("openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", str(folder / "page.sig"), "-content",
            str(folder / "page.bytes"), "-CAfile", str(self.signer_pem), "-purpose", "any")
        self.assertIn(self.signer_der, signatures[0])
        cms = [(command, env) for command, env, _ in started if command[:2] == ["openssl", "cms"]]
        self.assertEqual(len(cms), 1, started)
        command, env = cms[0]
        self.assertFalse(any(self.pin in argument for argument in command), command)
        self.assertFalse(any(self.pin in value for value in env.values()), command)
        self.assertIn("-passin", command)

    def test_a_key_on_the_token_and_one_in_a_file_sign_one_program_the_second_nested(self):
        folder = pathlib.Path(self.folder.name)
        certificates = folder / "certificates"
        signed = folder / "twice.exe"
        signed.unlink(missing_ok=True)

        def work():
            signers = [signing.TokenSigner(self.module, "pkcs11:token=corvalen-test;object=signer"),
                       signing.FileSigner(certificate=certificates / "stranger.pem", key=certificates / "stranger.key")]
            signing.sign_with_each(signers, folder / "small.exe", signed, None)

        started, refusal = self.children(self.pin, work)
        self.assertIsNone(refusal)
        stranger_der = subprocess.run(["openssl", "x509", "-in", str(certificates / "stranger.pem"), "-outform", "DER"],
                                      check=True, capture_output=True).stdout
        data = signed.read_bytes()
        self.assertIn(self.signer_der, data)
        self.assertIn(stranger_der, data)
        # Two signatures, each holding against its own certificate.
        both = folder / "both.pem"
        both.write_bytes(self.signer_pem.read_bytes() + (certificates / "stranger.pem").read_bytes())
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", str(both), "-in", str(signed)],
                                  capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Number of verified signatures: 2", verified.stdout)
        # The nesting signer is a file's: the PIN reaches it neither way.
        signs = [(command, given) for command, _, given in started if "sign" in command]
        self.assertEqual(["-nest" in command for command, _ in signs], [False, True])
        self.assertFalse(self.pin.encode() in signs[1][1] or any(self.pin in part for part in signs[1][0]))

    def test_a_wrong_pin_is_given_to_the_token_once_and_refused(self):
        started, refusal = self.children(self.pin[::-1] + "0", lambda: signing.TokenSigner(
            self.module, "pkcs11:token=corvalen-test;object=signer"))
        self.assertIn("wrong PIN", refusal or "")
        logins = [command for command, _, _ in started if "--login" in command]
        self.assertEqual(len(logins), 1, logins)


if __name__ == "__main__":
    unittest.main()
