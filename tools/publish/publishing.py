"""One publish, in order: everything that needs no build is decided first,
then the build, the signature, the check under Wine, and the output folder."""
import base64
import hashlib
import pathlib
import subprocess
import tempfile
import time

from .build import Build, building, defined_settings, source_commit
from .common import ROOT, refuse, run_quietly, without_password
from .output import SUMS_NAME, check_writable, holding, write_output
from .page import PAGE_KEYS, page_bytes, page_values, url_file_path
from .pins import pinned_keys
from .record import RECORD_NAME, RENEWAL_ROAD, judge, longest_interval, oldest_served_of, read_record, record_bytes, \
    record_entry
from .rules import Rules
from .signing import sign_with_each, signers_for
from .verify import UNSIGNED_FIELD

# The record keeps the page's signatures (base64) as it keeps the program's
# SHA-256: what the copies were told, and who signed it.
PAGE_SIGNATURES_FIELD = "page_signatures"
from .wine_check import checked_in_wine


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


# A certificate that expires sooner than this is told of at once: a version
# may have to follow before it is renewed.
EXPIRY_WARNING_DAYS = 30


def check_signers(args, signers):
    """What the new version's own copies, and time, would refuse of each signer."""
    for signer in signers:
        check_signer(args, signer)


def check_signer(args, signer):
    """What the new version's own copies, and time, would refuse of the signer."""
    if signer.display_name is not None and signer.display_name != args.signer_name:
        refuse(f"the certificate's name is {signer.display_name!r}, not the signer name {args.signer_name!r}: "
               f"the copies would refuse it (another signer's name)")
    if signer.signer_key not in args.signer_keys.split(";"):
        refuse(f"the certificate's key is not among --signer-keys: signer key not pinned "
               f"(the certificate's key is {signer.signer_key})")
    days = (signer.expires - time.time()) / 86400
    if days <= 0:
        refuse(f"the certificate expired on {signer.expires_text()}: every copy would refuse what it signs")
    if not signer.self_signed and not args.timestamp and not args.no_timestamp:
        refuse(f"the certificate is from an authority and no --timestamp is given: once it expires "
               f"({signer.expires_text()}) every copy would refuse this version's file (give the authority's "
               f"timestamp server, or --no-timestamp to do without on purpose)")


def expiry_note(signer, timestamped, interval=0):
    """The note on a certificate that expires within 30 days, or sooner than
    `interval` (seconds: the longest time between two versions so far), when
    the next version may come too late to pin a renewed key; None otherwise."""
    left = signer.expires - time.time()
    if left >= max(EXPIRY_WARNING_DAYS * 86400, interval):
        return None
    sooner = f", sooner than the longest time between two versions so far ({interval / 86400:.0f} days)" \
        if left >= EXPIRY_WARNING_DAYS * 86400 else ""
    after = "the copies refuse an update signed after that" if timestamped else \
        "without a timestamp every copy refuses what it signed from then on"
    return (f"note: the certificate expires on {signer.expires_text()}, in {left / 86400:.0f} days{sooner}: {after}; "
            f"renew it, and {RENEWAL_ROAD}")


def read_back(rules, page, stage):
    """The page's values and its signatures (DER) as the copies read them."""
    written = stage / "page-read-back.html"
    written.write_bytes(page)
    accepted, lines = rules.run("page", written)
    values = dict(line.split("=", 1) for line in lines if "=" in line)
    signatures = [bytes.fromhex(line) for line in rules.output("signatures", written).decode().split()]
    return values, signatures, rules.output("signed-bytes", written)


def expiry_notes(signers, timestamped, interval=0):
    """The notes on the certificates a version is signed with: on the one
    that lasts longest, as for a single one (renew it); on an earlier one
    that nears its end while another signs beside it, that from then on the
    other signs alone."""
    lasting = max(signers, key=lambda signer: signer.expires)
    notes = [note] if (note := expiry_note(lasting, timestamped, interval)) else []
    for signer in signers:
        if signer is not lasting and expiry_note(signer, timestamped, interval):
            notes.append(f"note: the certificate of key {signer.signer_key} expires on {signer.expires_text()}, "
                         f"in {(signer.expires - time.time()) / 86400:.0f} days: from then on sign with the one of key "
                         f"{lasting.signer_key} alone (docs/publishing.md, \"Renewing a certificate\")")
    return notes


def decide_before_building(args, signers, out, page_path, program_path):
    """Everything that can be refused without the build, each in one line,
    with the output folder held: the record, the oldest version served, and
    what the page needs (its values, the bytes its signatures will be made
    over, and the rules that read it)."""
    record = read_record(out, args.first_version, url_file_path)
    # Once given, the oldest version served stays so for every later publish.
    oldest_served = args.oldest_served or oldest_served_of(record)
    verdict = judge(record, {"signer_name": args.signer_name,
                             "certificate_keys": [signer.signer_key for signer in signers],
                             "signer_keys": args.signer_keys.split(";"), "update_page": args.update_page,
                             "address": args.address, "program_name": args.program_name,
                             "settings": defined_settings(args)},
                    oldest_served=oldest_served, forced=args.forced, change_keys=args.change_keys,
                    change_settings=args.change_settings)
    if verdict.refusal:
        refuse(verdict.refusal)
    if verdict.note:
        print(f"note: {verdict.note}", flush=True)
    for note in expiry_notes(signers, args.timestamp, longest_interval(record)):
        print(note, flush=True)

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

    values = page_values(args)
    with tempfile.TemporaryDirectory(prefix="page-", dir=build_dir) as stage:
        read, _, signed_bytes = read_back(rules, page_bytes(values), pathlib.Path(stage))
    for key in PAGE_KEYS:
        if read.get(key) != values[key]:
            refuse(f"the page would not read back as written: {key} reads {read.get(key)!r}")
    return record, oldest_served, (values, signed_bytes, rules)


def signed_page(signers, values, signed_bytes, rules, stage):
    """The page with each signer's signature of its values (base64), read
    back as the copies read it: the same five values, the same signatures,
    over the same bytes."""
    signatures = [base64.b64encode(signer.sign_page(signed_bytes, stage)).decode() for signer in signers]
    page = page_bytes(values, signatures)
    read, read_signatures, read_bytes = read_back(rules, page, stage)
    if any(read.get(key) != values[key] for key in PAGE_KEYS) or read_bytes != signed_bytes or \
            [base64.b64encode(der).decode() for der in read_signatures] != signatures:
        refuse("the signed page would not read back as written")
    return page, signatures


def publish(args):
    started = time.monotonic()
    # The one list of certificates this version is signed with, in order.
    signers = signers_for(args)
    check_signers(args, signers)
    out, page_path, program_path = output_paths(args)
    commit = source_commit(args.uncommitted)
    # From the record's reading to the writing of the next, the folder is this
    # publish's: a second one into it would otherwise drop an entry.
    with holding(out):
        check_writable(out)
        record, oldest_served, page_parts = decide_before_building(args, signers, out, page_path, program_path)
        build_and_write(args, signers, out, page_path, program_path, record, page_parts, commit, oldest_served)

    print(f"published {args.version} in {time.monotonic() - started:.1f} s, signed by "
          + " and ".join(f"{signer.display_name} (key {signer.signer_key[:16]}...)" for signer in signers) + ":")
    for path in (program_path, page_path, SUMS_NAME, RECORD_NAME):
        print(f"  {pathlib.PurePosixPath(path).as_posix()}  ({(out / path).stat().st_size} bytes)")
    print(f"upload the contents of {out} to the web host's root, the program first, the page last "
          f"({RECORD_NAME} goes up with them: it is what the next publish holds against)")


def build_and_write(args, signers, out, page_path, program_path, record, page_parts, commit, oldest_served):
    published_page = out / page_path
    build = Build(args)
    # The tree stays this publish's until its program is written out: another
    # publish from this checkout would rebuild it with its own version.
    with building(build.dir):
        steps = Steps(build.log, 6)
        steps(f"building the checker {build.checker}.exe in {build.dir}")
        build.run(build.checker)
        steps(f"building {build.program}.exe {args.version}")
        build.run(build.program)
        with tempfile.TemporaryDirectory(prefix="publish-", dir=build.dir) as stage:
            stage = pathlib.Path(stage)
            unsigned, signed = stage / "unsigned.exe", stage / "signed.exe"
            # The published program without its signature is this file, byte
            # for byte, and a rebuild of the same commit gives it again
            # (publish verify).
            unsigned_sha256 = hashlib.sha256(build.unsigned_program(unsigned)).hexdigest()
            steps("signing" + (" with two certificates" if len(signers) > 1 else "")
                  + (f" (timestamp from {args.timestamp})" if args.timestamp else ""))
            sign_with_each(signers, unsigned, signed, args.timestamp)
            # What the copies of this version will pin is what the program
            # holds, not what its build was given: read back, it must be the
            # keys its record entry will name.
            held = pinned_keys(signed.read_bytes(), "the signed program")
            if sorted(held) != sorted(args.signer_keys.split(";")):
                refuse(f"the signed program pins {';'.join(held) or 'no key'}, not --signer-keys "
                       f"{args.signer_keys}: its copies would take other updates than its record says")
            # What users download imports what the suite's builds are held
            # to: Windows' known DLLs and the common controls, nothing that
            # Windows would first look for in the folder the program lies in.
            imports = run_quietly([str(ROOT / "tools/check_imports.sh"), str(signed)], capture_output=True,
                                  stdin=subprocess.DEVNULL)
            if imports.returncode:
                refuse("the signed program's import table is not the known DLLs': "
                       + " ".join(imports.stdout.decode(errors="replace").split()))

            # The certificates that sign the program sign its page, each
            # with a signature of its own: a copy that pins any one of their
            # keys obeys the page.
            steps("signing the update page" + (" with two certificates" if len(signers) > 1 else ""))
            page, page_signatures = signed_page(signers, *page_parts, stage)
            new_page = stage / "page.html"
            new_page.write_bytes(page)

            trust = []
            if args.trust_certificate:
                for number, signer in enumerate(signers):
                    trust.append(stage / f"signer-{number}.cer")
                    trust[-1].write_bytes(signer.der)
            steps("checking the signed program under Wine as the installed program will")
            # The checker holds the keys it was built with, as the program
            # does: none from the environment (the test build would take them).
            env = without_password()
            env.pop("CORVALEN_UPDATE_SIGNER_KEYS", None)
            if reason := checked_in_wine(build, build.file(build.checker), signed, args.version,
                                         published_page if published_page.is_file() else None, trust, env,
                                         new_page):
                untrusted = " (to try a self-signed certificate: --trust-certificate)"
                keys = ", ".join(signer.signer_key for signer in signers)
                hint = {"signer key not pinned": f" (the certificate's key is {keys})",
                        "the page's signer key not pinned": f" (the certificate's key is {keys})",
                        "signature not trusted": untrusted, "certificate chain refused": untrusted,
                        "the page's certificate chain refused": untrusted}
                refuse(f"the signed program would be refused: {reason}{hint.get(reason, '')}")

            steps(f"writing {out}")
            program_bytes = signed.read_bytes()
            entry = record_entry(args, signers, hashlib.sha256(program_bytes).hexdigest(), commit,
                                 defined_settings(args), oldest_served)
            entry[UNSIGNED_FIELD] = unsigned_sha256
            entry[PAGE_SIGNATURES_FIELD] = page_signatures
            files = {program_path: program_bytes, page_path: page,
                     pathlib.PurePosixPath(RECORD_NAME): record_bytes(record + [entry])}
            write_output(out, files, sums=pathlib.PurePosixPath(SUMS_NAME))
