"""The update page's signature as the publish makes it, natively: each kind
of key in a file (a PFX with its password, a PEM certificate with its key,
an authority's certificate with its chain) signs the page's signed bytes with a detached CMS SignedData that
openssl verifies over exactly those bytes against the certificate, with no
signed attributes, carrying the certificate and its issuer; the password
reaches openssl on a pipe only; the page writes each signature in a line of
its own after the five values. Run by ctest in build/native
(tests/CMakeLists.txt)."""
import argparse
import base64
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from publish import signing  # noqa: E402
from publish.common import PASSWORD_VARIABLE  # noqa: E402
from publish.page import PAGE_KEYS, SIGNATURE_KEY, page_bytes, page_values  # noqa: E402

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures/publish"
SIGNED = ("Corvalen update page 1\n是否强制更新=是</p>\n是否提示更新=否</p>\n自动更新地址=http://h/c.exe</p>\n"
          "程序名字=corvalen.exe</p>\n程序版本=1.0.1</p>\n").encode("gbk")


def run(*command, data=None):
    return subprocess.run(command, check=True, capture_output=True, input=data).stdout


def verified(signature, content, trusted):
    """openssl's own verdict on a detached signature of `content`."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        (folder / "sig.der").write_bytes(signature)
        (folder / "content").write_bytes(content)
        return subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", str(folder / "sig.der"),
                               "-content", str(folder / "content"), "-CAfile", str(trusted), "-purpose", "any"],
                              capture_output=True, stdin=subprocess.DEVNULL).returncode == 0


class PageSigning(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="page-signing-test-")
        folder = pathlib.Path(cls.folder.name)
        cls.certificates = folder / "certificates"
        run("bash", str(FIXTURES / "make_certificates.sh"), str(cls.certificates), "Corvalen Software")
        cls.password = "pfx-" + os.urandom(6).hex()
        cls.pfx = folder / "signer.pfx"
        run("openssl", "pkcs12", "-export", "-in", str(cls.certificates / "signer.pem"), "-inkey",
            str(cls.certificates / "signer.key"), "-out", str(cls.pfx), "-passout", "pass:" + cls.password)
        # The issued certificate with its authority after it, as a maker's
        # certificate file from an authority holds its chain.
        cls.issued_chain = folder / "issued-chain.pem"
        cls.issued_chain.write_bytes((cls.certificates / "issued.pem").read_bytes() +
                                     (cls.certificates / "authority.pem").read_bytes())

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def signed_by(self, make, password=None):
        """The signature, and every child the signing started (command, environment)."""
        started = []
        real = signing.run_quietly

        def watched(command, **options):
            started.append((list(command), dict(options.get("env") or os.environ)))
            return real(command, **options)

        values = {PASSWORD_VARIABLE: password} if password else {}
        with mock.patch.dict(os.environ, values), mock.patch.object(signing, "run_quietly", watched), \
                tempfile.TemporaryDirectory() as stage:
            signature = make().sign_page(SIGNED, pathlib.Path(stage))
        return signature, started

    def test_each_kind_of_key_signs_exactly_the_bytes_with_its_certificate(self):
        c = self.certificates
        rows = [
            ("a PFX", lambda: signing.FileSigner(pfx=self.pfx), self.password, c / "signer.pem", c / "signer.cer"),
            ("a certificate with its key", lambda: signing.FileSigner(certificate=c / "signer.pem", key=c / "signer.key"),
             None, c / "signer.pem", c / "signer.cer"),
            ("an authority's certificate with its chain",
             lambda: signing.FileSigner(certificate=self.issued_chain, key=c / "issued.key"), None,
             c / "authority.pem", None),
        ]
        for what, make, password, trusted, certificate in rows:
            with self.subTest(what):
                signature, started = self.signed_by(make, password)
                self.assertTrue(verified(signature, SIGNED, trusted))
                self.assertFalse(verified(signature, SIGNED.replace(b"1.0.1", b"1.0.2"), trusted))
                printed = run("openssl", "cms", "-cmsout", "-print", "-inform", "DER", data=signature).decode()
                self.assertRegex(printed, r"signedAttrs:\s*<ABSENT>")
                self.assertIn("sha256", printed)
                if certificate:
                    self.assertIn(certificate.read_bytes(), signature)
                else:
                    # The issuer travels with it, for the copies to build the chain.
                    der = run("openssl", "x509", "-in", str(c / "authority.pem"), "-outform", "DER")
                    self.assertIn(der, signature)
                for command, env in started:
                    if password:
                        self.assertFalse(any(password in argument for argument in command), command)
                        self.assertNotIn(PASSWORD_VARIABLE, env if "cms" in command else {}, command)

    def test_the_page_writes_each_signature_after_the_values(self):
        values = page_values(argparse.Namespace(forced=True, address="http://h/c.exe", program_name="corvalen.exe",
                                                version="1.0.1"))
        signatures = [base64.b64encode(b"first").decode(), base64.b64encode(b"second").decode()]
        page = page_bytes(values, signatures).decode("gbk")
        last_value = max(page.index(f"<p>{key}=") for key in PAGE_KEYS)
        lines = [f"<p>{SIGNATURE_KEY}={signature}</p>" for signature in signatures]
        self.assertLess(last_value, page.index(lines[0]))
        self.assertLess(page.index(lines[0]), page.index(lines[1]))
        self.assertLess(page.index(lines[1]), page.index("////结束"))
        self.assertEqual(page_bytes(values), page_bytes(values, ()))


if __name__ == "__main__":
    unittest.main()
