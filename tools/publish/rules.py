"""The program's pure rules (tools/publish_rules), built natively, so that a
name, an address or a version that every copy would refuse is refused before
the program's build."""
import os
import pathlib
import shutil
import subprocess
import time

from .build import COMPILER_CACHE, building, new_tree_generator
from .common import ROOT, refuse, run_quietly, without_password


class Rules:
    """One tree for every publish, configured as the native test tree
    (build/native) is, so that its compiles are found in the compiler cache
    once the tests have been built."""

    def __init__(self, log):
        self.dir = ROOT / "build/publish-rules"
        self.exe = self.dir / "bin" / "publish_rules"
        configure = ["cmake", "-S", str(ROOT), "-B", str(self.dir), *new_tree_generator(self.dir),
                     "-DCMAKE_BUILD_TYPE=Debug", "-DBUILD_TESTING=OFF"]
        env = without_password()
        if shutil.which("ccache"):
            configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
            env.update(COMPILER_CACHE)
        build = ["cmake", "--build", str(self.dir), "-j", str(os.cpu_count() or 2), "--target", "publish_rules"]
        with building(self.dir), open(log, "ab") as out:
            out.write(f"\n==== {time.ctime()}: publish_rules (native)\n".encode())
            out.flush()
            steps = [build] if (self.dir / "CMakeCache.txt").is_file() else [configure, build]
            for command in steps:
                if run_quietly(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                               env=env).returncode != 0:
                    refuse(f"the program's rules could not be built natively (see {log})")

    def run(self, *args):
        """(accepted, lines); texts go in and come out as GBK, as the program holds them."""
        result = run_quietly([str(self.exe), *(gbk(arg) for arg in args)], stdin=subprocess.DEVNULL,
                             capture_output=True, env=without_password())
        if result.returncode not in (0, 1):
            refuse(f"the program's rules did not run ({result.stderr.decode(errors='replace').strip()})")
        return result.returncode == 0, result.stdout.decode("gbk", errors="replace").splitlines()

    def output(self, *args):
        """The bytes a command writes, as they are; refused unless accepted."""
        result = run_quietly([str(self.exe), *(gbk(arg) for arg in args)], stdin=subprocess.DEVNULL,
                             capture_output=True, env=without_password())
        if result.returncode != 0:
            refuse(f"the program's rules refused {args[0]}: "
                   f"{(result.stdout or result.stderr).decode('gbk', errors='replace').strip()}")
        return result.stdout

    def verdict(self, *args):
        accepted, lines = self.run(*args)
        return None if accepted else (lines[0] if lines else "refused")


def gbk(text):
    if isinstance(text, (pathlib.Path, bytes)):
        return text
    try:
        return text.encode("gbk")
    except UnicodeEncodeError as error:
        refuse(f"{text!r}: the program's page is GBK, which cannot write {error.object[error.start:error.end]!r}")
