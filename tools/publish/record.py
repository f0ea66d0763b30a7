"""The record of what was published, kept with the site and uploaded with it:
what the copies of each version out there accept, for every later publish to
hold against. Public facts only."""
import calendar
import hashlib
import json
import time

from .common import refuse
from .page import url_file_path

RECORD_NAME = "publish-record.json"
# What each entry must hold: what the copies of that version accept (signer
# name, pinned keys, page address, program name), what was served (address,
# the program's SHA-256), and what it was made from and signed with.
ENTRY_FIELDS = ("version", "signer_name", "signer_keys", "certificate_key", "update_page", "address",
                "program_name", "program_sha256", "settings", "source_commit", "certificate_expires")


def parse_record(text, where):
    """The versions of a record's text, oldest first; refused unless every
    entry is complete."""
    try:
        versions = json.loads(text)["published"]
        if not isinstance(versions, list) or not versions:
            raise ValueError("no version in it")
    except (ValueError, KeyError, TypeError) as error:
        refuse(f"{where} cannot be read ({error})")
    for entry in versions:
        if not isinstance(entry, dict):
            refuse(f"{where} cannot be read (an entry is not an object)")
        missing = [field for field in ENTRY_FIELDS if field not in entry]
        if missing:
            refuse(f"{where} is not complete: {entry.get('version', 'an entry')} has no {', '.join(missing)}")
        if not isinstance(entry["signer_keys"], list) or not isinstance(entry["settings"], dict):
            refuse(f"{where} cannot be read ({entry['version']}'s signer_keys or settings are of another kind)")
    return versions


def read_record(out, first_version, url_file_path):
    """The versions published into the output folder so far, oldest first.
    Without a record only the product's first version may be published, and
    only into an empty or new folder; with one, the program of its last
    version must be in the folder as it was published."""
    path = out / RECORD_NAME
    if not path.exists():
        if not first_version:
            refuse(f"{out} holds no {RECORD_NAME}: what the copies out there accept is unknown "
                   f"(publish into the folder of the earlier versions, as uploaded; "
                   f"for the product's very first version: --first-version)")
        if out.is_dir() and any(out.iterdir()):
            refuse(f"{out} is not empty but holds no {RECORD_NAME}: what its copies pin is unknown "
                   f"(the first version goes into an empty or new folder)")
        return []
    if first_version:
        refuse(f"--first-version, but {out} holds the record of earlier versions")
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, ValueError) as error:
        refuse(f"{path} cannot be read ({error})")
    record = parse_record(text, path)
    last = record[-1]
    program = out / url_file_path(last["address"], f"{last['version']}'s address in {RECORD_NAME}")
    try:
        published = hashlib.sha256(program.read_bytes()).hexdigest()
    except OSError:
        refuse(f"{program}, {last['version']}'s program, is not in {out}: it is not the folder that was published")
    if published != last["program_sha256"]:
        refuse(f"{program} is not the program {last['version']} published (its SHA-256 differs from the record's)")
    return record


# The road on which a new key strands no copy, named first wherever a key
# change is refused or due (docs/publishing.md, "Renewing a certificate").
RENEWAL_ROAD = ("sign each version with both the old and the new certificate (--second-pfx or --second-token-key "
                "for the new one) and pin both keys (--signer-keys \"OLD;NEW\" --change-keys) for as long as the "
                "old one lasts: a copy that pins only the old key then updates straight to the newest version "
                "(docs/publishing.md, \"Renewing a certificate\")")


def oldest_served_of(record):
    """The oldest version served, as the last publish that named one kept it."""
    return next((entry["oldest_served"] for entry in reversed(record) if entry.get("oldest_served")), None)


def _versions(entries):
    names = [entry["version"] for entry in entries]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def _refusal(entry, new):
    """Why the copies of `entry` would refuse or miss the new version, or None."""
    if new["signer_name"] != entry["signer_name"]:
        return f"accept only the signer name {entry['signer_name']!r}, not {new['signer_name']!r}"
    keys = new["certificate_keys"]
    if not any(key in entry["signer_keys"] for key in keys):
        signed = f"the certificate's key {keys[0]}" if len(keys) == 1 else \
            f"the key of either certificate it is signed with ({', '.join(keys)})"
        return f"do not pin {signed}: they would refuse the update"
    if new["update_page"] != entry["update_page"]:
        return f"read their update page at {entry['update_page']}, not {new['update_page']}: they would never see it"
    if new["program_name"] != entry["program_name"]:
        return (f"run as {entry['program_name']}: the update, named {new['program_name']}, "
                f"would be installed beside them")
    return None


class Verdict:
    """A publish held against the record: `refusal` (one line) or None, and
    the versions whose copies it leaves behind, with a line saying so."""

    def __init__(self, refusal=None, stranded=(), note=None):
        self.refusal, self.stranded, self.note = refusal, list(stranded), note


def judge(record, new, oldest_served=None, forced=False, change_keys=False, change_settings=False):
    """Holds a new version against every version recorded. `new` holds the
    new version's signer_name, certificate_keys (the signing certificates'),
    signer_keys (what it pins), update_page, address, program_name, settings.
    Every version from `oldest_served` on (all when None) must be served;
    those before it that would not be are named as left behind, which a
    forced update refuses: their copies would end at every start."""
    if not record:
        return Verdict()
    versions = [entry["version"] for entry in record]
    if oldest_served is not None and oldest_served not in versions:
        return Verdict(f"--oldest-served {oldest_served} is no version in the record ({', '.join(versions)})")
    first_served = versions.index(oldest_served) if oldest_served is not None else 0
    served, behind = record[first_served:], record[:first_served]

    refused = [(entry, reason) for entry in served if (reason := _refusal(entry, new))]
    if refused:
        entry, reason = refused[0]
        same = [other for other, other_reason in refused if other_reason == reason]
        behind = "" if entry is record[-1] else "to leave them behind on purpose: --oldest-served VERSION"
        if "do not pin" in reason:
            # The road that strands no copy first, leaving copies behind last.
            hint = f"; to strand no copy, {RENEWAL_ROAD}" + (f"; {behind}" if behind else "")
        else:
            hint = f" ({behind})" if behind else ""
        return Verdict(f"the copies of {_versions(same)} {reason}{hint}")
    stranded = [entry for entry in behind if _refusal(entry, new)]
    note = None
    if stranded:
        note = (f"the copies of {_versions(stranded)} will never update: they {_refusal(stranded[0], new)} "
                f"(left behind by --oldest-served {oldest_served})")
        if forced:
            return Verdict(f"--forced with versions left behind: the copies of {_versions(stranded)} would refuse "
                           f"the forced update and end at every start (use --ask, or serve them)", stranded, note)

    # One file of the site per version: the same address, or another host's
    # with the same path (which the site's folder holds once, and a host may
    # read in any case), would replace an earlier version's program.
    new_file = str(url_file_path(new["address"], "the program's address")).casefold()
    for entry in record:
        if new["address"] == entry["address"]:
            return Verdict(f"the address {new['address']} was {entry['version']}'s: a copy that read the old page "
                           f"could fetch the new file, or the old one from a cache (give each version its own)")
        if new_file == str(url_file_path(entry["address"], f"{entry['version']}'s address")).casefold():
            return Verdict(f"the address {new['address']} names the file of {entry['version']}'s address "
                           f"{entry['address']} in the site: it would replace that version's program "
                           f"(give each version a file of its own)")
    last = record[-1]
    if set(new["signer_keys"]) != set(last["signer_keys"]) and not change_keys:
        return Verdict(f"--signer-keys differs from the keys the copies of {last['version']} pin "
                       f"({';'.join(last['signer_keys'])}); to change the pinned keys on purpose, add --change-keys "
                       f"(a new key strands no copy on this road: {RENEWAL_ROAD})")
    if new["settings"] != last["settings"] and not change_settings:
        return Verdict(f"the -D settings differ from {last['version']}'s ({_settings(last['settings'])} then, "
                       f"{_settings(new['settings'])} now); to change them on purpose, add --change-settings")
    return Verdict(None, stranded, note)


def _settings(settings):
    return " ".join(f"-D {name}={value}" for name, value in sorted(settings.items())) or "none"


TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"


def longest_interval(record):
    """The longest time in seconds between two versions published one after
    the other (entries without a readable publishing time are passed over);
    0 with fewer than two."""
    times = []
    for entry in record:
        try:
            times.append(calendar.timegm(time.strptime(entry.get("published"), TIME_FORMAT)))
        except (TypeError, ValueError):
            continue
    return max((later - earlier for earlier, later in zip(times, times[1:])), default=0)


def record_entry(args, signers, program_sha256, source_commit, settings, oldest_served=None):
    """The entry of a version signed by `signers` (in signing order): the
    first one's key and expiry as every entry has held them, and each
    certificate that signed it in signed_by."""
    first = signers[0]
    return {"version": args.version, "signer_name": args.signer_name, "signer_keys": args.signer_keys.split(";"),
            "certificate_key": first.signer_key, "update_page": args.update_page, "address": args.address,
            "program_name": args.program_name, "program_sha256": program_sha256, "forced": bool(args.forced),
            "settings": settings, "source_commit": source_commit, "certificate_expires": first.expires_text(),
            "signed_by": [{"certificate_key": signer.signer_key, "name": signer.display_name,
                           "certificate_expires": signer.expires_text()} for signer in signers],
            "oldest_served": oldest_served, "timestamp": args.timestamp or None,
            "test_build": bool(args.test_build), "published": time.strftime(TIME_FORMAT, time.gmtime())}


def record_bytes(record):
    return (json.dumps({"published": record}, ensure_ascii=False, indent=1) + "\n").encode()
