"""The program's own check of the signed file, run under Wine as the
installed program runs it: the verdict every copy out there would give."""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

from .common import PACKAGE, ROOT, refuse, run_quietly, without_password

CHECK_PATIENCE = 120  # seconds for one run of the checker under Wine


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
    install's own check of the signed program, and the copies' check of the
    page's signature when a page is given. Prints one verdict line:
    "accepted", "refused: REASON" or "failed: WHAT"."""
    parser = argparse.ArgumentParser()
    parser.add_argument("checker")
    parser.add_argument("--trust", action="append", default=[])
    parser.add_argument("--page")
    parser.add_argument("file", nargs="+")
    args = parser.parse_args(argv)
    env = without_password()
    for trusted in args.trust:
        code, lines, detail = run_checker(args.checker, ["trust", wine_path(trusted)], env)
        if code != 0:
            print(f"failed: the certificate could not be trusted for the check: {lines[0] if lines else detail}")
            return 0
    code, lines, detail = run_checker(args.checker, args.file, env)
    if code == 0 and args.page:
        code, lines, detail = run_checker(args.checker, ["page", args.page], env)
    if code == 0:
        print("accepted")
    elif code == 1:
        print(f"refused: {lines[0] if lines else 'refused'}")
    else:
        print(f"failed: the checker did not run under Wine ({detail})")
    return 0


def checked_in_wine(build, checker, signed, version, published_page, trust, env, page=None):
    """The check's verdict: None when the copies out there would install it
    and, given `page`, obey the page's force."""
    command = [sys.executable, str(PACKAGE), "check-in-wine", str(checker)]
    for trusted in trust or []:
        command += ["--trust", str(trusted)]
    if page:
        command += ["--page", wine_path(page)]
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
