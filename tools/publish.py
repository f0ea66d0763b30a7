#!/usr/bin/env python3
"""Publishes an update: builds the program with a new version, signs it, checks
the signed file with the program's own check (under Wine) and writes the update
page in GBK with a SHA-256 list and a record of what was published beside it.
See "Publishing an update" in README.md.

  ./dev.sh publish VERSION (--pfx FILE | --certificate PEM --key PEM)
        --address URL --program-name NAME (--forced | --ask)
        --update-page URL --signer-name NAME --signer-keys KEYS
        --out FOLDER [--timestamp URL] [--trust-certificate] [--change-keys]
        [--build-dir DIR] [-D NAME=VALUE ...] [--test-build]
  ./dev.sh publish signer-keys (--pfx FILE | --certificate PEM)
  ./dev.sh publish trust-root CERTIFICATE [--build-dir DIR]

The password of a PFX file, or of an encrypted PEM key, is read from the
environment variable CORVALEN_SIGNING_PASSWORD, never from the command line,
and reaches only openssl and osslsigncode. Everything that needs no build is
decided first; a refusal prints one line and leaves the output folder as it was.
"""
import argparse
import contextlib
import fcntl
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parent.parent
PASSWORD_VARIABLE = "CORVALEN_SIGNING_PASSWORD"
SUMS_NAME = "SHA256SUMS"
# What was published, for the next publish to hold against: the copies out
# there pin the signer and keys of the last version in it. Public facts only.
RECORD_NAME = "publish-record.json"
CHECK_PATIENCE = 120  # seconds for one run of the checker under Wine
# Settings that the command's own arguments give, so that the build, its check
# and the page never disagree.
OWN_SETTINGS = {"CORVALEN_VERSION", "CORVALEN_UPDATE_PAGE_ADDRESS", "CORVALEN_UPDATE_SIGNER_NAME",
                "CORVALEN_UPDATE_SIGNER_KEYS", "CORVALEN_TEST_SIGNER_NAME"}

# The five values in the order the page lists them. The keys, the markers and
# the terminator are the bytes the program's page rule looks for; the checker
# reads the page back with that rule before anything is written.
FORCED_KEY, ASK_KEY, ADDRESS_KEY, NAME_KEY, VERSION_KEY = (
    "是否强制更新", "是否提示更新", "自动更新地址", "程序名字", "程序版本")
PAGE_KEYS = (FORCED_KEY, ASK_KEY, ADDRESS_KEY, NAME_KEY, VERSION_KEY)


class Refusal(Exception):
    """What the program would refuse, or what cannot be published; one line."""


def refuse(reason):
    raise Refusal(reason)


# --- children and the password ---------------------------------------------------

def without_password(env=None):
    """An environment for a child that has no business with the password."""
    env = dict(os.environ if env is None else env)
    env.pop(PASSWORD_VARIABLE, None)
    return env


def password_given():
    return os.environ.get(PASSWORD_VARIABLE) is not None


def run_quietly(command, **options):
    """A child with no terminal: no standard input and a session of its own,
    so that openssl or osslsigncode can never open /dev/tty and ask there."""
    return subprocess.run(command, start_new_session=True, **options)


# --- the certificate and its key ----------------------------------------------

def openssl(*args, data=None, password=False):
    """openssl's output bytes, or None when it fails. With `password`, the
    password reaches openssl through its own environment lookup; it is the
    only child besides osslsigncode that gets it."""
    command = ["openssl", *args]
    env = dict(os.environ) if password else without_password()
    if password:
        command += ["-passin", "env:" + PASSWORD_VARIABLE]
    result = run_quietly(command, input=data or b"", capture_output=True, env=env)
    return result.stdout if result.returncode == 0 else None


def signer_key_of(der):
    """The value UpdateSignerKeys holds for a certificate (DER): the SHA-256 of
    its DER SubjectPublicKeyInfo, as openssl x509 -pubkey | openssl pkey -pubin
    -outform DER | openssl dgst -sha256 gives it."""
    pem = openssl("x509", "-inform", "DER", "-pubkey", "-noout", data=der)
    spki = openssl("pkey", "-pubin", "-outform", "DER", data=pem) if pem else None
    if not spki:
        refuse("the certificate's public key cannot be read")
    return hashlib.sha256(spki).hexdigest()


# The attributes Windows takes a certificate's simple display name from
# (CertGetNameString, CERT_NAME_SIMPLE_DISPLAY_TYPE), in its order; the
# program compares that name with UpdateSignerName.
DISPLAY_NAME_ATTRIBUTES = ("commonName", "organizationalUnitName", "organizationName", "emailAddress")


def display_name_of(der):
    """The certificate's subject name as the program's check reads it, or None
    when openssl does not show one of the attributes Windows takes."""
    text = openssl("x509", "-inform", "DER", "-noout", "-subject", "-nameopt", "multiline,utf8,-esc_msb", data=der)
    fields = {}
    for line in (text or b"").decode("utf-8", errors="replace").splitlines():
        name, equals, value = line.strip().partition("=")
        if equals and name.strip() and name.strip() not in fields:
            fields[name.strip()] = value.strip()
    return next((fields[name] for name in DISPLAY_NAME_ATTRIBUTES if name in fields), None)


def certificate_der(path):
    readable(path, "the certificate")
    der = openssl("x509", "-in", str(path), "-outform", "DER")
    if not der:
        refuse(f"no certificate in {path}")
    return der


def readable(path, what):
    if not path.is_file():
        refuse(f"{what} {path} does not exist")
    try:
        with open(path, "rb") as file:
            file.read(1)
    except OSError as error:
        refuse(f"{what} {path} cannot be read ({error.strerror})")


def encrypted_pem_key(path):
    text = path.read_bytes()
    return b"ENCRYPTED" in text


class Certificate:
    """The signer's certificate (DER) and where osslsigncode finds it and its key."""

    def __init__(self, pfx=None, certificate=None, key=None):
        self.pfx, self.certificate, self.key = pfx, certificate, key
        if pfx:
            readable(pfx, "the PFX file")
            if not password_given():
                refuse(f"{PASSWORD_VARIABLE} is not set: a PFX file's password comes from it only "
                       f"(read -rs {PASSWORD_VARIABLE} && export {PASSWORD_VARIABLE})")
            pem = openssl("pkcs12", "-in", str(pfx), "-nokeys", "-clcerts", password=True)
            if not pem:
                refuse(f"the PFX file {pfx} cannot be read (not PKCS#12, or {PASSWORD_VARIABLE} is not its password)")
            self.der = openssl("x509", "-outform", "DER", data=pem)
            # The private key passes through this process's memory only, to
            # compare its public half with the certificate's; never a file.
            private = openssl("pkcs12", "-in", str(pfx), "-nocerts", "-nodes", password=True)
            key_public = openssl("pkey", "-pubout", "-outform", "DER", data=private) if private else None
            if not key_public:
                refuse(f"the PFX file {pfx} holds no private key")
        else:
            self.der = certificate_der(certificate)
            readable(key, "the key")
            encrypted = encrypted_pem_key(key)
            if encrypted and not password_given():
                refuse(f"the key {key} is encrypted and {PASSWORD_VARIABLE} is not set")
            key_public = openssl("pkey", "-in", str(key), "-pubout", "-outform", "DER", password=encrypted)
            if not key_public:
                refuse(f"the key {key} cannot be read (not a PEM key, or encrypted and "
                       f"{PASSWORD_VARIABLE} is not its password)")
        if not self.der:
            refuse(f"no certificate in {pfx or certificate}")
        self.signer_key = signer_key_of(self.der)
        if hashlib.sha256(key_public).hexdigest() != self.signer_key:
            refuse("the key does not belong to the certificate")
        self.display_name = display_name_of(self.der)
        self.needs_password = bool(pfx) or encrypted

    def sign(self, unsigned, signed, timestamp):
        command = ["osslsigncode", "sign", "-h", "sha256", "-n", "Corvalen"]
        stdin = b""
        if self.pfx:
            command += ["-pkcs12", str(self.pfx)]
        else:
            command += ["-certs", str(self.certificate), "-key", str(self.key)]
        if self.needs_password:
            # "-" reads the password from standard input: no file, no argument.
            command += ["-readpass", "-"]
            stdin = os.environ[PASSWORD_VARIABLE].encode()
        if timestamp:
            command += ["-ts", timestamp]
        command += ["-in", str(unsigned), "-out", str(signed)]
        result = run_quietly(command, input=stdin, capture_output=True, env=without_password())
        if result.returncode != 0 or not signed.is_file():
            lines = (result.stderr or result.stdout).decode(errors="replace").strip().splitlines()
            refuse("osslsigncode could not sign: " + (lines[-1] if lines else "no reason given"))


# --- the build trees ------------------------------------------------------------

@contextlib.contextmanager
def building(tree):
    """One build at a time in a tree: a second publish from the same checkout
    waits here, and says so, instead of compiling beside the first and
    relinking a program while the first one runs it."""
    tree.mkdir(parents=True, exist_ok=True)
    with open(tree / ".publish-lock", "wb") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print(f"waiting for another publish to finish with {tree}", flush=True)
            fcntl.flock(lock, fcntl.LOCK_EX)
        yield


# Every compile of a publish tree goes through ccache, keyed as ./dev.sh keys
# the suite's (see there), so each finds what the other compiled.
COMPILER_CACHE = dict(CCACHE_NOHASHDIR="true", CCACHE_DEPEND="true", CCACHE_SLOPPINESS="locale",
                      CCACHE_BASEDIR=str(ROOT))


def new_tree_generator(tree):
    """Ninja for a new tree when it is there, as ./dev.sh makes the suite's
    trees: the same compile lines, so the compiler cache serves one from the
    other."""
    return ["-G", "Ninja"] if shutil.which("ninja") and not (tree / "CMakeCache.txt").is_file() else []


# --- the program's own rules, natively ---------------------------------------------

class Rules:
    """The program's pure rules (tools/publish_rules), built natively, so that
    a name, an address or a version that every copy would refuse is refused
    before the program's build. One tree for every publish, configured as
    the native test tree (build/native) is, so that its compiles are found in
    the compiler cache once the tests have been built."""

    def __init__(self, log):
        self.dir = ROOT / "build/publish-rules"
        self.exe = self.dir / "bin" / "publish_rules"
        configure = ["cmake", "-S", str(ROOT), "-B", str(self.dir), *new_tree_generator(self.dir),
                     "-DCMAKE_BUILD_TYPE=Debug", "-DBUILD_TESTING=OFF"]
        env = without_password()
        if shutil.which("ccache"):
            configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
            env.update(COMPILER_CACHE)
        build = ["cmake", "--build", str(self.dir), "-j", str(os.cpu_count() or 2), "--target", "publish_rules"]
        with building(self.dir), open(log, "ab") as out:
            out.write(f"\n==== {time.ctime()}: publish_rules (native)\n".encode())
            out.flush()
            steps = [build] if (self.dir / "CMakeCache.txt").is_file() else [configure, build]
            for command in steps:
                if run_quietly(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                               env=env).returncode != 0:
                    refuse(f"the program's rules could not be built natively (see {log})")

    def run(self, *args):
        """(accepted, lines); texts go in and come out as GBK, as the program holds them."""
        result = run_quietly([str(self.exe), *(gbk(arg) for arg in args)], stdin=subprocess.DEVNULL,
                             capture_output=True, env=without_password())
        if result.returncode not in (0, 1):
            refuse(f"the program's rules did not run ({result.stderr.decode(errors='replace').strip()})")
        return result.returncode == 0, result.stdout.decode("gbk", errors="replace").splitlines()

    def verdict(self, *args):
        accepted, lines = self.run(*args)
        return None if accepted else (lines[0] if lines else "refused")


def gbk(text):
    if isinstance(text, (pathlib.Path, bytes)):
        return text
    try:
        return text.encode("gbk")
    except UnicodeEncodeError as error:
        refuse(f"{text!r}: the program's page is GBK, which cannot write {error.object[error.start:error.end]!r}")


# --- the build ----------------------------------------------------------------

# The settings that cmake/Settings.cmake declares: one that a publish does not
# give goes back to its default, so nothing of an earlier publish stays in the
# tree's cache unseen.
def declared_settings():
    text = (ROOT / "cmake/Settings.cmake").read_text(encoding="utf-8")
    return re.findall(r"^set\((CORVALEN_[A-Z0-9_]+)\s.*\bCACHE\b", text, re.M)


class Build:
    """The build tree of the published program and of its checker."""

    def __init__(self, args):
        self.dir = pathlib.Path(args.build_dir).resolve()
        self.program = "corvalen_test" if args.test_build else "corvalen"
        self.checker = "update_check_test" if args.test_build else "update_check"
        self.log = self.dir / "publish-build.log"
        self.settings = {"CORVALEN_VERSION": args.version}
        if args.test_build:
            # The test build's addresses and pinned keys come from its
            # environment when it runs; only its signer name is built in.
            self.settings["CORVALEN_TEST_SIGNER_NAME"] = args.signer_name
        else:
            self.settings.update(CORVALEN_UPDATE_PAGE_ADDRESS=args.update_page,
                                 CORVALEN_UPDATE_SIGNER_NAME=args.signer_name,
                                 CORVALEN_UPDATE_SIGNER_KEYS=args.signer_keys)
        self.settings.update(defined_settings(args))

    def run(self, *targets):
        self.dir.mkdir(parents=True, exist_ok=True)
        env = without_password()
        configure = ["cmake", "-S", str(ROOT), "-B", str(self.dir), *new_tree_generator(self.dir),
                     f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake/mingw-w64-x86_64.cmake'}",
                     "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBUILD_TESTING=OFF"]
        if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in env:
            env.update(CMAKE_CXX_COMPILER_LAUNCHER="ccache", CMAKE_C_COMPILER_LAUNCHER="ccache", **COMPILER_CACHE)
        configure += [f"-U{name}" for name in declared_settings() if name not in self.settings]
        configure += [f"-D{name}:STRING={value}" for name, value in self.settings.items()]
        with open(self.log, "ab") as log:
            log.write(f"\n==== {time.ctime()}: {' '.join(targets)}\n".encode())
            log.flush()
            for command in (configure, ["cmake", "--build", str(self.dir), "-j", str(os.cpu_count() or 2),
                                        "--target", *targets]):
                if run_quietly(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                               env=env).returncode != 0:
                    refuse(f"the build failed (see {self.log})")

    def file(self, target):
        return self.dir / "bin" / f"{target}.exe"


def defined_settings(args):
    return dict(setting.split("=", 1) for setting in args.define)


# --- the checker under Wine ------------------------------------------------------

def wine_path(path):
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def run_checker(exe, args, env):
    """(exit code, lines, last error line) of one run of the checker under Wine."""
    # Files, not pipes: a Wine service that the check starts on demand
    # inherits the checker's output and outlives it, and a pipe would
    # stay open until that service ends.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            code = subprocess.run(["wine", str(exe), *args], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  env=env, timeout=CHECK_PATIENCE).returncode
        except subprocess.TimeoutExpired:
            return None, [], f"did not answer within {CHECK_PATIENCE} s under Wine"
        out.seek(0)
        err.seek(0)
        lines = out.read().decode("utf-8", errors="replace").replace("\r", "").splitlines()
        detail = err.read().decode(errors="replace").strip().splitlines()
    return code, lines, detail[-1] if detail else str(code)


def check_in_wine(argv):
    """Inside a Wine session: trusts the certificate when asked, then runs the
    install's own check of the signed program. Prints one verdict line:
    "accepted", "refused: REASON" or "failed: WHAT"."""
    parser = argparse.ArgumentParser()
    parser.add_argument("checker")
    parser.add_argument("--trust")
    parser.add_argument("file", nargs="+")
    args = parser.parse_args(argv)
    env = without_password()
    if args.trust:
        code, lines, detail = run_checker(args.checker, ["trust", wine_path(args.trust)], env)
        if code != 0:
            print(f"failed: the certificate could not be trusted for the check: {lines[0] if lines else detail}")
            return 0
    code, lines, detail = run_checker(args.checker, args.file, env)
    if code == 0:
        print("accepted")
    elif code == 1:
        print(f"refused: {lines[0] if lines else 'refused'}")
    else:
        print(f"failed: the checker did not run under Wine ({detail})")
    return 0


def checked_in_wine(build, checker, signed, version, published_page, trust, env):
    """The check's verdict: None when the copies out there would install it."""
    command = [sys.executable, __file__, "check-in-wine", str(checker)]
    if trust:
        command += ["--trust", str(trust)]
    command += ["file", wine_path(signed), version] + ([wine_path(published_page)] if published_page else [])
    if not os.environ.get("CORVALEN_WINE_SESSION"):
        prefix = build.dir / "wine-prefix"
        if run_quietly([str(ROOT / "tests/wine/wine-prefix.sh"), str(prefix)], stdin=subprocess.DEVNULL,
                       capture_output=True, env=env).returncode != 0:
            refuse("no Wine prefix could be prepared for the check (tests/wine/wine-prefix.sh failed)")
        env = dict(env, CORVALEN_WINE_TEMPLATE=str(prefix))
        command = [str(ROOT / "tests/wine/wine-session.sh"), *command]
    result = run_quietly(command, stdin=subprocess.DEVNULL, capture_output=True, env=env)
    lines = result.stdout.decode("utf-8", errors="replace").splitlines()
    verdict = lines[-1] if lines else f"failed: the Wine session ended with {result.returncode}"
    if verdict.startswith("failed: "):
        refuse(verdict[len("failed: "):])
    return None if verdict == "accepted" else verdict[len("refused: "):]


# --- the page, the record and the output folder ------------------------------------

def page_bytes(values):
    """The update page, GBK: an HTML page whose section the program reads."""
    lines = ["<!DOCTYPE html>", "<html><head><meta charset=\"gbk\"><title>Corvalen</title></head><body>",
             "////开始"]
    lines += [f"<p>{key}={values[key]}</p>" for key in PAGE_KEYS]
    lines += ["////结束", "</body></html>", ""]
    try:
        return "\r\n".join(lines).encode("gbk")
    except UnicodeEncodeError as error:
        refuse(f"a value cannot be written in GBK: {error.object[error.start:error.end]!r}")


def url_file_path(url, what):
    """The file's path under the site's root, from its address."""
    parsed = urllib.parse.urlsplit(url)
    path = urllib.parse.unquote(parsed.path)
    segments = [segment for segment in path.split("/") if segment]
    if not parsed.scheme or not parsed.netloc or not segments or path.endswith("/"):
        refuse(f"{what} {url} names no file")
    if any(segment in (".", "..") for segment in segments):
        refuse(f"{what} {url} leaves its folder")
    return pathlib.PurePosixPath(*segments)


def read_record(out):
    """The versions published into the folder so far, oldest first: [] for a
    folder with nothing published in it."""
    path = out / RECORD_NAME
    if not path.exists():
        if out.is_dir() and any(out.iterdir()):
            refuse(f"{out} is not empty but holds no {RECORD_NAME}: what its copies pin is unknown "
                   f"(publish into an empty folder, or the folder of the earlier publishes)")
        return []
    try:
        versions = json.loads(path.read_text(encoding="utf-8"))["published"]
        if not versions or not all(isinstance(v, dict) for v in versions):
            raise ValueError("no version in it")
        return versions
    except (OSError, ValueError, KeyError, TypeError) as error:
        refuse(f"{path} cannot be read ({error})")


def check_against_record(args, certificate, record):
    """What the copies of the last version published would refuse."""
    if not record:
        return
    last = record[-1]
    who = f"the copies of {last.get('version')}"
    if args.signer_name != last.get("signer_name"):
        refuse(f"{who} accept only the signer name {last.get('signer_name')!r}, not {args.signer_name!r}")
    pinned = list(last.get("signer_keys") or [])
    if certificate.signer_key not in pinned:
        refuse(f"{who} do not pin the certificate's key {certificate.signer_key}: they would refuse the update")
    if set(args.signer_keys.split(";")) != set(pinned) and not args.change_keys:
        refuse(f"--signer-keys differs from the keys {who} pin ({';'.join(pinned)}); "
               f"to change the pinned keys on purpose, add --change-keys")
    if args.update_page != last.get("update_page"):
        refuse(f"{who} read their update page at {last.get('update_page')}, not {args.update_page}")


def record_entry(args, certificate):
    return {"version": args.version, "signer_name": args.signer_name, "signer_keys": args.signer_keys.split(";"),
            "certificate_key": certificate.signer_key, "update_page": args.update_page, "address": args.address,
            "program_name": args.program_name, "forced": bool(args.forced), "settings": defined_settings(args),
            "test_build": bool(args.test_build), "published": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}


def write_output(out, files):
    """Writes `files` ({path under out: bytes}) into a copy of the output
    folder beside it and swaps the copy in: the folder is either as it was or
    holds all of them. Any OSError is one refusal, with the folder as it was."""
    stage = previous = None
    try:
        out.parent.mkdir(parents=True, exist_ok=True)
        stage = pathlib.Path(tempfile.mkdtemp(prefix=f".{out.name}.publishing-", dir=out.parent))
        if out.is_dir():
            shutil.copytree(out, stage, symlinks=True, dirs_exist_ok=True)
        for relative, data in files.items():
            path = stage / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
        if out.exists():
            previous = out.with_name(stage.name.replace(".publishing-", ".previous-"))
            os.rename(out, previous)
        try:
            os.rename(stage, out)
        except OSError:
            if previous:
                os.rename(previous, out)
                previous = None
            raise
        stage = None
    except OSError as error:
        refuse(f"the output could not be written, {out} is as it was: {error.strerror or error} "
               f"({error.filename or out})")
    finally:
        for leftover in (stage, previous):
            if leftover:
                shutil.rmtree(leftover, ignore_errors=True)


# --- the two forms ----------------------------------------------------------------

class OneLineParser(argparse.ArgumentParser):
    def error(self, message):
        raise Refusal(f"{message} (see ./dev.sh publish --help)")


def parse(argv):
    parser = OneLineParser(prog="./dev.sh publish", description=__doc__.split("\n\n")[0],
                           formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("version", help="the new version, 1 to 4 dotted numbers (as CORVALEN_VERSION)")
    parser.add_argument("--pfx", type=pathlib.Path, help="the signer's certificate and key, PKCS#12")
    parser.add_argument("--certificate", type=pathlib.Path, help="the signer's certificate, PEM (with its chain)")
    parser.add_argument("--key", type=pathlib.Path, help="the certificate's private key, PEM")
    parser.add_argument("--address", required=True, help="where the program file will be served (自动更新地址)")
    parser.add_argument("--program-name", required=True, help="the file name users' copies save it under (程序名字)")
    kind = parser.add_mutually_exclusive_group(required=True)
    kind.add_argument("--forced", action="store_true", help="every copy updates at its next start")
    kind.add_argument("--ask", action="store_true", help="every copy asks its user")
    parser.add_argument("--update-page", required=True, help="the build's update page address")
    parser.add_argument("--signer-name", required=True, help="the build's signer name")
    parser.add_argument("--signer-keys", required=True, help="the build's pinned keys (UpdateSignerKeys)")
    parser.add_argument("--out", required=True, type=pathlib.Path, help="the folder that mirrors the web host")
    parser.add_argument("--timestamp", help="an RFC 3161 timestamp server's address")
    parser.add_argument("--trust-certificate", action="store_true",
                        help="trust the certificate in the check (a self-signed one, for trying)")
    parser.add_argument("--change-keys", action="store_true",
                        help="this version pins other keys than the last one published, on purpose")
    parser.add_argument("--build-dir", default=str(ROOT / "build/publish"), help="the build tree (build/publish)")
    parser.add_argument("-D", dest="define", action="append", default=[], metavar="NAME=VALUE",
                        help="another build setting, e.g. -D CORVALEN_HOME_PAGE_ADDRESS=http://...")
    parser.add_argument("--test-build", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.trust_certificate and args.forced:
        refuse("--trust-certificate is for trying a self-signed certificate; no copy is forced to take such an update "
               "(use --ask)")
    if not args.signer_name.strip():
        refuse("--signer-name is empty: the copies would accept no signer")
    if bool(args.pfx) == bool(args.certificate or args.key):
        refuse("give either --pfx, or --certificate with --key")
    if not args.pfx and not (args.certificate and args.key):
        refuse("--certificate needs --key, and --key needs --certificate")
    if not re.fullmatch(r"[!-~]+", args.address):
        refuse("the address must be ASCII without blanks (write other characters percent-encoded)")
    keys = args.signer_keys.split(";")
    if not all(re.fullmatch(r"[0-9a-f]{64}", key) for key in keys):
        refuse("--signer-keys is not a list of SHA-256 digests (lowercase hex, separated by ';')")
    for setting in args.define:
        if not re.fullmatch(r"[A-Z][A-Z0-9_]*=.*", setting):
            refuse(f"-D {setting} is not NAME=VALUE")
        if setting.split("=")[0] in OWN_SETTINGS:
            refuse(f"-D {setting.split('=')[0]}: give it as the command's own argument")
    if args.out.exists() and not args.out.is_dir():
        refuse(f"{args.out} is not a folder")
    return args


def print_signer_keys(argv):
    parser = OneLineParser(prog="./dev.sh publish signer-keys")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--pfx", type=pathlib.Path)
    source.add_argument("--certificate", type=pathlib.Path)
    args = parser.parse_args(argv)
    print(Certificate(pfx=args.pfx).signer_key if args.pfx else signer_key_of(certificate_der(args.certificate)))


def trust_root(argv):
    """Trusts a (trial) certificate as a root in the Wine prefix that WINEPREFIX
    names (Wine's own when unset), through the program's checker: Wine's
    `certutil -addstore` adds nothing."""
    parser = OneLineParser(prog="./dev.sh publish trust-root")
    parser.add_argument("certificate", type=pathlib.Path, help="the certificate, PEM or DER")
    parser.add_argument("--build-dir", default=str(ROOT / "build/publish"), help="where a publish built the checker")
    args = parser.parse_args(argv)
    readable(args.certificate, "the certificate")
    der = openssl("x509", "-in", str(args.certificate), "-outform", "DER") or \
        openssl("x509", "-inform", "DER", "-in", str(args.certificate), "-outform", "DER")
    if not der:
        refuse(f"no certificate in {args.certificate}")
    tree = pathlib.Path(args.build_dir).resolve()
    checker = tree / "bin/update_check.exe"
    if not checker.is_file():
        refuse(f"no checker at {checker}: publish a version first (it builds the checker)")
    # A publish may be relinking the checker in that tree: run it between builds.
    with building(tree), tempfile.TemporaryDirectory(prefix="corvalen-root-") as folder:
        cer = pathlib.Path(folder) / "root.cer"
        cer.write_bytes(der)
        code, lines, detail = run_checker(checker, ["trust", wine_path(cer)], without_password())
    if code != 0:
        refuse(f"the certificate could not be trusted: {lines[0] if lines else detail}")
    print(f"trusted as a root in the Wine prefix {os.environ.get('WINEPREFIX', '~/.wine')}: "
          f"{display_name_of(der) or args.certificate}")


def output_paths(args):
    """Where the page and the program go: at their addresses' paths."""
    out = args.out.resolve()
    page_path = url_file_path(args.update_page, "the update page address")
    program_path = url_file_path(args.address, "the program's address")
    if page_path == program_path:
        refuse("the page and the program have the same address")
    if RECORD_NAME in (str(page_path), str(program_path)) or SUMS_NAME in (str(page_path), str(program_path)):
        refuse(f"an address names the folder's own {RECORD_NAME} or {SUMS_NAME}")
    return out, page_path, program_path


class Steps:
    """The build's progress, a line per step with the log's path."""

    def __init__(self, log, total):
        self.log, self.total, self.done = log, total, 0

    def __call__(self, what):
        self.done += 1
        print(f"[{self.done}/{self.total}] {what} (log: {self.log})", flush=True)


def decide_before_building(args):
    """Everything that can be refused without the build, each in one line; the
    certificate, the paths, the record and the page to write."""
    certificate = Certificate(pfx=args.pfx, certificate=args.certificate, key=args.key)
    if certificate.display_name is not None and certificate.display_name != args.signer_name:
        refuse(f"the certificate's name is {certificate.display_name!r}, not the signer name {args.signer_name!r}: "
               f"the copies would refuse it (another signer's name)")
    if certificate.signer_key not in args.signer_keys.split(";"):
        refuse(f"the certificate's key is not among --signer-keys: signer key not pinned "
               f"(the certificate's key is {certificate.signer_key})")
    out, page_path, program_path = output_paths(args)
    record = read_record(out)
    check_against_record(args, certificate, record)

    build_dir = pathlib.Path(args.build_dir).resolve()
    build_dir.mkdir(parents=True, exist_ok=True)
    rules = Rules(build_dir / "publish-build.log")
    if reason := rules.verdict("version", args.version):
        refuse(f"the version {args.version} {reason}")
    if reason := rules.verdict("name", args.program_name):
        refuse(f"the program name {args.program_name}: {reason}")
    if reason := rules.verdict("address", args.address):
        refuse(f"the address {args.address}: {reason}")
    if reason := rules.verdict("page-address", args.update_page):
        refuse(f"the update page address {args.update_page}: {reason}")
    published_page = out / page_path
    if published_page.is_file():
        if reason := rules.verdict("newer", args.version, published_page):
            refuse(reason)

    values = {FORCED_KEY: "是" if args.forced else "否", ASK_KEY: "否" if args.forced else "是",
              ADDRESS_KEY: args.address, NAME_KEY: args.program_name, VERSION_KEY: args.version}
    page = page_bytes(values)
    with tempfile.NamedTemporaryFile(prefix="page-", suffix=".html", dir=build_dir) as written:
        written.write(page)
        written.flush()
        accepted, lines = rules.run("page", pathlib.Path(written.name))
    read = dict(line.split("=", 1) for line in lines if "=" in line)
    for key in PAGE_KEYS:
        if read.get(key) != values[key]:
            refuse(f"the page would not read back as written: {key} reads {read.get(key)!r}")
    return certificate, out, page_path, program_path, record, page


def publish(args):
    started = time.monotonic()
    certificate, out, page_path, program_path, record, page = decide_before_building(args)
    published_page = out / page_path

    build = Build(args)
    # The tree stays this publish's until its program is written out: another
    # publish from this checkout would rebuild it with its own version.
    with building(build.dir):
        steps = Steps(build.log, 5)
        steps(f"building the checker {build.checker}.exe in {build.dir}")
        build.run(build.checker)
        steps(f"building {build.program}.exe {args.version}")
        build.run(build.program)
        with tempfile.TemporaryDirectory(prefix="publish-", dir=build.dir) as stage:
            stage = pathlib.Path(stage)
            unsigned, signed = stage / "unsigned.exe", stage / "signed.exe"
            # Users download the program: its debugging symbols stay here.
            if run_quietly(["x86_64-w64-mingw32-strip", "-o", str(unsigned), str(build.file(build.program))],
                           stdin=subprocess.DEVNULL, env=without_password()).returncode:
                refuse("strip failed")
            steps("signing" + (f" (timestamp from {args.timestamp})" if args.timestamp else ""))
            certificate.sign(unsigned, signed, args.timestamp)

            trust = None
            if args.trust_certificate:
                trust = stage / "signer.cer"
                trust.write_bytes(certificate.der)
            steps("checking the signed program under Wine as the installed program will")
            env = without_password()
            if args.test_build:
                # The test build takes its pinned keys from its environment.
                env["CORVALEN_UPDATE_SIGNER_KEYS"] = args.signer_keys
            if reason := checked_in_wine(build, build.file(build.checker), signed, args.version,
                                         published_page if published_page.is_file() else None, trust, env):
                untrusted = " (to try a self-signed certificate: --trust-certificate)"
                hint = {"signer key not pinned": f" (the certificate's key is {certificate.signer_key})",
                        "signature not trusted": untrusted, "certificate chain refused": untrusted}
                refuse(f"the signed program would be refused: {reason}{hint.get(reason, '')}")

            steps(f"writing {out}")
            program_bytes = signed.read_bytes()
            sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {path.as_posix()}\n"
                           for path, data in ((program_path, program_bytes), (page_path, page)))
            if record and record[-1].get("settings") != defined_settings(args):
                print(f"note: the -D settings differ from {record[-1].get('version')}'s: "
                      f"{record[-1].get('settings')} then, {defined_settings(args)} now", flush=True)
            entry = record_entry(args, certificate)
            files = {program_path: program_bytes, page_path: page, pathlib.PurePosixPath(SUMS_NAME): sums.encode(),
                     pathlib.PurePosixPath(RECORD_NAME):
                         (json.dumps({"published": record + [entry]}, ensure_ascii=False, indent=1) + "\n").encode()}
            write_output(out, files)

    print(f"published {args.version} in {time.monotonic() - started:.1f} s:")
    for path in (program_path, page_path, SUMS_NAME, RECORD_NAME):
        print(f"  {pathlib.PurePosixPath(path).as_posix()}  ({(out / path).stat().st_size} bytes)")
    print(f"upload the contents of {out} to the web host's root ({RECORD_NAME} is for your next publish)")


def main(argv):
    try:
        if argv[:1] == ["signer-keys"]:
            print_signer_keys(argv[1:])
            return 0
        if argv[:1] == ["trust-root"]:
            trust_root(argv[1:])
            return 0
        if argv[:1] == ["check-in-wine"]:
            return check_in_wine(argv[1:])
        if argv[:1] in (["-h"], ["--help"]) or not argv:
            print(__doc__.strip())
            return 0 if argv else 2
        publish(parse(argv))
        return 0
    except Refusal as refusal:
        print(f"publish refused: {refusal}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
