# SPDX-License-Identifier: MIT
"""build and unpack: the bytes of the command-line tool, manifests as files
and as dicts, pictures that come back as they went in, errors that leave
nothing behind."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import pakmora
from conftest import run_cli


def gradient(width: int, height: int) -> Image.Image:
    x, y = np.meshgrid(np.arange(width), np.arange(height))
    rgba = np.stack([x * 9 % 256, y * 13 % 256, (x * y) % 256, 255 - x * 3 % 256], axis=-1)
    return Image.fromarray(rgba.astype(np.uint8), "RGBA")


@pytest.fixture
def pictures(tmp_path: Path) -> Path:
    folder = tmp_path / "pictures"
    folder.mkdir()
    gradient(37, 21).save(folder / "sky.png")
    gradient(7, 5).convert("RGB").save(folder / "dot.png")
    gradient(16, 8).convert("RGB").save(folder / "photo.jpg", quality=90)
    return folder


# (module options, the same on the command line)
BUILDS = [
    ({}, []),
    ({"depth": 32}, ["--depth", "32"]),
    ({"masks": "a8", "workers": 3}, ["--masks", "a8", "-j", "3"]),
    ({"tiled": "lz4", "tile": (16, 8)}, ["--tiled", "lz4", "--tile", "16x8"]),
    ({"tiled": "rle", "type": 1}, ["--tiled", "rle", "--type", "1"]),
]


@pytest.mark.parametrize("options,flags", BUILDS)
def test_build_equals_the_tool(pictures: Path, tmp_path: Path, options, flags) -> None:
    report = pakmora.build(pictures, tmp_path / "m.cpk", compress=True, **options)
    run_cli("build", pictures, "-o", tmp_path / "t.cpk", "--compress", *flags)
    assert (tmp_path / "m.cpk").read_bytes() == (tmp_path / "t.cpk").read_bytes()
    assert report.bytes == (tmp_path / "m.cpk").stat().st_size
    assert [p.name for p in report.pictures] == ["dot", "photo", "sky"]

    pakmora.build(pictures, tmp_path / "m.pack", compress=False, **options)
    run_cli("build", pictures, "-o", tmp_path / "t.pack", *flags)
    assert (tmp_path / "m.pack").read_bytes() == (tmp_path / "t.pack").read_bytes()


def test_tiles_chosen_per_picture_while_building(pictures: Path, tmp_path: Path) -> None:
    # Each picture's smallest tiles, chosen on the workers: the tool's bytes,
    # and those of compressing the raw pack with tiles="auto".
    pakmora.build(pictures, tmp_path / "m.cpk", compress=True, tiled="auto", tile=(16, 8))
    run_cli("build", pictures, "-o", tmp_path / "t.cpk", "--compress", "--tiled", "auto",
            "--tile", "16x8")
    assert (tmp_path / "m.cpk").read_bytes() == (tmp_path / "t.cpk").read_bytes()
    pakmora.build(pictures, tmp_path / "raw.pack", tiled="lz4", tile=(16, 8))
    pakmora.compress(tmp_path / "raw.pack", tmp_path / "c.cpk", tiles="auto")
    assert (tmp_path / "m.cpk").read_bytes() == (tmp_path / "c.cpk").read_bytes()
    with pytest.raises(ValueError):
        pakmora.build(pictures, tmp_path / "x.pack", tiled="auto")


def test_defaults_are_the_tools(pictures: Path, tmp_path: Path) -> None:
    # No options at all: the raw pack of `pakmora build`, layouts chosen per
    # picture (dot is opaque; sky's gradient, if it has alpha, takes rgb565a8).
    report = pakmora.build(pictures, tmp_path / "m.pack")
    run_cli("build", pictures, "-o", tmp_path / "t.pack")
    assert (tmp_path / "m.pack").read_bytes() == (tmp_path / "t.pack").read_bytes()
    assert report.bytes == report.raw_bytes
    assert {p.layout for p in report.pictures} <= {"rgb565", "rgb565a8", "jpeg"}


def test_a_dict_is_the_manifest_file(pictures: Path, tmp_path: Path) -> None:
    manifest = {
        "pack": {"tiled": "raw"},
        "defaults": {"type": 1, "tile": "8x8"},
        "picture": [{"file": "sky.png", "name": "sky", "type": 11}, {"file": "*.jpg"}],
    }
    (pictures / "pakmora.toml").write_text(
        '[pack]\ntiled = "raw"\n[defaults]\ntype = 1\ntile = "8x8"\n'
        '[[picture]]\nfile = "sky.png"\nname = "sky"\ntype = 11\n'
        '[[picture]]\nfile = "*.jpg"\n'
    )
    pakmora.build(manifest, tmp_path / "dict.pack", compress=False, base_dir=pictures)
    pakmora.build(pictures, tmp_path / "folder.pack", compress=False)
    pakmora.build(pictures / "pakmora.toml", tmp_path / "file.pack", compress=False)
    data = (tmp_path / "dict.pack").read_bytes()
    assert data == (tmp_path / "folder.pack").read_bytes() == (tmp_path / "file.pack").read_bytes()
    assert [e.name for e in pakmora.open(data)] == ["sky", "photo"]


def test_unpack_builds_back_to_the_same_pack(pictures: Path, tmp_path: Path) -> None:
    raw = tmp_path / "raw.pack"
    pakmora.build(pictures, tmp_path / "c.cpk", True, raw_dst=raw, tiled="lz4", tile=(8, 8))
    report = pakmora.unpack(raw, tmp_path / "raw")
    assert report.entries == 3 and report.files[-1].endswith("pakmora.toml")
    pakmora.build(tmp_path / "raw", tmp_path / "again.pack", compress=False)
    assert (tmp_path / "again.pack").read_bytes() == raw.read_bytes()
    # From the compressed pack: the raw pack that compresses back to it.
    pakmora.unpack(tmp_path / "c.cpk", tmp_path / "out")
    pakmora.build(tmp_path / "out", tmp_path / "again.cpk", compress=True)
    assert (tmp_path / "again.cpk").read_bytes() == (tmp_path / "c.cpk").read_bytes()
    with pytest.raises(pakmora.BuildError):
        pakmora.unpack(tmp_path / "c.cpk", tmp_path / "out")  # its files are there
    pakmora.unpack(tmp_path / "c.cpk", tmp_path / "out", force=True)


def test_pictures_come_back_as_rgba(pictures: Path, tmp_path: Path) -> None:
    pakmora.build(pictures, tmp_path / "c.cpk", True, tiled="rle", tile=(16, 16), type=11)
    with pakmora.open(tmp_path / "c.cpk") as pack:
        pixels = pack.read("sky", 5, 3, 20, 15)
        shown = Image.frombytes("RGBA", (pixels.width, pixels.height), pixels.to_rgba())
    source = Image.open(pictures / "sky.png").crop((5, 3, 25, 18))
    assert np.array_equal(np.asarray(shown), np.asarray(source))


# (manifest, what the message names)
BAD_MANIFESTS = [
    ({"picture": [{"file": "sky.png", "colour": "red"}]}, "colour"),
    ({"picture": [{"file": "missing.png"}]}, "missing.png"),
    ({"picture": [{"file": "sky.png", "name": "ninebytes"}]}, "ninebytes"),
    ({"defaults": {"layout": "cmyk"}, "picture": [{"file": "sky.png"}]}, "cmyk"),
    # An int no manifest holds: the key is named, not a bare cast failure.
    ({"picture": [{"file": "sky.png", "width": 2**64}]}, r"picture\[0\]\.width: 18446744073709551616"),
    ({"defaults": {"type": -(2**63) - 1}, "picture": [{"file": "sky.png"}]}, r"defaults\.type: -9223372036854775809"),
]


@pytest.mark.parametrize("manifest,named", BAD_MANIFESTS)
def test_bad_manifests_leave_nothing(pictures: Path, tmp_path: Path, manifest, named: str) -> None:
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(pakmora.ManifestError, match=named) as raised:
        pakmora.build(manifest, out / "x.cpk", True, base_dir=pictures)
    assert raised.value.status == 2 and raised.value.name == "manifest"
    assert list(out.iterdir()) == []


def self_dict() -> dict:
    d: dict = {"file": "sky.png"}
    d["again"] = d
    return {"picture": [d]}


def self_list() -> dict:
    items: list = [{"file": "sky.png"}]
    items.append(items)
    return {"picture": items}


def deep_dict(depth: int) -> dict:
    d: dict = {"file": "sky.png"}
    for _ in range(depth):
        d = {"x": d}
    return {"picture": [d]}


# (manifest, where the message says it goes wrong)
BAD_SHAPES = [
    (self_dict, r"manifest\.picture\[0\]\.again: the dict contains itself"),
    (self_list, r"manifest\.picture\[1\]: the list contains itself"),
    (lambda: deep_dict(200_000), r"manifest\.picture\[0\](\.x)+: .*nested deeper than 256"),
]


@pytest.mark.parametrize("make,where", BAD_SHAPES)
def test_manifests_that_hold_themselves_or_nest_too_deep(
    pictures: Path, tmp_path: Path, make, where: str
) -> None:
    with pytest.raises(pakmora.ManifestError, match=where):
        pakmora.build(make(), tmp_path / "x.cpk", base_dir=pictures)
    assert not (tmp_path / "x.cpk").exists()
    # A value met twice but not inside itself is no cycle.
    shared = {"file": "sky.png"}
    pakmora.build({"picture": [shared, shared]}, tmp_path / "y.pack", compress=False,
                  base_dir=pictures)


def test_bad_values_and_options(pictures: Path, tmp_path: Path) -> None:
    with pytest.raises(TypeError, match="float"):
        pakmora.build({"defaults": {"type": 1.5}}, tmp_path / "x")
    with pytest.raises(ValueError):
        pakmora.build(pictures, tmp_path / "x", tiled="zip")
    with pytest.raises(ValueError):
        pakmora.build(pictures, tmp_path / "x", layout="cmyk")
    (pictures / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n not really")
    with pytest.raises(pakmora.BuildError) as raised:
        pakmora.build(pictures, tmp_path / "x")
    assert raised.value.status == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pictures"]
