"""The publish command's record rules, natively: a history of versions held
against a new publish, each row with its verdict and the one line it prints;
the record required, complete and the folder's own; the -D names; the
source commit. Run by ctest in build/native (tests/CMakeLists.txt)."""
import hashlib
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from publish.build import check_defined, declared_settings, source_commit  # noqa: E402
from publish.common import Refusal  # noqa: E402
from publish.page import url_file_path  # noqa: E402
from publish.record import (ENTRY_FIELDS, RECORD_NAME, judge, oldest_served_of, parse_record, read_record,  # noqa: E402
                            record_bytes)

A, B, C = "a" * 64, "b" * 64, "c" * 64
PAGE = "http://www.corvalen.example/fuzhuyanzhen/corvalen2.html"
NAME = "Corvalen Software"


def version(number, pins, name=NAME, page=PAGE, program="corvalen.exe", settings=None):
    return {"version": number, "signer_name": name, "signer_keys": pins, "certificate_key": pins[0],
            "update_page": page, "address": f"http://dl.corvalen.example/corvalen-{number}.exe",
            "program_name": program, "program_sha256": "0" * 64, "settings": settings or {},
            "source_commit": "1" * 40, "certificate_expires": "2030-01-01T00:00:00Z"}


def new(number, signed_with, pins=None, name=NAME, page=PAGE, program="corvalen.exe", address=None, settings=None):
    """`signed_with`: the key of the one certificate that signs it, or a list
    of the keys of the two that do (a renewal's old and new)."""
    keys = signed_with if isinstance(signed_with, list) else [signed_with]
    return {"signer_name": name, "certificate_keys": keys, "signer_keys": pins or keys,
            "update_page": page, "address": address or f"http://dl.corvalen.example/corvalen-{number}.exe",
            "program_name": program, "settings": settings or {}}


# (what, history, the new publish, its options, None when accepted or words
#  the refusal must hold, words the printed note must hold)
ROWS = [
    ("the first version", [], new("1.0.0", A), {}, None, None),
    ("the next version, same key", [version("1.0.0", [A])], new("1.0.1", A), {}, None, None),
    ("1.0.0 pins A; 1.0.1 pins A;B signed with A (keys changed on purpose)", [version("1.0.0", [A])],
     new("1.0.1", A, [A, B]), {"change_keys": True}, None, None),
    ("the same, not said on purpose", [version("1.0.0", [A])], new("1.0.1", A, [A, B]), {},
     "--signer-keys differs from the keys the copies of 1.0.0 pin", None),
    ("1.0.0 pins A; 1.0.1 pins A;B signed with A; 1.0.2 signed with B",
     [version("1.0.0", [A]), version("1.0.1", [A, B])], new("1.0.2", B, [A, B]), {},
     "the copies of 1.0.0 do not pin the certificate's key " + B, None),
    # The refusal names the road that strands no copy before the one that does.
    ("... the refusal names signing with both first, leaving copies behind last",
     [version("1.0.0", [A]), version("1.0.1", [A, B])], new("1.0.2", B, [A, B]), {},
     "to strand no copy, sign each version with both the old and the new certificate", None),
    ("1.0.0 pins A; 1.0.1 signed with A and B pins both", [version("1.0.0", [A])], new("1.0.1", [A, B], [A, B]),
     {"change_keys": True}, None, None),
    ("1.0.0 pins A, 1.0.1 signed with A and B pins both; 1.0.2 signed with both again",
     [version("1.0.0", [A]), version("1.0.1", [A, B])], new("1.0.2", [A, B], [A, B]), {}, None, None),
    ("... signed with B and C, which 1.0.0 does not pin",
     [version("1.0.0", [A]), version("1.0.1", [A, B])], new("1.0.2", [B, C], [A, B, C]), {"change_keys": True},
     "the copies of 1.0.0 do not pin the key of either certificate it is signed with (" + B + ", " + C + ")", None),
    ("a key change not said on purpose names the road too", [version("1.0.0", [A])], new("1.0.1", [A, B], [A, B]), {},
     "a new key strands no copy on this road: sign each version with both", None),
    ("... and 1.0.2 pins B only", [version("1.0.0", [A]), version("1.0.1", [A, B])], new("1.0.2", B, [B]),
     {"change_keys": True}, "the copies of 1.0.0 do not pin", None),
    ("... with 1.0.1 the oldest served, asking", [version("1.0.0", [A]), version("1.0.1", [A, B])],
     new("1.0.2", B, [A, B]), {"oldest_served": "1.0.1"}, None, "the copies of 1.0.0 will never update"),
    ("... with 1.0.1 the oldest served, forced", [version("1.0.0", [A]), version("1.0.1", [A, B])],
     new("1.0.2", B, [A, B]), {"oldest_served": "1.0.1", "forced": True},
     "--forced with versions left behind: the copies of 1.0.0 would refuse", None),
    ("two versions left behind, forced", [version("1.0.0", [A]), version("1.0.1", [A]), version("1.0.2", [A, B])],
     new("1.0.3", B, [A, B]), {"oldest_served": "1.0.2", "forced": True}, "the copies of 1.0.0 and 1.0.1", None),
    ("an oldest served that every copy would take anyway, forced", [version("1.0.0", [A, B]), version("1.0.1", [A, B])],
     new("1.0.2", B, [A, B]), {"oldest_served": "1.0.1", "forced": True}, None, None),
    ("an oldest served that was never published", [version("1.0.0", [A])], new("1.0.1", A),
     {"oldest_served": "0.9"}, "--oldest-served 0.9 is no version in the record", None),
    ("the oldest served cannot leave the last version behind", [version("1.0.0", [A]), version("1.0.1", [A])],
     new("1.0.2", A, name="Other"), {"oldest_served": "1.0.1"}, "the copies of 1.0.1 accept only the signer name", None),
    ("another signer name than the record's", [version("1.0.0", [A])], new("1.0.1", A, name="Corvalen Ltd"), {},
     "accept only the signer name 'Corvalen Software'", None),
    ("another signer name than an older version's", [version("1.0.0", [A], name="Old Name"), version("1.0.1", [A])],
     new("1.0.2", A), {}, "the copies of 1.0.0 accept only the signer name 'Old Name'", None),
    ("another page address than the record's", [version("1.0.0", [A])],
     new("1.0.1", A, page="http://www.corvalen.example/update.html"), {},
     "read their update page at " + PAGE, None),
    ("another page address than an older version's", [version("1.0.0", [A], page="http://old.example/p.html"),
                                                      version("1.0.1", [A])], new("1.0.2", A), {},
     "the copies of 1.0.0 read their update page at http://old.example/p.html", None),
    ("another program name", [version("1.0.0", [A])], new("1.0.1", A, program="corvalen2.exe"), {},
     "the copies of 1.0.0 run as corvalen.exe", None),
    ("all versions that would refuse are named", [version("1.0.0", [A]), version("1.0.1", [A]),
                                                  version("1.0.2", [A, B])], new("1.0.3", B, [A, B]), {},
     "the copies of 1.0.0 and 1.0.1 do not pin", None),
    ("an address of an earlier version", [version("1.0.0", [A]), version("1.0.1", [A])],
     new("1.0.2", A, address="http://dl.corvalen.example/corvalen-1.0.0.exe"), {},
     "was 1.0.0's", None),
    ("another host's address for an earlier version's file", [version("1.0.0", [A]), version("1.0.1", [A])],
     new("1.0.2", A, address="http://dl2.corvalen.example/Corvalen-1.0.1.exe"), {},
     "names the file of 1.0.1's address http://dl.corvalen.example/corvalen-1.0.1.exe", None),
    ("settings differing from the last version's", [version("1.0.0", [A])],
     new("1.0.1", A, settings={"CORVALEN_HOME_PAGE_ADDRESS": "http://x.example"}), {},
     "the -D settings differ from 1.0.0's", None),
    ("settings differing on purpose", [version("1.0.0", [A])],
     new("1.0.1", A, settings={"CORVALEN_HOME_PAGE_ADDRESS": "http://x.example"}), {"change_settings": True},
     None, None),
    ("the same settings as the last version", [version("1.0.0", [A], settings={"CORVALEN_SUPPORT_GROUP_NUMBER": "7"})],
     new("1.0.1", A, settings={"CORVALEN_SUPPORT_GROUP_NUMBER": "7"}), {}, None, None),
    ("a key that only a version left behind lacked, a new one pinned on purpose",
     [version("1.0.0", [A]), version("1.0.1", [A, B]), version("1.0.2", [A, B])],
     new("1.0.3", B, [B, C]), {"change_keys": True, "oldest_served": "1.0.1"}, None,
     "the copies of 1.0.0 will never update"),
]


class RecordTable(unittest.TestCase):
    def test_each_history_against_a_new_publish(self):
        for what, history, publish, options, refused, note in ROWS:
            with self.subTest(what):
                verdict = judge(history, publish, **options)
                line = verdict.refusal or verdict.note or "accepted"
                print(f"  {'refused ' if verdict.refusal else 'accepted'}  {what}\n            {line}")
                if refused is not None:
                    self.assertIsNotNone(verdict.refusal)
                    self.assertIn(refused, verdict.refusal)
                    self.assertNotIn("\n", verdict.refusal)
                    continue
                self.assertIsNone(verdict.refusal)
                if note is None:
                    self.assertIsNone(verdict.note)
                else:
                    self.assertIn(note, verdict.note or "")


class OldestServed(unittest.TestCase):
    def test_once_given_it_stays_for_every_later_publish(self):
        given = dict(version("1.0.2", [A, B]), oldest_served="1.0.1")
        rows = [
            ([version("1.0.0", [A])], None),
            ([version("1.0.0", [A]), version("1.0.1", [A, B]), given], "1.0.1"),
            ([version("1.0.0", [A]), version("1.0.1", [A, B]), given, version("1.0.3", [A, B])], "1.0.1"),
        ]
        for record, oldest in rows:
            with self.subTest(len(record)):
                self.assertEqual(oldest_served_of(record), oldest)
        # And the versions before it stay behind: a forced update is refused.
        verdict = judge(rows[2][0], new("1.0.4", B, [A, B]), oldest_served=oldest_served_of(rows[2][0]), forced=True)
        self.assertIn("--forced with versions left behind: the copies of 1.0.0", verdict.refusal or "")


class RecordFolder(unittest.TestCase):
    """The record is required, complete, and the folder's own."""

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="record-test-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.folder)])

    def published(self, program=b"MZ the program 1.0.0", hash_of=None):
        site = self.folder / "site"
        (site / "downloads").mkdir(parents=True)
        (site / "downloads/corvalen-1.0.0.exe").write_bytes(program)
        entry = version("1.0.0", [A])
        entry["address"] = "http://dl.corvalen.example/downloads/corvalen-1.0.0.exe"
        entry["program_sha256"] = hashlib.sha256(hash_of or program).hexdigest()
        (site / RECORD_NAME).write_bytes(record_bytes([entry]))
        return site

    def refused(self, words, call):
        with self.assertRaises(Refusal) as caught:
            call()
        self.assertIn(words, str(caught.exception))
        print(f"  refused   {caught.exception}")

    def test_a_folder_as_published_is_read(self):
        site = self.published()
        self.assertEqual([entry["version"] for entry in read_record(site, False, url_file_path)], ["1.0.0"])

    def test_a_missing_folder_is_no_first_version_unless_said(self):
        self.published()  # the record is elsewhere: this folder is a typo
        self.refused("holds no publish-record.json", lambda: read_record(self.folder / "sitte", False, url_file_path))
        self.assertEqual(read_record(self.folder / "sitte", True, url_file_path), [])

    def test_an_empty_folder_is_no_first_version_unless_said(self):
        (self.folder / "empty").mkdir()
        self.refused("--first-version", lambda: read_record(self.folder / "empty", False, url_file_path))

    def test_a_first_version_into_a_folder_with_files_or_a_record(self):
        site = self.published()
        self.refused("holds the record of earlier versions", lambda: read_record(site, True, url_file_path))
        (site / RECORD_NAME).unlink()
        self.refused("is not empty", lambda: read_record(site, True, url_file_path))

    def test_the_program_must_be_the_one_recorded(self):
        site = self.published(hash_of=b"another program")
        self.refused("is not the program 1.0.0 published", lambda: read_record(site, False, url_file_path))

    def test_the_program_must_be_there(self):
        site = self.published()
        (site / "downloads/corvalen-1.0.0.exe").unlink()
        self.refused("is not in", lambda: read_record(site, False, url_file_path))

    def test_every_entry_is_complete(self):
        for field in ENTRY_FIELDS:
            with self.subTest(field):
                entry = version("1.0.0", [A])
                del entry[field]
                self.refused(f"has no {field}", lambda: parse_record(json.dumps({"published": [entry]}), "record"))
        self.refused("no version", lambda: parse_record('{"published": []}', "record"))
        self.refused("cannot be read", lambda: parse_record("{", "record"))


class Settings(unittest.TestCase):
    def test_only_the_names_the_build_declares(self):
        declared = declared_settings()
        self.assertIn("CORVALEN_HOME_PAGE_ADDRESS", declared)
        check_defined(["CORVALEN_HOME_PAGE_ADDRESS=http://x.example", "CORVALEN_SUPPORT_GROUP_NUMBER="], declared)
        for given, words in (("CORVALEN_HOME_PAGE_ADRESS=http://x", "did you mean CORVALEN_HOME_PAGE_ADDRESS"),
                             ("CMAKE_CXX_FLAGS=-O0", "no setting of cmake/Settings.cmake"),
                             ("CORVALEN_VERSION=2", "the command's own argument"),
                             ("CORVALEN_UPDATE_SIGNER_KEYS=x", "the command's own argument"),
                             ("CORVALEN_HOME_PAGE_ADDRESS", "not NAME=VALUE")):
            with self.subTest(given), self.assertRaises(Refusal) as caught:
                check_defined([given], declared)
            self.assertIn(words, str(caught.exception))


class SourceCommit(unittest.TestCase):
    def test_a_checkout_with_changes_is_refused_unless_said(self):
        with tempfile.TemporaryDirectory() as folder:
            repo = pathlib.Path(folder)
            git = ["git", "-C", folder, "-c", "user.name=t", "-c", "user.email=t@example"]
            with self.assertRaises(Refusal):
                source_commit(False, repo)  # no checkout
            subprocess.run(git + ["init", "-q"], check=True)
            (repo / "a.cpp").write_text("int a;\n")
            subprocess.run(git + ["add", "a.cpp"], check=True)
            subprocess.run(git + ["commit", "-qm", "a"], check=True)
            commit = subprocess.run(git + ["rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
            self.assertEqual(source_commit(False, repo), commit)
            for change in (lambda: (repo / "a.cpp").write_text("int b;\n"), lambda: (repo / "b.cpp").touch()):
                subprocess.run(git + ["checkout", "-q", "a.cpp"], check=True)
                change()
                with self.assertRaises(Refusal) as caught:
                    source_commit(False, repo)
                self.assertIn("not committed", str(caught.exception))
                self.assertEqual(source_commit(True, repo), commit + " with uncommitted changes")


if __name__ == "__main__":
    unittest.main()
