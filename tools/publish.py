#!/usr/bin/env python3
"""Publishes an update: builds the program with a new version, signs it, checks
the signed file with the program's own check (under Wine) and writes the update
page in GBK with a SHA-256 list beside it. See "Publishing an update" in README.md.

  ./dev.sh publish VERSION (--pfx FILE | --certificate PEM --key PEM)
        --address URL --program-name NAME (--forced | --ask)
        --update-page URL --signer-name NAME --signer-keys KEYS
        --out FOLDER [--timestamp URL] [--trust-certificate]
        [--build-dir DIR] [-D NAME=VALUE ...] [--test-build]
  ./dev.sh publish signer-keys (--pfx FILE | --certificate PEM)

The password of a PFX file, or of an encrypted PEM key, is read from the
environment variable CORVALEN_SIGNING_PASSWORD, never from the command line.
A refusal prints one line and writes nothing into the output folder.
"""
import argparse
import hashlib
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


# --- the certificate and its key ----------------------------------------------

def openssl(*args, data=None, password=False):
    """openssl's output bytes, or None when it fails. With `password`, the
    password reaches openssl through its own environment lookup."""
    command = ["openssl", *args]
    if password and os.environ.get(PASSWORD_VARIABLE) is not None:
        command += ["-passin", "env:" + PASSWORD_VARIABLE]
    result = subprocess.run(command, input=data or b"", capture_output=True)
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


def certificate_der(path):
    readable(path, "the certificate")
    der = openssl("x509", "-in", str(path), "-outform", "DER")
    if not der:
        refuse(f"no certificate in {path}")
    return der


def readable(path, what):
    if not path.is_file():
        refuse(f"{what} {path} does not exist")
    if not os.access(path, os.R_OK):
        refuse(f"{what} {path} cannot be read")


class Certificate:
    """The signer's certificate (DER) and where osslsigncode finds it and its key."""

    def __init__(self, pfx=None, certificate=None, key=None):
        self.pfx, self.certificate, self.key = pfx, certificate, key
        if pfx:
            readable(pfx, "the PFX file")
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
            key_public = openssl("pkey", "-in", str(key), "-pubout", "-outform", "DER", password=True)
            if not key_public:
                refuse(f"the key {key} cannot be read (not a PEM key, or encrypted and "
                       f"{PASSWORD_VARIABLE} is not its password)")
        if not self.der:
            refuse(f"no certificate in {pfx or certificate}")
        if hashlib.sha256(key_public).hexdigest() != self.signer_key():
            refuse("the key does not belong to the certificate")

    def signer_key(self):
        return signer_key_of(self.der)

    def sign(self, unsigned, signed, timestamp):
        command = ["osslsigncode", "sign", "-h", "sha256", "-n", "Corvalen"]
        stdin = None
        if self.pfx:
            command += ["-pkcs12", str(self.pfx)]
        else:
            command += ["-certs", str(self.certificate), "-key", str(self.key)]
        if os.environ.get(PASSWORD_VARIABLE) is not None:
            # "-" reads the password from standard input: no file, no argument.
            command += ["-readpass", "-"]
            stdin = os.environ[PASSWORD_VARIABLE].encode()
        if timestamp:
            command += ["-ts", timestamp]
        command += ["-in", str(unsigned), "-out", str(signed)]
        result = subprocess.run(command, input=stdin or b"", capture_output=True)
        if result.returncode != 0 or not signed.is_file():
            lines = (result.stderr or result.stdout).decode(errors="replace").strip().splitlines()
            refuse("osslsigncode could not sign: " + (lines[-1] if lines else "no reason given"))


# --- the build ----------------------------------------------------------------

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
        for setting in args.define:
            name, _, value = setting.partition("=")
            self.settings[name] = value

    def run(self, *targets):
        self.dir.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ)
        configure = ["cmake", "-S", str(ROOT), "-B", str(self.dir),
                     f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake/mingw-w64-x86_64.cmake'}",
                     "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBUILD_TESTING=OFF"]
        if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in env:
            env.update(CMAKE_CXX_COMPILER_LAUNCHER="ccache", CMAKE_C_COMPILER_LAUNCHER="ccache")
        configure += [f"-D{name}:STRING={value}" for name, value in self.settings.items()]
        with open(self.log, "ab") as log:
            log.write(f"\n==== {time.ctime()}: {' '.join(targets)}\n".encode())
            log.flush()
            for command in (configure, ["cmake", "--build", str(self.dir), "-j", str(os.cpu_count() or 2),
                                        "--target", *targets]):
                if subprocess.run(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                  env=env).returncode != 0:
                    refuse(f"the build failed (see {self.log})")

    def file(self, target):
        return self.dir / "bin" / f"{target}.exe"


# --- the checker under Wine ------------------------------------------------------

def wine_path(path):
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class Checker:
    """The program's own rules and checks, run as a Windows console program."""

    def __init__(self, exe, signer_keys, test_build):
        self.exe = exe
        self.env = dict(os.environ)
        if test_build:
            # The test build takes its pinned keys from its environment.
            self.env["CORVALEN_UPDATE_SIGNER_KEYS"] = signer_keys

    def run(self, *args):
        """(accepted, lines): the checker's verdict and what it printed."""
        # Files, not pipes: a Wine service that the check starts on demand
        # inherits the checker's output and outlives it, and a pipe would
        # stay open until that service ends.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                code = subprocess.run(["wine", str(self.exe), *args], stdin=subprocess.DEVNULL, stdout=out,
                                      stderr=err, env=self.env, timeout=CHECK_PATIENCE).returncode
            except subprocess.TimeoutExpired:
                refuse(f"the checker ({args[0]}) did not answer within {CHECK_PATIENCE} s under Wine")
            out.seek(0)
            err.seek(0)
            lines = out.read().decode("utf-8", errors="replace").replace("\r", "").splitlines()
            if code not in (0, 1):
                detail = err.read().decode(errors="replace").strip().splitlines()
                refuse(f"the checker did not run under Wine ({detail[-1] if detail else code})")
        return code == 0, lines

    def verdict(self, *args):
        accepted, lines = self.run(*args)
        return None if accepted else (lines[0] if lines else "refused")


# --- the page and the output folder ---------------------------------------------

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


def write_atomically(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(path.name + ".publishing")
    temporary.write_bytes(data)
    os.replace(temporary, path)


# --- the two forms ----------------------------------------------------------------

class OneLineParser(argparse.ArgumentParser):
    def error(self, message):
        raise Refusal(f"{message} (see ./dev.sh publish --help)")


def parse(argv):
    parser = OneLineParser(prog="./dev.sh publish", description=__doc__.split("\n\n")[0],
                           formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("version", help="the new version, x.y.z")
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
    parser.add_argument("--build-dir", default=str(ROOT / "build/publish"), help="the build tree (build/publish)")
    parser.add_argument("-D", dest="define", action="append", default=[], metavar="NAME=VALUE",
                        help="another build setting, e.g. -D CORVALEN_HOME_PAGE_ADDRESS=http://...")
    parser.add_argument("--test-build", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if not re.fullmatch(r"\d{1,5}\.\d{1,5}\.\d{1,5}", args.version) or \
            any(int(part) > 65535 for part in args.version.split(".")):
        refuse(f"the version {args.version} is not x.y.z (numbers up to 65535)")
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


def certificate_of(args):
    return Certificate(pfx=args.pfx, certificate=args.certificate, key=args.key)


def print_signer_keys(argv):
    parser = OneLineParser(prog="./dev.sh publish signer-keys")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--pfx", type=pathlib.Path)
    source.add_argument("--certificate", type=pathlib.Path)
    args = parser.parse_args(argv)
    print(Certificate(pfx=args.pfx).signer_key() if args.pfx else signer_key_of(certificate_der(args.certificate)))


def output_paths(args):
    """Where the page and the program go: at their addresses' paths."""
    out = args.out.resolve()
    page_path = out / url_file_path(args.update_page, "the update page address")
    program_path = out / url_file_path(args.address, "the program's address")
    if page_path == program_path:
        refuse("the page and the program have the same address")
    return out, page_path, program_path


def publish(args):
    started = time.monotonic()
    certificate = certificate_of(args)
    out, page_path, program_path = output_paths(args)

    build = Build(args)
    print(f"building the checker in {build.dir}", flush=True)
    build.run(build.checker)
    checker = Checker(build.file(build.checker), args.signer_keys, args.test_build)
    if reason := checker.verdict("name", args.program_name):
        refuse(f"the program name {args.program_name}: {reason}")
    if reason := checker.verdict("address", args.address):
        refuse(f"the address {args.address}: {reason}")
    if page_path.is_file():
        if reason := checker.verdict("newer", args.version, wine_path(page_path)):
            refuse(reason)

    print(f"building {build.program}.exe {args.version}", flush=True)
    build.run(build.program)
    with tempfile.TemporaryDirectory(prefix="publish-", dir=build.dir) as stage:
        stage = pathlib.Path(stage)
        unsigned, signed = stage / "unsigned.exe", stage / "signed.exe"
        # Users download the program: its debugging symbols stay here.
        if subprocess.run(["x86_64-w64-mingw32-strip", "-o", str(unsigned), str(build.file(build.program))],
                          stdin=subprocess.DEVNULL).returncode:
            refuse("strip failed")
        print("signing" + (f" (timestamp from {args.timestamp})" if args.timestamp else ""), flush=True)
        certificate.sign(unsigned, signed, args.timestamp)

        if args.trust_certificate:
            der = stage / "signer.cer"
            der.write_bytes(certificate.der)
            if reason := checker.verdict("trust", wine_path(der)):
                refuse(f"the certificate could not be trusted for the check: {reason}")
        print("checking the signed program as the installed program will", flush=True)
        check = ["file", wine_path(signed), args.version]
        if page_path.is_file():
            check.append(wine_path(page_path))
        if reason := checker.verdict(*check):
            untrusted = " (to try a self-signed certificate: --trust-certificate)"
            hint = {"signer key not pinned": f" (the certificate's key is {certificate.signer_key()})",
                    "signature not trusted": untrusted, "certificate chain refused": untrusted}
            refuse(f"the signed program would be refused: {reason}{hint.get(reason, '')}")

        values = {FORCED_KEY: "是" if args.forced else "否", ASK_KEY: "否" if args.forced else "是",
                  ADDRESS_KEY: args.address, NAME_KEY: args.program_name, VERSION_KEY: args.version}
        page = stage / "page.html"
        page.write_bytes(page_bytes(values))
        accepted, lines = checker.run("page", wine_path(page))
        read = dict(line.split("=", 1) for line in lines if "=" in line)
        for key in PAGE_KEYS:
            if read.get(key) != values[key]:
                refuse(f"the page would not read back as written: {key} reads {read.get(key)!r}")

        # The program first, the page last: a page never names a file that is not there.
        program_bytes, page_data = signed.read_bytes(), page.read_bytes()
        write_atomically(program_path, program_bytes)
        write_atomically(page_path, page_data)
        sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {path.relative_to(out).as_posix()}\n"
                       for path, data in ((program_path, program_bytes), (page_path, page_data)))
        write_atomically(out / SUMS_NAME, sums.encode())

    print(f"published {args.version} in {time.monotonic() - started:.1f} s:")
    for path in (program_path, page_path, out / SUMS_NAME):
        print(f"  {path.relative_to(out).as_posix()}  ({path.stat().st_size} bytes)")
    print(f"upload the contents of {out} to the web host's root")


def in_wine_session(args, argv):
    """Runs this command again inside a throwaway Wine session of its own
    (tests/wine/wine-session.sh), copied from a prefix prepared once."""
    if os.environ.get("CORVALEN_WINE_SESSION"):
        return None
    prefix = pathlib.Path(args.build_dir).resolve() / "wine-prefix"
    prepare = subprocess.run([str(ROOT / "tests/wine/wine-prefix.sh"), str(prefix)], stdin=subprocess.DEVNULL,
                             capture_output=True)
    if prepare.returncode != 0:
        refuse("no Wine prefix could be prepared for the check (tests/wine/wine-prefix.sh failed)")
    env = dict(os.environ, CORVALEN_WINE_TEMPLATE=str(prefix))
    return subprocess.run([str(ROOT / "tests/wine/wine-session.sh"), sys.executable, __file__, *argv],
                          env=env).returncode


def main(argv):
    try:
        if argv[:1] == ["signer-keys"]:
            print_signer_keys(argv[1:])
            return 0
        if argv[:1] in (["-h"], ["--help"]) or not argv:
            print(__doc__.strip())
            return 0 if argv else 2
        args = parse(argv)
        # What needs no build is refused before the Wine session starts.
        certificate_of(args)
        output_paths(args)
        if (code := in_wine_session(args, argv)) is not None:
            return code
        publish(args)
        return 0
    except Refusal as refusal:
        print(f"publish refused: {refusal}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
