# SPDX-License-Identifier: MIT
"""Reading packs: Pack, Entry and TiledPicture."""

from __future__ import annotations

import builtins
import codecs
import mmap
import os
import warnings
import weakref
from dataclasses import dataclass, fields, replace
from typing import Any, Iterator, Mapping, Union

from . import _pakmora
from ._errors import NoEntryError, OpenError
from ._jpeg import JpegInfo, jpeg_info, listed

_TYPE_JPEG = 38

#: A file name, as the jobs take it.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: What open() takes: a path, or a pack's bytes in a buffer.
Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, mmap.mmap]


@dataclass(frozen=True)
class TiledPicture:
    """The header of a stored tiled picture, and the sizes of its tiles."""

    magic: str  #: "C4ZL", "CELR" or "CWAR"
    magic_value: int  #: the 4 magic bytes as a little-endian number
    layout: str  #: "tiles" (a record per tile) or "whole" (rows, no records)
    width: int
    height: int
    tile_width: int
    tile_height: int
    pixel_format: int  #: the pixel-format code, 1 to 7
    bytes_per_pixel: int
    tile_count: int  #: as stored: the low 16 bits of the grid's count
    tiles: int  #: tiles of the grid (0 for the "whole" layout)
    smallest_tile: int | None  #: payload bytes; None when unknown or no tiles
    largest_tile: int | None


def _name_text(name: bytes) -> str:
    """A stored name as text: UTF-8 where its bytes are well-formed UTF-8,
    U+FFFD for each other byte (the rule of list --json's "name")."""
    return name.decode("utf-8", "pakmora-byte")


codecs.register_error("pakmora-byte", lambda e: ("\ufffd" * (e.end - e.start), e.end))


@dataclass(frozen=True)
class Entry:
    """One entry of a pack: every fact the reader tells of it.

    dict() gives the same object as the entry in `pakmora list --json`.
    """

    index: int  #: place in the entry table, from 0
    name: str  #: the stored name as text (bytes that are not UTF-8 become U+FFFD)
    name_bytes: bytes  #: the stored name exactly, up to its first NUL
    type: int  #: the type code as stored
    width: int
    height: int
    offset: int  #: file offset of the data block (its width and height)
    entry_length: int  #: the stored 24-bit length (size record + payload)
    bytes_per_pixel: int  #: of the pixels read() gives
    #: how the payload is stored: "raw", "raw_tile_size" (raw pixels behind
    #: the tile size a tiled raw pack asks for), "lz4", "tiled", "jpeg", or
    #: "damaged" (status tells why)
    storage: str
    status: int  #: 0, or the library's status for a damaged entry
    tile_size: tuple[int, int] | None  #: the tile size asked, for "raw_tile_size"
    tiled_picture: TiledPicture | None  #: for a "tiled" entry
    jpeg: JpegInfo | None = None  #: what a JPEG block (type 38) holds
    #: the pixel layout ("rgb565", ... as in LAYOUTS): the one the layouts
    #: given to open() name for the entry's type, else the pack's layout note's
    #: for its pixel size; None when neither names one (and for a JPEG block)
    pixel_layout: str | None = None
    #: an i8 picture's palette: the index of the entry whose colours its
    #: indices pick (its own palette right after it, else the nearest shared
    #: one before it); None when it has none, and for every other entry
    palette: int | None = None

    @property
    def layout(self) -> str:
        """The storage form: deprecated, use storage (layout goes in 2.1;
        elsewhere "layout" means the pixel layout)."""
        warnings.warn(
            "Entry.layout is the storage form and is deprecated: use Entry.storage "
            "(Entry.pixel_layout is the pixel layout)",
            DeprecationWarning,
            stacklevel=2,
        )
        return self.storage

    @property
    def payload_offset(self) -> int:
        """File offset of the payload: offset + 4."""
        return self.offset + 4

    @property
    def payload_length(self) -> int:
        """entry_length - 4 (negative when the length is below 4)."""
        return self.entry_length - 4

    @property
    def raw_size(self) -> int:
        """width * height * bytes_per_pixel."""
        return self.width * self.height * self.bytes_per_pixel

    @property
    def ratio(self) -> int | None:
        """payload_length * 100 // raw_size; None without a raw size."""
        if self.raw_size <= 0 or self.payload_length < 0:
            return None
        return self.payload_length * 100 // self.raw_size

    def dict(self) -> dict[str, Any]:
        """The entry as `pakmora list --json` writes it."""
        tiled = self.tiled_picture
        return {
            "index": self.index,
            "name": self.name,
            "name_hex": self.name_bytes.hex(),
            "type": self.type,
            "width": self.width,
            "height": self.height,
            "offset": self.offset,
            "payload_offset": self.payload_offset,
            "entry_length": self.entry_length,
            "payload_length": self.payload_length,
            "bytes_per_pixel": self.bytes_per_pixel,
            "raw_size": self.raw_size,
            "pixel_layout": self.pixel_layout,
            **({"palette": self.palette} if self.pixel_layout == "i8" else {}),
            "ratio": self.ratio,
            "tiled_picture": None
            if tiled is None
            else {f.name: getattr(tiled, f.name) for f in fields(tiled)},
            "jpeg": None if self.jpeg is None else listed(self.jpeg, self.width, self.height),
        }

    @classmethod
    def _from_facts(
        cls, facts: dict[str, Any], data: memoryview, layouts: Mapping[int, str]
    ) -> Entry:
        facts = dict(facts)
        facts["storage"] = facts.pop("layout")
        rule = _pixel_layout(facts["type"], facts["storage"], layouts)
        if rule is not None or "pixel_layout" not in facts:
            facts["pixel_layout"] = rule  # a rule given wins over the pack's note
        if facts["type"] == _TYPE_JPEG:  # the stored bytes, as far as the pack holds them
            at = facts["offset"] + 4
            facts["jpeg"] = jpeg_info(data[at : at + max(facts["entry_length"] - 4, 0)])
        facts["name_bytes"] = name = facts.pop("name")
        facts["name"] = _name_text(name)
        tiled = facts["tiled_picture"]
        facts["tiled_picture"] = None if tiled is None else TiledPicture(**tiled)
        return cls(**facts)


def _pixel_layout(type_code: int, storage: str, layouts: Mapping[int, str]) -> str | None:
    """The layout rule of an entry's type, as --show reads one: a rule for a
    raw type covers its compressed form; tiled pictures (39) have lost their
    type, JPEG blocks have no pixels."""
    if storage in ("jpeg", "damaged") or type_code == 39:
        return None
    if type_code in layouts:
        return layouts[type_code]
    raw = _pakmora.decompress_type(type_code)
    return layouts.get(raw) if raw != type_code else None


def _layout_rules(layouts: Mapping[int, str] | None) -> dict[int, str]:
    """layouts checked: type codes 0 to 255, names of LAYOUTS."""
    if not layouts:
        return {}
    known = {name for name, _ in _pakmora.layouts} | {"i8"}
    sizes = dict(_pakmora.layouts, i8=1)
    rules: dict[int, str] = {}
    for code, name in layouts.items():
        if not isinstance(code, int) or not 0 <= code <= 255:
            raise ValueError(f"layouts: {code!r} is no type code (0 to 255)")
        if name not in known:
            raise ValueError(f"layouts: unknown layout {name!r} (layouts: {', '.join(sorted(known))})")
        bpp = _pakmora.type_bytes_per_pixel(code)
        size = sizes[name]
        if bpp > 0 and bpp != size:
            raise ValueError(f"layouts: {name} has {size}-byte pixels, type {code} has {bpp}")
        rules[code] = name
    return rules


def _with_palettes(entries: list[Entry]) -> list[Entry]:
    """The entries with each i8 picture's palette, found as preview finds it."""
    found = _pakmora.find_palettes(
        [
            (
                e.name_bytes,
                e.pixel_layout,
                0 if e.storage in ("jpeg", "damaged") else e.bytes_per_pixel,
                e.width,
                e.height,
            )
            for e in entries
        ]
    )
    return [e if p < 0 else replace(e, palette=p) for e, p in zip(entries, found)]


EntryKey = Union[Entry, int, str, bytes]

#: Bytes of decoded tiles (or whole LZ4 pictures) a Pack keeps by default.
CACHE_BYTES = 4 << 20


class Pack:
    """A pack opened for reading (pakmora.open).

    len(pack), iteration over its Entry objects in table order, and lookup by
    index (negative counts from the end) or by name (str, or the stored bytes;
    the first entry of that name) with pack[key].  read() gives pictures,
    payload() the bytes of an entry as stored.  Reads from several threads
    are safe; they take turns on the pack's cache.
    """

    def __init__(
        self,
        source: Source,
        *,
        form: str = "auto",
        cache_bytes: int = CACHE_BYTES,
        layouts: Mapping[int, str] | None = None,
    ) -> None:
        self._map: mmap.mmap | None = None
        rules = _layout_rules(layouts)
        if isinstance(source, (str, os.PathLike)):
            data: Any = self._map_file(source)
        else:
            data = source
        try:
            self._reader: _pakmora.Reader | None = _pakmora.Reader(data, cache_bytes, form)
            self._header, self._size = self._reader.header, self._reader.size
            with memoryview(data) as view:
                entries = [
                    Entry._from_facts(self._reader.entry(i), view, rules)
                    for i in range(self._reader.count)
                ]
            self._entries = _with_palettes(entries)
        except BaseException:
            self._reader = None
            self.close()
            raise

    def _map_file(self, path: str | os.PathLike[str]) -> Any:
        try:
            with builtins.open(path, "rb") as f:
                try:
                    self._map = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
                    return self._map
                except (ValueError, OSError):  # an empty file, or one that cannot be mapped
                    return f.read()
        except OSError as e:
            raise OpenError(f"cannot open {os.fsdecode(path)}: {e.strerror}") from None

    @property
    def header(self) -> bytes:
        """The 16 header bytes."""
        return self._header

    @property
    def tiled(self) -> int:
        """Header byte 13: not 0 when the pictures are tiled."""
        return _pakmora.header_fields(self.header)[1]

    @property
    def tile_method(self) -> int:
        """Header byte 14: 1 run-length, 2 LZ4, 3 raw rows."""
        return _pakmora.header_fields(self.header)[2]

    @property
    def layouts(self) -> dict[int, str | None] | None:
        """The layout note in the header: pixel size (1 to 4) to layout name,
        None for a size it names none; None when the pack has no note."""
        return _pakmora.noted_layouts(self.header)

    @property
    def size(self) -> int:
        """Bytes of the pack."""
        return self._size

    def __len__(self) -> int:
        return len(self._entries)

    def __iter__(self) -> Iterator[Entry]:
        return iter(self._entries)

    def __getitem__(self, key: EntryKey) -> Entry:
        if isinstance(key, Entry):
            key = key.index
        if isinstance(key, int):
            try:
                return self._entries[key]
            except IndexError:
                raise NoEntryError(f"no entry {key} in a pack of {len(self)}") from None
        if isinstance(key, (str, bytes)):
            for e in self._entries:
                if (e.name if isinstance(key, str) else e.name_bytes) == key:
                    return e
            raise NoEntryError(f"no entry named {key!r}")
        raise TypeError(f"entries are found by index or name, not by {type(key).__name__}")

    def __contains__(self, key: object) -> bool:
        try:
            self[key]  # type: ignore[index]
        except (NoEntryError, TypeError):
            return False
        return True

    def get(self, key: EntryKey, default: Entry | None = None) -> Entry | None:
        """pack[key], or default when there is no such entry."""
        try:
            return self[key]
        except NoEntryError:
            return default

    def read(
        self,
        entry: EntryKey,
        x: int = 0,
        y: int = 0,
        w: int | None = None,
        h: int | None = None,
    ) -> _pakmora.Pixels:
        """The pixels of a rectangle of an entry's picture, the whole picture by default.

        (x, y) is the top-left pixel; w and h default to the rest of the
        picture.  A tiled picture decodes only the tiles the rectangle
        touches, and neighbouring reads reuse the pack's cache.  Raises
        RegionError for a rectangle outside the picture, JpegError for a JPEG
        block, NoEntryError for an unknown entry, MalformedError or
        MagicError for a picture that does not decode.
        """
        e = self[entry]
        palette = -1 if e.palette is None else e.palette
        return self._live().read(e.index, x, y, w, h, palette)

    def read_into(self, entry: EntryKey, out: Any, x: int = 0, y: int = 0) -> None:
        """Reads the rectangle at (x, y) the size of out into out, in place.

        out is a writable buffer of bytes shaped (height, width,
        bytes_per_pixel) whose pixels and rows are contiguous, such as a
        NumPy view canvas[top:top + h, left:left + w] of a larger uint8
        canvas: rows are written through its stride, nothing else of it is
        touched.  Failures as for read(); ValueError for a buffer of another
        shape.
        """
        self._live().read_into(self[entry].index, x, y, out)

    def payload(self, entry: EntryKey) -> bytes:
        """The entry's payload as stored (a JPEG block for jpeg_info, say)."""
        return self._live().payload(self[entry].index)

    def _live(self) -> _pakmora.Reader:
        if self._reader is None:
            raise ValueError("the pack is closed")
        return self._reader

    def close(self) -> None:
        """Releases the pack and its file (also done when the object goes away).

        Reads begun before close() on other threads run to their end: the
        file's mapping closes when the last of them returns.  Calls made
        after it raise ValueError.
        """
        reader, self._reader = self._reader, None
        file_map, self._map = self._map, None
        if file_map is None:
            return
        if reader is None:
            file_map.close()
            return
        # The mapping closes as the reader goes, which holds a view of it:
        # at once, or when a read still running on another thread ends.
        weakref.finalize(reader, file_map.close)

    def __enter__(self) -> Pack:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<pakmora.Pack of {len(self)} entries>"


def open(  # noqa: A001 - the module's own open, like gzip.open
    source: Source,
    *,
    form: str = "auto",
    cache_bytes: int = CACHE_BYTES,
    layouts: Mapping[int, str] | None = None,
) -> Pack:
    """Opens a pack, raw or compressed, for reading.

    source is a path (str or os.PathLike; the file is mapped, not read), or
    the pack's bytes in any contiguous buffer (bytes, bytearray, memoryview,
    mmap), which are used in place and must not change while the Pack lives.
    form says what the pack holds when the caller knows it ("raw" or
    "compressed"); "auto" tells it entry by entry.  cache_bytes: memory for
    decoded tiles, so that neighbouring rectangles decode nothing twice.
    layouts: type code -> pixel layout, the rules of --show and of a
    manifest's [layouts] table, which give entries their pixel_layout.
    """
    return Pack(source, form=form, cache_bytes=cache_bytes, layouts=layouts)
