"""Publishes an update: builds the program with a new version, signs it, checks
the signed file with the program's own check (under Wine) and writes the update
page in GBK with a SHA-256 list and a record of what was published beside it.
See docs/publishing.md.

  ./dev.sh publish VERSION (--pfx FILE | --certificate PEM --key PEM
                            | --token-module MODULE --token-key URI [--certificate PEM])
        [--second-pfx FILE | --second-certificate PEM --second-key PEM
         | --second-token-key URI [--second-token-module MODULE] [--second-certificate PEM]]
        --address URL --program-name NAME (--forced | --ask)
        --update-page URL --signer-name NAME --signer-keys KEYS
        --out FOLDER [--timestamp URL | --no-timestamp] [--first-version]
        [--oldest-served VERSION] [--trust-certificate] [--change-keys]
        [--change-settings] [--uncommitted] [--build-dir DIR]
        [-D NAME=VALUE ...] [--test-build]
  ./dev.sh publish signer-keys (--pfx FILE | --certificate PEM)
  ./dev.sh publish pins PROGRAM
        prints the keys a built program pins, read from the program itself
  ./dev.sh publish trust-root CERTIFICATE [--build-dir DIR]
  ./dev.sh publish verify FOLDER [VERSION]
        rebuilds a published version from its recorded commit and settings and
        says "same", or which parts differ from the published program

The password of a PFX file or of an encrypted PEM key, or a token's PIN, is
read from the environment variable CORVALEN_SIGNING_PASSWORD (the second
certificate's from CORVALEN_SECOND_SIGNING_PASSWORD when it differs), never
from the command line, and reaches only openssl (p11tool for a token) and
osslsigncode. With a second certificate (a renewal: the old and the new) the
program carries both signatures, the second nested in the first.
Everything that needs no build is decided first; a refusal prints one line and
leaves the output folder as it was.
"""
import argparse
import os
import pathlib
import re
import signal
import sys
import tempfile

from .build import building, check_defined, declared_settings
from .common import ROOT, Refusal, interrupt_once, readable, refuse, without_password
from .pins import print_pins
from .publishing import publish
from .signing import FileSigner, certificate_der, display_name_of, openssl, signer_key_of
from .verify import verify
from .wine_check import check_in_wine, run_checker, wine_path


class OneLineParser(argparse.ArgumentParser):
    """Refusals in one line; and no abbreviated option: "--signer-key" is a
    typo, not --signer-keys."""

    def __init__(self, *args, **options):
        super().__init__(*args, allow_abbrev=False, **options)

    def error(self, message):
        raise Refusal(f"{message} (see ./dev.sh publish --help)")


def parse(argv):
    parser = OneLineParser(prog="./dev.sh publish", description=__doc__.split("\n\n")[0],
                           formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("version", help="the new version, 1 to 4 dotted numbers (as CORVALEN_VERSION)")
    parser.add_argument("--pfx", type=pathlib.Path, help="the signer's certificate and key, PKCS#12")
    parser.add_argument("--certificate", type=pathlib.Path, help="the signer's certificate, PEM (with its chain)")
    parser.add_argument("--key", type=pathlib.Path, help="the certificate's private key, PEM")
    parser.add_argument("--token-module", type=pathlib.Path,
                        help="the PKCS#11 module of the token that holds the key (from the token's maker)")
    parser.add_argument("--token-key", help="the key on the token, a pkcs11: URI (p11tool --list-privkeys)")
    # A second certificate (a renewal's new one beside the old, or the old
    # beside the new): its signature is nested beside the first's.
    parser.add_argument("--second-pfx", type=pathlib.Path, help="a second signer's certificate and key, PKCS#12")
    parser.add_argument("--second-certificate", type=pathlib.Path, help="the second signer's certificate, PEM")
    parser.add_argument("--second-key", type=pathlib.Path, help="the second certificate's private key, PEM")
    parser.add_argument("--second-token-module", type=pathlib.Path,
                        help="the PKCS#11 module of the second key's token (when not --token-module)")
    parser.add_argument("--second-token-key", help="the second key on a token, a pkcs11: URI")
    parser.add_argument("--address", required=True, help="where the program file will be served (自动更新地址)")
    parser.add_argument("--program-name", required=True, help="the file name users' copies save it under (程序名字)")
    kind = parser.add_mutually_exclusive_group(required=True)
    kind.add_argument("--forced", action="store_true", help="every copy updates at its next start")
    kind.add_argument("--ask", action="store_true", help="every copy asks its user")
    parser.add_argument("--update-page", required=True, help="the build's update page address")
    parser.add_argument("--signer-name", required=True, help="the build's signer name")
    parser.add_argument("--signer-keys", required=True, help="the build's pinned keys (UpdateSignerKeys)")
    parser.add_argument("--out", required=True, type=pathlib.Path, help="the folder that mirrors the web host")
    stamp = parser.add_mutually_exclusive_group()
    stamp.add_argument("--timestamp", help="an RFC 3161 timestamp server's address (the authority's)")
    stamp.add_argument("--no-timestamp", action="store_true",
                       help="sign a certificate from an authority without a timestamp, on purpose: every copy "
                            "refuses what it signed once it expires")
    parser.add_argument("--first-version", action="store_true",
                        help="the product's first version: the output folder holds no record yet")
    parser.add_argument("--oldest-served", metavar="VERSION",
                        help="leave the copies of the versions before VERSION behind, on purpose")
    parser.add_argument("--change-settings", action="store_true",
                        help="this version's -D settings differ from the last one's, on purpose")
    parser.add_argument("--uncommitted", action="store_true",
                        help="build from a checkout with changes not committed, on purpose")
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
    if bool(args.token_key) != bool(args.token_module):
        refuse("--token-key needs --token-module, and --token-module needs --token-key")
    if args.second_token_key:
        if args.second_pfx or args.second_key:
            refuse("give the second key either on a token (--second-token-key), or in a file "
                   "(--second-pfx or --second-key)")
        if not (args.second_token_module or args.token_module):
            refuse("--second-token-key needs --second-token-module (or --token-module)")
    elif args.second_pfx and (args.second_certificate or args.second_key):
        refuse("give either --second-pfx, or --second-certificate with --second-key")
    elif bool(args.second_certificate) != bool(args.second_key) and not args.second_pfx:
        refuse("--second-certificate needs --second-key, and --second-key needs --second-certificate")
    elif args.second_token_module:
        refuse("--second-token-module needs --second-token-key")
    if args.token_key:
        if args.pfx or args.key:
            refuse("give either a key on a token (--token-module, --token-key), or one in a file (--pfx or --key)")
    elif bool(args.pfx) == bool(args.certificate or args.key):
        refuse("give either --pfx, or --certificate with --key, or --token-module with --token-key")
    elif not args.pfx and not (args.certificate and args.key):
        refuse("--certificate needs --key, and --key needs --certificate")
    if not re.fullmatch(r"[!-~]+", args.address):
        refuse("the address must be ASCII without blanks (write other characters percent-encoded)")
    keys = args.signer_keys.split(";")
    if not all(re.fullmatch(r"[0-9a-f]{64}", key) for key in keys):
        refuse("--signer-keys is not a list of SHA-256 digests (lowercase hex, separated by ';')")
    check_defined(args.define, declared_settings())
    if args.out.exists() and not args.out.is_dir():
        refuse(f"{args.out} is not a folder")
    return args


def print_signer_keys(argv):
    parser = OneLineParser(prog="./dev.sh publish signer-keys")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--pfx", type=pathlib.Path)
    source.add_argument("--certificate", type=pathlib.Path)
    args = parser.parse_args(argv)
    print(FileSigner(pfx=args.pfx).signer_key if args.pfx else signer_key_of(certificate_der(args.certificate)))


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


def main(argv):
    signal.signal(signal.SIGINT, interrupt_once)
    try:
        if argv[:1] == ["signer-keys"]:
            print_signer_keys(argv[1:])
            return 0
        if argv[:1] == ["pins"]:
            print_pins(argv[1:], OneLineParser)
            return 0
        if argv[:1] == ["trust-root"]:
            trust_root(argv[1:])
            return 0
        if argv[:1] == ["verify"]:
            return verify(argv[1:])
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
    except KeyboardInterrupt:
        # Every child has ended by now (run_quietly), and the output folder
        # is only ever swapped with Ctrl-C held back.
        print("publish interrupted: nothing was published, every step it started has ended", file=sys.stderr)
        return 130
