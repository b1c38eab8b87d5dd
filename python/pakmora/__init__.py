# SPDX-License-Identifier: MIT
"""Picture resource packs: build, compress, decompress, list and read them.

A pack is one file of named pictures for embedded devices.  This module is
a host of libpakmora and of the pack builder the command-line tool uses:

    import pakmora
    pakmora.build("icons/", "icons.pack", compress=False)   # PNG/JPEG files -> raw pack
    pakmora.compress("icons.pack", "icons.cpk")             # every core; same bytes as 1
    with pakmora.open("icons.cpk") as pack:                 # a path, bytes, or an mmap
        for entry in pack:
            print(entry.name, entry.width, entry.height, entry.storage)
        pixels = pack.read("home", 0, 0, 16, 16)   # buffer of shape (16, 16, bytes per pixel)
        rgba = pixels.to_rgba()                    # for PIL.Image.frombytes("RGBA", ...)

Whole-pack jobs: compress, decompress, listing (each with workers, progress
and log callables).  Reading: open -> Pack of Entry objects, Pack.read ->
Pixels (NumPy wraps them without a copy), Pixels.to_rgba with LAYOUTS.
Building: build (a manifest file, a folder, or a dict) and unpack.  JPEG
blocks: jpeg_info.  Type codes: compress_type, decompress_type,
type_bytes_per_pixel.

Jobs release the GIL while they run, so threads can run jobs at once.  Every
failure raises pakmora.Error (a subclass per status of the library, with
.status and .name).  Outputs are written beside their target under a
temporary name and renamed into place only when the job succeeded: a failed
job leaves no file behind, and the input is never overwritten.

`python3 -m pakmora ARGS` runs the command-line tool with ARGS.
"""

from __future__ import annotations

import os
import secrets
from typing import Callable, Optional

from . import _pakmora
from ._build import BuildReport, BuiltPicture, UnpackReport, build, unpack
from ._errors import (
    ArgumentError,
    BuildError,
    CompressError,
    Error,
    JpegError,
    MagicError,
    MalformedError,
    ManifestError,
    NoEntryError,
    NotPackError,
    OpenError,
    OutOfMemoryError,
    ReadError,
    RegionError,
    StoppedError,
    TooLongError,
    WriteError,
)
from ._jpeg import JpegComponent, JpegHuffman, JpegInfo, JpegQuant, jpeg_info
from ._pack import Entry, Pack, PathLike, TiledPicture, open
from ._pakmora import Pixels, compress_type, decompress_type, type_bytes_per_pixel

from ._config import VERSION as __version__

__license__ = "MIT"

#: The pixel layouts Pixels.to_rgba knows, as (name, bytes per pixel), in
#: memory byte order: "rgb565" is a little-endian 16-bit word.
LAYOUTS: list[tuple[str, int]] = list(_pakmora.layouts)

#: progress(entry, count, bytes_in, bytes_out): return False to stop the job.
ProgressFn = Callable[[int, int, int, int], Optional[bool]]
#: log(message): each library message, as it is sent (Latin-1 text).
LogFn = Callable[[str], None]

__all__ = [
    "ArgumentError",
    "BuildError",
    "BuildReport",
    "BuiltPicture",
    "CompressError",
    "Entry",
    "Error",
    "JpegComponent",
    "JpegError",
    "JpegHuffman",
    "JpegInfo",
    "JpegQuant",
    "LAYOUTS",
    "MagicError",
    "MalformedError",
    "ManifestError",
    "NoEntryError",
    "NotPackError",
    "OpenError",
    "OutOfMemoryError",
    "Pack",
    "Pixels",
    "ReadError",
    "RegionError",
    "StoppedError",
    "TiledPicture",
    "TooLongError",
    "UnpackReport",
    "WriteError",
    "build",
    "compress",
    "compress_type",
    "decompress",
    "decompress_type",
    "jpeg_info",
    "library_version",
    "listing",
    "open",
    "type_bytes_per_pixel",
    "unpack",
]


def library_version() -> str:
    """The version of the libpakmora the module loaded."""
    return _pakmora.library_version()


def _same_file(a: bytes, b: bytes) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def _write_output(
    src: PathLike | None, dst: PathLike, run: Callable[[bytes | None, bytes], None]
) -> None:
    """Runs a job into a new file beside dst, renamed to dst once it succeeded.

    The temporary file is removed whatever goes wrong, an interruption
    included; an existing dst is replaced (with its permissions kept) only
    by a complete output, and never when it is the input.
    """
    src_b, dst_b = None if src is None else os.fsencode(src), os.fsencode(dst)
    shown = os.fsdecode(dst_b)
    if src_b is not None and _same_file(src_b, dst_b):
        raise OpenError(f"cannot open output {shown}: it is the input")
    if os.path.isdir(dst_b):
        raise OpenError(f"cannot open output {shown}: it is a folder")
    folder, name = os.path.split(dst_b)
    for _ in range(100):
        tmp = os.path.join(
            folder, b"." + name[:200] + b".pakmora-" + secrets.token_hex(3).encode()
        )
        try:
            os.close(os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            break
        except FileExistsError:
            continue
        except OSError as e:
            raise OpenError(f"cannot open output {shown}: {e.strerror}") from None
    else:
        raise OpenError(f"cannot open output {shown}: no free temporary name")
    try:
        run(src_b, tmp)
        try:
            os.chmod(tmp, os.stat(dst_b).st_mode & 0o7777)
        except OSError:
            pass
        try:
            os.replace(tmp, dst_b)
        except OSError as e:
            raise WriteError(f"cannot put {shown} in place: {e.strerror}") from None
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def compress(
    src: PathLike,
    dst: PathLike,
    *,
    workers: int = 0,
    payloads_only: bool = False,
    tiles: str = "header",
    progress: ProgressFn | None = None,
    log: LogFn | None = None,
) -> None:
    """Compresses the raw pack src into dst.

    workers: threads converting entries at once, 0 (one per core) to 256; the
    output is byte for byte the same for any count.  payloads_only: write the
    padded compressed payloads alone, no header and table.  tiles: in a tiled
    pack, "header" stores every picture by the header's tile method, "auto"
    each by the method that stores it smallest (`compress --method auto`).
    progress(entry, count, bytes_in, bytes_out) is called as entries are
    done and stops the job by returning False (StoppedError); log(message)
    receives each library message.  An exception raised by either stops the
    job and is raised once it has ended.  Raises Error (its subclass for the
    status) on failure; dst is then left as it was.
    """
    _write_output(
        src,
        dst,
        lambda s, d: _pakmora.compress(
            s,
            d,
            workers=workers,
            payloads_only=payloads_only,
            tiles=tiles,
            progress=progress,
            log=log,
        ),
    )


def decompress(
    src: PathLike,
    dst: PathLike,
    *,
    workers: int = 0,
    progress: ProgressFn | None = None,
    log: LogFn | None = None,
) -> None:
    """Decompresses the compressed pack src into the raw pack dst.

    Options and failures as for compress().
    """
    _write_output(
        src,
        dst,
        lambda s, d: _pakmora.decompress(s, d, workers=workers, progress=progress, log=log),
    )


def listing(
    src: PathLike,
    dst: PathLike | None = None,
    *,
    progress: ProgressFn | None = None,
    log: LogFn | None = None,
) -> str | None:
    """The text listing of the pack src, one CR LF line per entry.

    Written to dst when given (and None returned); otherwise returned as a
    str (Latin-1: one character per byte of the listing).  Failures as for
    compress().
    """

    def run(s: bytes, d: bytes) -> None:
        _pakmora.listing(s, d, workers=1, progress=progress, log=log)

    if dst is not None:
        _write_output(src, dst, run)
        return None
    text = _pakmora.listing_text(os.fsencode(src), workers=1, progress=progress, log=log)
    return text.decode("latin-1")


# Shown as pakmora.Error, pakmora.Pack, ... in help() and in reprs.
for _name in __all__:
    _obj = globals()[_name]
    if isinstance(_obj, type) or callable(_obj):
        try:
            _obj.__module__ = __name__
        except (AttributeError, TypeError):
            pass
del _name, _obj
