"""The output folder, which mirrors the web host: written all at once."""
import os
import pathlib
import shutil
import tempfile

from .common import refuse

SUMS_NAME = "SHA256SUMS"


def write_output(out, files):
    """Writes `files` ({path under out: bytes}) into a copy of the output
    folder beside it and swaps the copy in: the folder is either as it was or
    holds all of them. Any OSError is one refusal, with the folder as it was."""
    stage = previous = None
    try:
        out.parent.mkdir(parents=True, exist_ok=True)
        stage = pathlib.Path(tempfile.mkdtemp(prefix=f".{out.name}.publishing-", dir=out.parent))
        if out.is_dir():
            shutil.copytree(out, stage, symlinks=True, dirs_exist_ok=True)
        for relative, data in files.items():
            path = stage / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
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
