"""The record of what was published, kept with the site: what the copies of
each version out there pin, for the next publish to hold against."""
import json
import time

from .build import defined_settings
from .common import refuse

# Public facts only.
RECORD_NAME = "publish-record.json"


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


def check_against_record(args, signer, record):
    """What the copies of the last version published would refuse."""
    if not record:
        return
    last = record[-1]
    who = f"the copies of {last.get('version')}"
    if args.signer_name != last.get("signer_name"):
        refuse(f"{who} accept only the signer name {last.get('signer_name')!r}, not {args.signer_name!r}")
    pinned = list(last.get("signer_keys") or [])
    if signer.signer_key not in pinned:
        refuse(f"{who} do not pin the certificate's key {signer.signer_key}: they would refuse the update")
    if set(args.signer_keys.split(";")) != set(pinned) and not args.change_keys:
        refuse(f"--signer-keys differs from the keys {who} pin ({';'.join(pinned)}); "
               f"to change the pinned keys on purpose, add --change-keys")
    if args.update_page != last.get("update_page"):
        refuse(f"{who} read their update page at {last.get('update_page')}, not {args.update_page}")


def record_entry(args, signer):
    return {"version": args.version, "signer_name": args.signer_name, "signer_keys": args.signer_keys.split(";"),
            "certificate_key": signer.signer_key, "update_page": args.update_page, "address": args.address,
            "program_name": args.program_name, "forced": bool(args.forced), "settings": defined_settings(args),
            "test_build": bool(args.test_build), "published": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}


def record_bytes(record):
    return (json.dumps({"published": record}, ensure_ascii=False, indent=1) + "\n").encode()
