"""The publish command's output folder, natively: one publish at a time into
it (the second waits, and says so), and the record entry it writes complete.
Run by ctest in build/native (tests/CMakeLists.txt)."""
import argparse
import contextlib
import hashlib
import io
import multiprocessing
import os
import pathlib
import pwd
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from publish.common import Refusal  # noqa: E402
from publish.output import holding, write_output  # noqa: E402
from publish.record import ENTRY_FIELDS, parse_record, record_bytes, record_entry  # noqa: E402

PATIENCE = 60  # seconds: a bound on each wait, never a measure


def hold(out, held, release):
    with holding(out):
        held.set()
        release.wait(PATIENCE)


class OnePublishAtATime(unittest.TestCase):
    def test_a_second_publish_into_the_folder_waits_for_the_first(self):
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder) / "site"
            context = multiprocessing.get_context("fork")
            held, release = context.Event(), context.Event()
            first = context.Process(target=hold, args=(out, held, release))
            first.start()
            self.addCleanup(first.join, PATIENCE)
            self.addCleanup(release.set)
            self.assertTrue(held.wait(PATIENCE))

            said, entered = io.StringIO(), threading.Event()

            def second():
                with contextlib.redirect_stdout(said), holding(out):
                    entered.set()

            waiting = threading.Thread(target=second)
            waiting.start()
            for _ in range(PATIENCE * 20):
                if "waiting for another publish" in said.getvalue():
                    break
                entered.wait(0.05)
            self.assertIn("waiting for another publish into", said.getvalue())
            self.assertFalse(entered.is_set(), "the second publish went on while the first held the folder")
            release.set()
            waiting.join(PATIENCE)
            self.assertTrue(entered.is_set())
            # The lock is on the folder that holds the output: nothing is left beside it.
            self.assertEqual(list(pathlib.Path(folder).iterdir()), [])

    def test_an_output_folder_in_a_folder_that_does_not_exist(self):
        with tempfile.TemporaryDirectory() as folder, self.assertRaises(Refusal) as caught:
            with holding(pathlib.Path(folder) / "typo" / "site"):
                pass
        self.assertIn("does not exist", str(caught.exception))


NGINX = pathlib.Path(__file__).resolve().parents[1] / "servers/nginx.sh"


def other_user():
    """A user other than this one that a web server may run as, or None."""
    for name in ("www-data", "nobody"):
        try:
            if pwd.getpwnam(name).pw_uid != os.geteuid():
                return name
        except KeyError:
            continue
    return None


class TheSiteWritten(unittest.TestCase):
    """What a first publish writes, and the next one beside it: every file
    listed in SHA256SUMS, and a site a web server running as another user
    serves (it answers 403 for what that user cannot read)."""

    def publishes(self, out):
        write_output(out, {pathlib.PurePosixPath("downloads/corvalen-1.0.0.exe"): b"MZ 1.0.0",
                           pathlib.PurePosixPath("fuzhuyanzhen/corvalen2.html"): b"page 1.0.0",
                           pathlib.PurePosixPath("publish-record.json"): b"{}\n"},
                     sums=pathlib.PurePosixPath("SHA256SUMS"))
        first = {path: (out / path).read_bytes() for path in ("downloads/corvalen-1.0.0.exe",
                                                               "fuzhuyanzhen/corvalen2.html", "publish-record.json")}
        write_output(out, {pathlib.PurePosixPath("downloads/corvalen-1.0.1.exe"): b"MZ 1.0.1",
                           pathlib.PurePosixPath("fuzhuyanzhen/corvalen2.html"): b"page 1.0.1",
                           pathlib.PurePosixPath("publish-record.json"): b"{ }\n"},
                     sums=pathlib.PurePosixPath("SHA256SUMS"))
        return first

    def test_the_sums_list_every_file_the_site_serves_and_the_record(self):
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder) / "site"
            self.publishes(out)
            listed = {}
            for line in (out / "SHA256SUMS").read_text().splitlines():
                digest, path = line.split("  ", 1)
                listed[path] = digest
            served = {path.relative_to(out).as_posix() for path in out.rglob("*") if path.is_file()} - {"SHA256SUMS"}
            self.assertEqual(set(listed), served)
            self.assertIn("downloads/corvalen-1.0.0.exe", listed)  # the earlier version the site still serves
            self.assertIn("publish-record.json", listed)
            for path, digest in listed.items():
                self.assertEqual(hashlib.sha256((out / path).read_bytes()).hexdigest(), digest, path)
            check = subprocess.run(["sha256sum", "-c", "--quiet", "SHA256SUMS"], cwd=out, capture_output=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    @unittest.skipUnless(os.geteuid() == 0 and os.path.exists("/usr/sbin/nginx") and other_user(),
                         "needs root (to start workers as another user), nginx and such a user")
    def test_a_web_server_running_as_another_user_serves_every_file(self):
        previous = os.umask(0o022)  # the maker's usual umask
        self.addCleanup(os.umask, previous)
        folder = pathlib.Path(tempfile.mkdtemp(prefix="served-site-"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        # The folder the maker keeps the site in is theirs to open to the
        # server; what the publish writes inside it must need nothing more.
        os.chmod(folder, 0o755)
        out = folder / "site"
        self.publishes(out)
        server = folder / "nginx"
        started = subprocess.run(["bash", str(NGINX), "start", str(server), str(out), "0", other_user()],
                                 capture_output=True, timeout=60)
        self.addCleanup(subprocess.run, ["bash", str(NGINX), "stop", str(server)], capture_output=True, timeout=60)
        self.assertEqual(started.returncode, 0, started.stderr)
        port = (server / "port").read_text().strip()
        for path in ("downloads/corvalen-1.0.0.exe", "downloads/corvalen-1.0.1.exe", "fuzhuyanzhen/corvalen2.html",
                     "publish-record.json", "SHA256SUMS"):
            with self.subTest(path):
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/{path}", timeout=30) as answer:
                        self.assertEqual(answer.read(), (out / path).read_bytes())
                except urllib.error.HTTPError as error:
                    self.fail(f"{path}: {error.code} {error.reason}")


class Entry(unittest.TestCase):
    def test_an_entry_written_is_complete_when_read_back(self):
        args = argparse.Namespace(version="1.0.1", signer_name="Corvalen Software", signer_keys="a" * 64 + ";" + "b" * 64,
                                  update_page="http://www.corvalen.example/p.html",
                                  address="http://www.corvalen.example/corvalen-1.0.1.exe",
                                  program_name="corvalen.exe", forced=True, timestamp="http://ts.example",
                                  test_build=False)
        signers = [argparse.Namespace(signer_key=key, display_name="Corvalen Software", expires_text=lambda expiry=expiry: expiry)
                   for key, expiry in (("a" * 64, "2030-01-01T00:00:00Z"), ("b" * 64, "2032-01-01T00:00:00Z"))]
        entry = record_entry(args, signers, "c" * 64, "d" * 40, {"CORVALEN_SUPPORT_GROUP_NUMBER": "7"}, "1.0.0")
        [read] = parse_record(record_bytes([entry]).decode(), "record")
        for field in ENTRY_FIELDS:
            self.assertIn(field, read)
        self.assertEqual(read["signer_keys"], ["a" * 64, "b" * 64])
        self.assertEqual((read["program_sha256"], read["source_commit"], read["certificate_expires"]),
                         ("c" * 64, "d" * 40, "2030-01-01T00:00:00Z"))
        # Which certificates signed it, and the oldest version it serves.
        self.assertEqual([(signer["certificate_key"], signer["certificate_expires"]) for signer in read["signed_by"]],
                         [("a" * 64, "2030-01-01T00:00:00Z"), ("b" * 64, "2032-01-01T00:00:00Z")])
        self.assertEqual(read["oldest_served"], "1.0.0")


if __name__ == "__main__":
    unittest.main()
