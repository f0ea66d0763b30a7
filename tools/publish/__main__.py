"""`python3 tools/publish ...` or `python3 -m publish ...` with tools/ on the path."""
import pathlib
import sys

if not __package__:
    # Run as a folder: the folder itself is first on the path, which would let
    # its modules pass for top-level ones; the package is found from tools/.
    sys.path[0] = str(pathlib.Path(__file__).resolve().parent.parent)

from publish.cli import main  # noqa: E402

sys.exit(main(sys.argv[1:]))
