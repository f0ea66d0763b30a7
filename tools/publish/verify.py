"""./dev.sh publish verify FOLDER [VERSION]: rebuilds a published version from
the commit its record names, with the settings it names, in a work tree of its
own, and compares the result with the published program without its
signature. The same commit and settings give the same program byte for byte,
so anyone can show that a program out there comes from that source."""
import argparse
import hashlib
import json
import pathlib
import shutil
import subprocess
import tempfile
import time

from .build import Build
from .common import ROOT, Refusal, readable, refuse, run_quietly, without_password
from .page import url_file_path
from .pe import differing_parts
from .record import RECORD_NAME

# The record's fields that a rebuild needs beyond what every entry holds.
COMMIT_FIELD = "source_commit"
UNSIGNED_FIELD = "unsigned_sha256"


class OneLineParser(argparse.ArgumentParser):
    def error(self, message):
        raise Refusal(f"{message} (./dev.sh publish verify FOLDER [VERSION])")


def recorded_version(out, version):
    """The record's entry of `version`, or of the last version published."""
    path = out / RECORD_NAME
    readable(path, "the record")
    try:
        versions = json.loads(path.read_text(encoding="utf-8"))["published"]
        if not isinstance(versions, list) or not versions or not all(isinstance(v, dict) for v in versions):
            raise ValueError("no version in it")
    except (OSError, ValueError, KeyError, TypeError) as error:
        refuse(f"{path} cannot be read ({error})")
    entry = versions[-1] if version is None else next((v for v in versions if v.get("version") == version), None)
    if entry is None:
        refuse(f"{path} holds no version {version} (it holds {', '.join(str(v.get('version')) for v in versions)})")
    commit, unsigned = entry.get(COMMIT_FIELD), entry.get(UNSIGNED_FIELD)
    if not commit or not unsigned:
        missing = " and ".join(what for what, value in (("no commit", commit), ("no SHA-256 of the unsigned program",
                                                                                 unsigned)) if not value)
        refuse(f"the record of {entry.get('version')} holds {missing}: there is nothing to rebuild it from "
               f"or to hold it against")
    if not isinstance(commit, str) or not all(c in "0123456789abcdef" for c in commit) or len(commit) != 40:
        refuse(f"the record of {entry.get('version')} names the commit {commit!r}: it was built from a checkout "
               f"with changes not committed, which nothing can rebuild")
    return entry


def unsigned_published(published, stage):
    """The published program with its signature taken off."""
    unsigned = stage / "published-unsigned.exe"
    result = run_quietly(["osslsigncode", "remove-signature", "-in", str(published), "-out", str(unsigned)],
                         stdin=subprocess.DEVNULL, capture_output=True, env=without_password())
    if result.returncode != 0 or not unsigned.is_file():
        lines = (result.stderr or result.stdout).decode(errors="replace").strip().splitlines()
        refuse(f"the signature of {published} cannot be taken off: {lines[-1] if lines else 'osslsigncode failed'}")
    return unsigned.read_bytes()


class WorkTree:
    """The recorded commit checked out in a clone of its own beside, not in,
    this checkout (sharing its objects, so nothing is copied): what is built
    there is the commit's alone, and this checkout's repository is left as it
    was."""

    def __init__(self, commit, folder):
        self.commit, self.folder = commit, folder

    def __enter__(self):
        def git(*args):
            return run_quietly(["git", *args], stdin=subprocess.DEVNULL, capture_output=True,
                               env=without_password())
        if git("-C", str(ROOT), "cat-file", "-e", f"{self.commit}^{{commit}}").returncode != 0:
            refuse(f"the commit {self.commit} is not in {ROOT} (fetch it first)")
        for step in (["clone", "--quiet", "--shared", "--no-checkout", str(ROOT), str(self.folder)],
                     ["-C", str(self.folder), "checkout", "--quiet", "--detach", self.commit]):
            result = git(*step)
            if result.returncode != 0:
                refuse(f"the commit {self.commit} cannot be checked out: "
                       f"{result.stderr.decode(errors='replace').strip()}")
        return self.folder

    def __exit__(self, *exception):
        shutil.rmtree(self.folder, ignore_errors=True)


def rebuilt(entry, source, build_dir):
    """The program the entry names, built from `source` with its settings,
    stripped and in the form it is signed in, as a publish makes it."""
    signer_keys = entry.get("signer_keys") or []
    args = argparse.Namespace(version=entry["version"], test_build=bool(entry.get("test_build")),
                              signer_name=entry.get("signer_name"), update_page=entry.get("update_page"),
                              signer_keys=";".join(signer_keys) if isinstance(signer_keys, list) else signer_keys,
                              define=[f"{name}={value}" for name, value in (entry.get("settings") or {}).items()],
                              build_dir=str(build_dir))
    build = Build(args, source=source)
    build.run(build.program)
    return build.unsigned_program(build_dir / "unsigned.exe")


def verify(argv):
    """Prints "same: ..." and returns 0, or "differs: ..." and returns 1."""
    parser = OneLineParser(prog="./dev.sh publish verify", allow_abbrev=False)
    parser.add_argument("folder", type=pathlib.Path, help="a published folder, with its record")
    parser.add_argument("version", nargs="?", help="the version to rebuild (the last one published)")
    args = parser.parse_args(argv)
    started = time.monotonic()
    out = args.folder.resolve()
    entry = recorded_version(out, args.version)
    version, commit = entry["version"], entry[COMMIT_FIELD]
    published = out / url_file_path(entry.get("address", ""), f"the address of {version}")
    readable(published, "the published program")

    with tempfile.TemporaryDirectory(prefix="corvalen-verify-") as stage:
        stage = pathlib.Path(stage)
        theirs = unsigned_published(published, stage)
        if hashlib.sha256(theirs).hexdigest() != entry[UNSIGNED_FIELD]:
            print(f"differs: {published}, its signature taken off, is not the program the record names for {version} "
                  f"(SHA-256 {hashlib.sha256(theirs).hexdigest()}, recorded {entry[UNSIGNED_FIELD]})")
            return 1
        # The work tree goes with the stage; its log and a program that
        # differs stay in the checkout's build folder, to be looked into.
        kept = ROOT / "build/verify"
        kept.mkdir(parents=True, exist_ok=True)
        print(f"rebuilding {version} from {commit} (log: {kept / 'publish-build.log'})", flush=True)
        with WorkTree(commit, stage / "corvalen") as source:
            tree = source / "build/publish"
            try:
                mine = rebuilt(entry, source, tree)
            finally:
                if (tree / "publish-build.log").is_file():
                    shutil.copyfile(tree / "publish-build.log", kept / "publish-build.log")
    seconds = time.monotonic() - started
    if mine == theirs:
        print(f"same: {published.name} {version} is {commit} built with its recorded settings, byte for byte "
              f"without its signature (rebuilt in {seconds:.0f} s)")
        return 0
    (kept / f"rebuilt-{version}.exe").write_bytes(mine)
    print(f"differs: {', '.join(differing_parts(mine, theirs))} (rebuilt in {seconds:.0f} s; "
          f"the rebuilt program, unsigned: {kept / f'rebuilt-{version}.exe'})")
    return 1
