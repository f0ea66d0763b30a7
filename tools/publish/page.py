"""The update page the copies read, and where the site's files go."""
import pathlib
import urllib.parse

from .common import refuse

# The five values in the order the page lists them. The keys, the markers and
# the terminator are the bytes the program's page rule looks for; the checker
# reads the page back with that rule before anything is written.
FORCED_KEY, ASK_KEY, ADDRESS_KEY, NAME_KEY, VERSION_KEY = (
    "是否强制更新", "是否提示更新", "自动更新地址", "程序名字", "程序版本")
PAGE_KEYS = (FORCED_KEY, ASK_KEY, ADDRESS_KEY, NAME_KEY, VERSION_KEY)
# Each signature of the values stands after them in a line of its own, under
# a key that readers of the five values never look for.
SIGNATURE_KEY = "更新页签名"


def page_values(args):
    return {FORCED_KEY: "是" if args.forced else "否", ASK_KEY: "否" if args.forced else "是",
            ADDRESS_KEY: args.address, NAME_KEY: args.program_name, VERSION_KEY: args.version}


def page_bytes(values, signatures=()):
    """The update page, GBK: an HTML page whose section the program reads,
    with the signatures of its values (base64 texts), if any, after them."""
    lines = ["<!DOCTYPE html>", "<html><head><meta charset=\"gbk\"><title>Corvalen</title></head><body>",
             "////开始"]
    lines += [f"<p>{key}={values[key]}</p>" for key in PAGE_KEYS]
    lines += [f"<p>{SIGNATURE_KEY}={signature}</p>" for signature in signatures]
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
