# SPDX-License-Identifier: MIT
"""From pictures to a pack and back: build and unpack."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any, Mapping, Union

from . import _pakmora
from ._errors import BuildError, ManifestError
from ._pack import PathLike

#: A manifest: its file, a folder of pictures (with or without a manifest),
#: or the manifest's tables as a dict.
ManifestSource = Union[str, "os.PathLike[str]", Mapping[str, Any]]

_TILE_METHODS = {"rle": 1, "lz4": 2, "raw": 3}


@dataclass(frozen=True)
class BuiltPicture:
    """One picture of a built pack."""

    name: str  #: printable: bytes outside ASCII 0x21..0x7e as \\xNN
    file: str  #: its input, relative to the manifest's folder
    type: int
    layout: str  #: the pixel layout's name, "jpeg" or "raw"
    width: int
    height: int
    bytes: int  #: payload bytes in the raw pack
    colour: str | None = None  #: "#rrggbb" of a picture stored as a mask (a8)
    palette: int | None = None  #: an i8 picture: the index of the palette entry it finds
    copy_of: int | None = None  #: a copy of a shared palette: the index of the first


@dataclass(frozen=True)
class BuildReport:
    """What build() made."""

    pictures: tuple[BuiltPicture, ...]
    inputs: tuple[str, ...]  #: the manifest and every picture, for a build system
    raw_bytes: int  #: bytes of the raw pack
    bytes: int  #: bytes of the pack written to dst (the compressed one with compress)


@dataclass(frozen=True)
class UnpackReport:
    """What unpack() wrote."""

    entries: int
    files: tuple[str, ...]  #: the files written, the manifest last
    notes: tuple[str, ...]  #: what could not be restored, and unused layout rules


def _raise(status: int, error: str) -> None:
    if status == ManifestError.status:
        raise ManifestError(error)
    if status != 0:
        raise BuildError(error)


def _source(source: ManifestSource) -> Any:
    if isinstance(source, Mapping):
        return dict(source)
    return os.fsdecode(source)


def build(
    source: ManifestSource,
    dst: PathLike,
    compress: bool = False,
    *,
    raw_dst: PathLike | None = None,
    base_dir: PathLike | None = None,
    type: int | None = None,
    layout: str | None = None,
    tiled: str | int | None = None,
    tile: tuple[int, int] | None = None,
    recode: bool | None = None,
    depth: int | None = None,
    masks: str | None = None,
    workers: int = 0,
) -> BuildReport:
    """Builds a pack from pictures (PNG and JPEG files).

    source is a manifest file (TOML or JSON), a folder (its pakmora.toml or
    pakmora.json, else every .png, .jpg and .jpeg in it, sorted by name), or
    the manifest as a dict of the same tables, its paths relative to base_dir
    (default: the current folder).  The same inputs always give the same bytes.

    compress: dst is the compressed pack, each picture compressed as it is
    made (and raw_dst, when given, keeps the raw one); else dst is the raw
    pack.  type, layout, tiled ("rle", "lz4", "raw", or with compress "auto":
    each picture by its smallest method), tile ((width, height)), recode (JPEG
    files as pixels), depth (16 or 32: the layouts chosen per picture) and
    masks ("a8": one-colour pictures as masks) are the defaults for what the
    manifest leaves open; every default is the command line's
    (docs/building-packs.md).  workers decode, convert and compress (0: one
    per core).  Raises ManifestError for a
    wrong manifest or setting, BuildError when a picture cannot be read or
    stored, Error for a failed compression; no output is left behind then.
    """
    from . import _write_output, compress as compress_pack

    tiles = "auto" if tiled == "auto" else "header"
    if tiles == "auto" and not compress:
        raise ValueError('tiled="auto" chooses each picture\'s tiles while compressing')
    if tiles == "auto":
        tiled = "lz4"  # what the raw pack's header says until compression chooses
    method = _TILE_METHODS.get(tiled, tiled) if isinstance(tiled, str) else tiled
    if isinstance(tiled, str) and method is tiled:
        raise ValueError(f'tiled is "rle", "lz4", "raw", "auto" or 1 to 3, not {tiled!r}')
    src = _source(source)
    folder = os.fsdecode(base_dir) if base_dir is not None else os.getcwd()
    report: dict[str, Any] = {}

    def make_raw(_: object, raw: bytes) -> None:
        status, error, facts = _pakmora.build_raw(
            src, folder, raw, type, layout, method, tile, recode, depth, masks, workers
        )
        _raise(status, error)
        report.update(facts)

    def make_compressed(_: object, packed: bytes) -> None:
        # Each picture compressed as it is made: no raw pack is written.
        status, error, facts = _pakmora.build_raw(
            src, folder, "", type, layout, method, tile, recode, depth, masks, workers,
            os.fsdecode(packed), tiles == "auto",
        )
        _raise(status, error)
        report.update(facts)

    if not compress:
        if raw_dst is not None:
            raise ValueError("raw_dst needs compress=True (without it dst is the raw pack)")
        _write_output(None, dst, make_raw)
    elif raw_dst is None:
        _write_output(None, dst, make_compressed)
    else:
        _write_output(None, raw_dst, make_raw)
        compress_pack(raw_dst, dst, workers=workers, tiles=tiles)
    return BuildReport(
        pictures=tuple(BuiltPicture(**p) for p in report["pictures"]),
        inputs=tuple(report["inputs"]),
        raw_bytes=report["pack_bytes"],
        bytes=os.path.getsize(dst),
    )


def unpack(
    pack: PathLike,
    dst_dir: PathLike,
    *,
    layouts: Mapping[int, str] | None = None,
    force: bool = False,
) -> UnpackReport:
    """Writes a pack (raw or compressed) as pictures and a manifest.

    One PNG per picture (in the layout of layouts[type], else the default for
    its pixel size), .jpg for a JPEG block, and dst_dir/pakmora.toml, which
    build(dst_dir, ..., compress=False) turns back into the same raw pack.
    force replaces the files of an earlier unpack.  Raises BuildError or
    ManifestError; after a failure nothing of this call stays behind.
    """
    rules = sorted((layouts or {}).items())
    status, error, facts = _pakmora.unpack(
        os.fsdecode(pack), os.fsdecode(dst_dir), rules, force
    )
    _raise(status, error)
    return UnpackReport(
        entries=facts["entries"], files=tuple(facts["files"]), notes=tuple(facts["notes"])
    )
