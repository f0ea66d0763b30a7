"""What every part of a publish shares: the one-line refusal, the children
(which never see a terminal, nor the password unless they sign) and where the
checkout is."""
import os
import pathlib
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = pathlib.Path(__file__).resolve().parent
PASSWORD_VARIABLE = "CORVALEN_SIGNING_PASSWORD"


class Refusal(Exception):
    """What the program would refuse, or what cannot be published; one line."""


def refuse(reason):
    raise Refusal(reason)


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


def readable(path, what):
    if not path.is_file():
        refuse(f"{what} {path} does not exist")
    try:
        with open(path, "rb") as file:
            file.read(1)
    except OSError as error:
        refuse(f"{what} {path} cannot be read ({error.strerror})")
