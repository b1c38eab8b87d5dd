# SPDX-License-Identifier: MIT
"""The Python page's first section (docs/python.md, linked from the README),
run as written: its example, the line that imports the module from the build
tree, and the virtual environment's lines against an install into a fresh
prefix."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest
from PIL import Image

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PAKMORA_BUILD_DIR", ROOT / "build"))


def section() -> str:
    text = (ROOT / "docs" / "python.md").read_text(encoding="utf-8")
    start = text.index("# From Python\n")
    return text[start : text.index("\n## ", start + 1)]


def shell(command: str, cwd: Path) -> subprocess.CompletedProcess[str]:
    """command as a user types it, in cwd, with HOME there too."""
    env = dict(os.environ, HOME=str(cwd))
    return subprocess.run(
        ["bash", "-euo", "pipefail", "-c", command],
        cwd=cwd,
        env=env,
        capture_output=True,
        text=True,
        timeout=120,
    )


@pytest.fixture
def home(tmp_path: Path) -> Path:
    # "build" as the README names it: this build.
    (tmp_path / "build").symlink_to(BUILD)
    return tmp_path


def test_the_example_runs(home: Path) -> None:
    code = re.search(r"```python\n(.*?)```", section(), re.S)
    assert code, "no Python example"
    (home / "icons").mkdir()
    Image.new("RGBA", (32, 32), (200, 40, 90, 255)).save(home / "icons" / "home.png")
    Image.new("RGBA", (16, 16), (0, 0, 0, 0)).save(home / "icons" / "empty.png")
    (home / "example.py").write_text(code.group(1), encoding="utf-8")
    r = shell(f"{sys.executable} example.py", home)  # the Python the module is built for
    assert r.returncode == 0, r.stderr
    assert "('home', 32, 32, 'lz4')" in r.stdout
    assert Image.open(home / "home.png").size == (16, 16)


def test_the_build_tree_line_runs(home: Path) -> None:
    line = re.search(r"`(PYTHONPATH=build/python [^`]*)`", section())
    assert line, "no build-tree line"
    env_free = dict(os.environ)
    env_free.pop("PYTHONPATH", None)
    r = subprocess.run(
        ["bash", "-c", line.group(1)], cwd=home, env=env_free, capture_output=True, text=True
    )
    assert r.returncode == 0, r.stderr


def test_the_virtual_environment_lines_run(home: Path) -> None:
    # The indented block after "In a virtual environment", line by line.
    s = section()
    block = s[s.index("In a virtual\nenvironment") :].split("\n\n")[1]
    lines = [line.strip() for line in block.splitlines() if line.startswith("    ")]
    assert any("venv" in line for line in lines), block
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)  # the venv must find the module by itself
    for line in lines:
        r = subprocess.run(
            ["bash", "-euo", "pipefail", "-c", line],
            cwd=home,
            env=dict(env, HOME=str(home)),
            capture_output=True,
            text=True,
            timeout=120,
        )
        assert r.returncode == 0, f"{line}\n{r.stdout}\n{r.stderr}"
    assert r.stdout.strip() == subprocess.run(
        [sys.executable, "-c", "import pakmora; print(pakmora.library_version())"],
        capture_output=True,
        text=True,
    ).stdout.strip()
