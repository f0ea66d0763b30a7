"""The output folder, which mirrors the web host: one publish at a time
into it, and written all at once."""
import contextlib
import hashlib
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


def check_writable(out):
    """Refuses, before anything is built, an output folder that could not be
    written: the copy is staged beside it and swapped in, so the folder that
    holds it must take a new folder, and the output folder itself be read."""
    try:
        os.rmdir(tempfile.mkdtemp(prefix=f".{out.name}.trying-", dir=out.parent))
        if out.is_dir():
            os.listdir(out)
    except OSError as error:
        refuse(f"the output could not be written, {out} is as it was: {error.strerror or error} "
               f"({error.filename or out.parent}): nothing was built")


def readable_modes():
    """The modes a web server running as another user can read: folders
    0755 and files 0644, as far as the maker's umask allows."""
    mask = os.umask(0o022)
    os.umask(mask)
    return 0o777 & ~mask | 0o700, 0o666 & ~mask | 0o600


def serve_readably(stage):
    """Every folder and file of the staged site in readable_modes: the stage
    is made 0700, and a site an earlier publish wrote so keeps its modes
    through the copy (and through the upload, rsync -a keeping them)."""
    folder_mode, file_mode = readable_modes()
    os.chmod(stage, folder_mode)
    for folder, folders, names in os.walk(stage):
        for name in folders:
            os.chmod(os.path.join(folder, name), folder_mode)
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                os.chmod(path, file_mode)


def sums_of(stage, sums):
    """SHA256SUMS as `sha256sum -c` reads it: every file the site serves (the
    programs of every version still there, the page, the record), by path."""
    lines = []
    for path in sorted(pathlib.Path(stage).rglob("*")):
        relative = pathlib.PurePosixPath(path.relative_to(stage).as_posix())
        if path.is_file() and not path.is_symlink() and relative != sums:
            lines.append(f"{hashlib.sha256(path.read_bytes()).hexdigest()}  {relative}\n")
    return "".join(lines).encode()


def write_output(out, files, sums=None):
    """Writes `files` ({path under out: bytes}) into a copy of the output
    folder beside it, with `sums` (a path under out) listing every file then
    in it, and swaps the copy in: the folder is either as it was or holds all
    of them. Any OSError is one refusal, with the folder as it was."""
    stage = previous = None
    try:
        stage = pathlib.Path(tempfile.mkdtemp(prefix=f".{out.name}.publishing-", dir=out.parent))
        if out.is_dir():
            shutil.copytree(out, stage, symlinks=True, dirs_exist_ok=True)
        for relative, data in files.items():
            path = stage / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
        if sums is not None:
            (stage / sums).write_bytes(sums_of(stage, sums))
        serve_readably(stage)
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
