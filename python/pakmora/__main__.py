# SPDX-License-Identifier: MIT
"""python3 -m pakmora ARGS: the command-line tool `pakmora` with ARGS.

Runs the tool installed with the module (or, failing that, the first
`pakmora` on PATH) in place of this process, so its exit status, output and
signals are the tool's own.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys


def _tool() -> str | None:
    try:
        from ._config import CLI, RELATIVE
    except ImportError:
        CLI, RELATIVE = "", False
    if CLI:
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), CLI) if RELATIVE else CLI
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return os.path.normpath(path)
    return shutil.which("pakmora")


def main() -> int:
    tool = _tool()
    if tool is None:
        print("pakmora: the command-line tool is not installed", file=sys.stderr)
        return 1
    argv = ["pakmora", *sys.argv[1:]]
    sys.stdout.flush()
    sys.stderr.flush()
    if os.name == "posix":
        os.execv(tool, argv)
    return subprocess.call(argv, executable=tool)


if __name__ == "__main__":
    sys.exit(main())
