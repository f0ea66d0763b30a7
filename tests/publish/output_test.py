"""The publish command's output folder, natively: one publish at a time into
it (the second waits, and says so), and the record entry it writes complete.
Run by ctest in build/native (tests/CMakeLists.txt)."""
import argparse
import contextlib
import io
import multiprocessing
import pathlib
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from publish.common import Refusal  # noqa: E402
from publish.output import holding  # noqa: E402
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
