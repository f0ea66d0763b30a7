"""What every part of a publish shares: the one-line refusal, the children
(which never see a terminal, nor the password unless they sign) and where the
checkout is."""
import contextlib
import fcntl
import os
import pathlib
import signal
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = pathlib.Path(__file__).resolve().parent
PASSWORD_VARIABLE = "CORVALEN_SIGNING_PASSWORD"
# The second certificate's password or PIN, when a version is signed with two
# (a renewal's old and new) and they differ; unset, the first one's serves.
SECOND_PASSWORD_VARIABLE = "CORVALEN_SECOND_SIGNING_PASSWORD"
PASSWORD_VARIABLES = (PASSWORD_VARIABLE, SECOND_PASSWORD_VARIABLE)


class Refusal(Exception):
    """What the program would refuse, or what cannot be published; one line."""


def refuse(reason):
    raise Refusal(reason)


def without_password(env=None):
    """An environment for a child that has no business with the password."""
    env = dict(os.environ if env is None else env)
    for variable in PASSWORD_VARIABLES:
        env.pop(variable, None)
    return env


def password_variable(second=False):
    """The variable that holds the password of the first certificate, or of
    the second one (which falls back to the first's when unset)."""
    if second and os.environ.get(SECOND_PASSWORD_VARIABLE) is not None:
        return SECOND_PASSWORD_VARIABLE
    return PASSWORD_VARIABLE


def password_given(variable=PASSWORD_VARIABLE):
    return os.environ.get(variable) is not None


# How long the children of an interrupted publish have to end on their own
# (a Wine session tears its display and server down) before they are killed.
ENDING_PATIENCE = 30


def run_quietly(command, *, input=None, capture_output=False, **options):
    """A child with no terminal: no standard input and a session of its own,
    so that openssl or osslsigncode can never open /dev/tty and ask there.
    Being out of the terminal's process group, it does not see a Ctrl-C:
    an interrupted publish ends it and everything it started here."""
    if input is not None:
        options["stdin"] = subprocess.PIPE
    if capture_output:
        options["stdout"] = options["stderr"] = subprocess.PIPE
    with subprocess.Popen(command, start_new_session=True, **options) as child:
        try:
            out, err = child.communicate(input)
        except BaseException:
            end_group(child)
            raise
    return subprocess.CompletedProcess(command, child.returncode, out, err)


def end_group(child):
    """Ends a child's process group as a Ctrl-C would have (Ninja stops its
    compiles, a Wine session reaps itself), then by force."""
    for sent in (signal.SIGINT, signal.SIGKILL):
        try:
            os.killpg(child.pid, sent)
        except ProcessLookupError:
            break
        try:
            child.wait(ENDING_PATIENCE)
        except subprocess.TimeoutExpired:
            continue
        # What the leader left in its group goes with it.
        with contextlib.suppress(ProcessLookupError):
            os.killpg(child.pid, signal.SIGKILL)
        break
    child.wait()


def interrupt_once(signum, frame):
    """The first Ctrl-C interrupts the publish; any later one would interrupt
    its cleaning up, and is ignored."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    raise KeyboardInterrupt


def readable(path, what):
    if not path.is_file():
        refuse(f"{what} {path} does not exist")
    try:
        with open(path, "rb") as file:
            file.read(1)
    except OSError as error:
        refuse(f"{what} {path} cannot be read ({error.strerror})")


def lock_waiting(descriptor, waiting):
    """Takes the lock on an open file or folder; when another publish holds
    it, says `waiting` once and waits for it."""
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print(waiting, flush=True)
        fcntl.flock(descriptor, fcntl.LOCK_EX)
