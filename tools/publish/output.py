"""The output folder, which mirrors the web host: one publish at a time
into it, and written all at once."""
import contextlib
import os
import pathlib
import shutil
import signal
import tempfile

from .common import lock_waiting, refuse

SUMS_NAME = "SHA256SUMS"


@contextlib.contextmanager
def holding(out):
    """One publish at a time into an output folder, from the reading of its
    record to the writing of the next: a second one waits, and says so. The
    lock is on the folder that holds it, which stays while the output folder
    itself is swapped, and leaves no file behind."""
    parent = out.parent
    if not parent.is_dir():
        refuse(f"{parent}, the folder that would hold {out.name}, does not exist")
    descriptor = os.open(parent, os.O_RDONLY | os.O_DIRECTORY)
    try:
        lock_waiting(descriptor, f"waiting for another publish into {parent} to finish")
        yield
    finally:
        os.close(descriptor)


def write_output(out, files):
    """Writes `files` ({path under out: bytes}) into a copy of the output
    folder beside it and swaps the copy in: the folder is either as it was or
    holds all of them. Any OSError is one refusal, with the folder as it was."""
    stage = previous = None
    try:
        stage = pathlib.Path(tempfile.mkdtemp(prefix=f".{out.name}.publishing-", dir=out.parent))
        if out.is_dir():
            shutil.copytree(out, stage, symlinks=True, dirs_exist_ok=True)
        for relative, data in files.items():
            path = stage / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
        # From here the folder is swapped: a Ctrl-C would leave it between its
        # two names. The publish is as good as done, and it is not interrupted.
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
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
