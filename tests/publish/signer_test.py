"""The publish command's verdict on its signer before any build, natively: the
certificate held against the signer name, the pinned keys and its authority's
timestamp, and the note on an expiry that the next version could come too
late for (within 30 days, or sooner than the record's longest time between
two versions). Run by ctest in build/native (tests/CMakeLists.txt)."""
import argparse
import pathlib
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from publish.common import Refusal  # noqa: E402
from publish.publishing import check_signer, expiry_note, expiry_notes  # noqa: E402
from publish.pins import pinned_keys  # noqa: E402
from publish.record import longest_interval  # noqa: E402
from publish.signing import Signer  # noqa: E402

A, B = "a" * 64, "b" * 64
DAY = 86400
NAME = "Corvalen Software"


def signer(days_left=400, name=NAME, key=A, self_signed=False):
    made = Signer()
    made.display_name, made.signer_key, made.self_signed = name, key, self_signed
    made.expires = time.time() + days_left * DAY
    return made


def args(timestamp=None, no_timestamp=False, pins=A):
    return argparse.Namespace(signer_name=NAME, signer_keys=pins, timestamp=timestamp, no_timestamp=no_timestamp)


class Signers(unittest.TestCase):
    def test_each_certificate_against_the_build_and_time(self):
        # (what, the signer, the command's arguments, words of the refusal or None)
        rows = [
            ("from an authority, with a timestamp", signer(), args(timestamp="http://ts.example"), None),
            ("from an authority, without a timestamp", signer(), args(), "no --timestamp is given"),
            ("from an authority, without a timestamp on purpose", signer(), args(no_timestamp=True), None),
            ("self-signed, without a timestamp", signer(self_signed=True), args(), None),
            ("another name", signer(name="Someone Else"), args(timestamp="http://ts.example"),
             "another signer's name"),
            ("a key not pinned", signer(key=B), args(timestamp="http://ts.example"), "signer key not pinned"),
            ("one key of two pinned", signer(key=B), args(timestamp="http://ts.example", pins=A + ";" + B), None),
            ("expired", signer(days_left=-1), args(timestamp="http://ts.example"), "the certificate expired on"),
        ]
        for what, made, given, refused in rows:
            with self.subTest(what):
                if refused is None:
                    check_signer(given, made)
                    continue
                with self.assertRaises(Refusal) as caught:
                    check_signer(given, made)
                self.assertIn(refused, str(caught.exception))
                print(f"  refused   {what}: {caught.exception}")


def published(*days_ago):
    return [{"version": f"1.0.{number}", "published": time.strftime("%Y-%m-%dT%H:%M:%SZ",
                                                                      time.gmtime(time.time() - ago * DAY))}
            for number, ago in enumerate(days_ago)]


class Expiry(unittest.TestCase):
    def test_the_record_pace_between_versions(self):
        self.assertEqual(longest_interval([]), 0)
        self.assertEqual(longest_interval(published(10)), 0)
        self.assertAlmostEqual(longest_interval(published(300, 200, 190)) / DAY, 100, places=3)
        # An entry without its time (hand-written) is passed over.
        self.assertAlmostEqual(longest_interval(published(300) + [{"version": "1.0.1"}] + published(250)) / DAY,
                               50, places=3)

    def test_an_expiry_the_next_version_could_come_too_late_for(self):
        # (what, days left, the record's versions published that many days ago, words of the note or None)
        rows = [
            ("a year left, a version a month", 365, published(90, 60, 30), None),
            ("ten days left, a first version", 10, [], "in 10 days:"),
            ("ten days left, a version a month", 10, published(60, 30), "in 10 days:"),
            ("sixty days left, a version every hundred days", 60, published(300, 200, 100),
             "in 60 days, sooner than the longest time between two versions so far (100 days)"),
            ("sixty days left, a version every forty days", 60, published(80, 40), None),
        ]
        for what, days_left, record, note in rows:
            with self.subTest(what):
                said = expiry_note(signer(days_left), "http://ts.example", longest_interval(record))
                if note is None:
                    self.assertIsNone(said)
                    continue
                self.assertIn(note, said or "")
                self.assertNotIn("\n", said)
                print(f"  told      {what}: {said}")
        self.assertIn("without a timestamp every copy refuses what it signed",
                      expiry_note(signer(10), None) or "")

    def test_two_certificates_the_one_that_lasts_decides_the_renewal(self):
        old, new = signer(10, key=A), signer(700, key=B)
        # Signed with both: no renewal is due, but the old one's end is told.
        [said] = expiry_notes([old, new], "http://ts.example")
        self.assertIn(f"the certificate of key {A} expires", said)
        self.assertIn(f"from then on sign with the one of key {B} alone", said)
        self.assertEqual(expiry_notes([new, signer(600)], "http://ts.example"), [])
        [alone] = expiry_notes([old], "http://ts.example")
        self.assertIn("renew it", alone)


class PinsReadBack(unittest.TestCase):
    """The keys a program pins, from its bytes (config/settings.cpp's mark)."""

    def test_the_keys_behind_the_mark_and_nothing_else(self):
        a, b = "a" * 64, "b" * 64
        rows = [
            (b"MZ...CorvalenPinnedSignerKeys=" + f"{a};{b}".encode() + b"\0" + b"c" * 64, [a, b]),
            (b"CorvalenPinnedSignerKeys= " + f"{a} ;; {b}".encode() + b"\0", [a, b]),
            (b"CorvalenPinnedSignerKeys=\0", []),
            # The same mark in the debugging information of an unstripped build.
            (b"CorvalenPinnedSignerKeys=" + a.encode() + b"\0 debug CorvalenPinnedSignerKeys=" + a.encode() + b"\0",
             [a]),
        ]
        for data, keys in rows:
            with self.subTest(data[:40]):
                self.assertEqual(pinned_keys(data), keys)
        for data in (b"MZ no mark", b"CorvalenPinnedSignerKeys=a\0CorvalenPinnedSignerKeys=b\0"):
            with self.subTest(data), self.assertRaises(Refusal):
                pinned_keys(data)


if __name__ == "__main__":
    unittest.main()
