# SPDX-License-Identifier: MIT
"""Fixtures of the module's tests: the command-line tool, and sample packs
made once per run by the sample maker (raw, untiled and tiled with each tile
method) with their compressed forms as the tool writes them."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

CLI = os.environ.get("PAKMORA_CLI", "pakmora")
MKPACK = os.environ.get("PAKMORA_MKPACK", "pakmora-mkpack")

# Sample packs by name: the sample maker's options.
KINDS = {
    "untiled": [],
    "tiled-rle": ["--tiled", "1"],
    "tiled-lz4": ["--tiled", "2"],
    "tiled-raw": ["--tiled", "3"],
}


def run_cli(*args: object, check: bool = True) -> subprocess.CompletedProcess[bytes]:
    """Runs the command-line tool quietly; its output as bytes."""
    return subprocess.run(
        [CLI, "-q", *map(str, args)], capture_output=True, check=check
    )


class Sample:
    """A raw pack and the compressed pack the tool makes of it."""

    def __init__(self, folder: Path, kind: str) -> None:
        self.kind = kind
        self.raw = folder / f"{kind}.pack"
        self.compressed = folder / f"{kind}.cpk"
        subprocess.run(
            [MKPACK, "--synthetic", *KINDS[kind], str(self.raw)],
            check=True,
            capture_output=True,
        )
        run_cli("compress", self.raw, self.compressed)


@pytest.fixture(scope="session")
def samples(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Sample]:
    folder = tmp_path_factory.mktemp("samples")
    return {kind: Sample(folder, kind) for kind in KINDS}


@pytest.fixture(params=list(KINDS))
def sample(request: pytest.FixtureRequest, samples: dict[str, Sample]) -> Sample:
    return samples[request.param]
