"""Reading packs: Pack, Entry and TiledPicture."""

from __future__ import annotations

import json
import os
from dataclasses import dataclass, fields
from typing import Any, Iterator, Union

from . import _pakmora
from ._errors import NoEntryError

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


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


@dataclass(frozen=True)
class Entry:
    """One entry of a pack: every fact the reader tells of it.

    dict() gives the same object as the entry in `pakmora list --json`.
    """

    index: int  #: place in the entry table, from 0
    name: str  #: the stored name, as text (bytes not UTF-8 become U+FFFD)
    name_bytes: bytes  #: the stored name exactly, up to its first NUL
    type: int  #: the type code as stored
    width: int
    height: int
    offset: int  #: file offset of the data block (its width and height)
    entry_length: int  #: the stored 24-bit length (size record + payload)
    payload_length: int  #: entry_length - 4 (negative when below 4)
    bytes_per_pixel: int  #: of the pixels read() gives
    raw_size: int  #: width * height * bytes_per_pixel
    layout: str  #: "raw", "lz4", "tiled", "jpeg", or "damaged"
    tiled_picture: TiledPicture | None  #: for an entry holding a tiled picture

    @property
    def payload_offset(self) -> int:
        """File offset of the payload: offset + 4."""
        return self.offset + 4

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
            "ratio": self.ratio,
            "tiled_picture": None
            if tiled is None
            else {f.name: getattr(tiled, f.name) for f in fields(tiled)},
        }

    @classmethod
    def _from_facts(cls, facts: dict[str, Any]) -> Entry:
        facts = dict(facts)
        facts["name"] = json.loads(facts.pop("name_json"))
        tiled = facts["tiled_picture"]
        facts["tiled_picture"] = None if tiled is None else TiledPicture(**tiled)
        return cls(**facts)


EntryKey = Union[Entry, int, str, bytes]


class Pack:
    """A pack opened for reading (pakmora.open).

    len(pack), iteration over its Entry objects in table order, and lookup by
    index (negative counts from the end) or by name (str, or the stored bytes;
    the first entry of that name) with pack[key].  read() gives pictures.
    """

    def __init__(self, source: PathLike) -> None:
        if isinstance(source, (bytes, str, os.PathLike)) and not isinstance(source, bytearray):
            self._reader = _pakmora.Reader(os.fsencode(source))
        else:
            raise TypeError(
                "pakmora.open takes a path; packs in memory need the pack reader"
            )
        self._entries = [
            Entry._from_facts(self._reader.entry(i)) for i in range(self._reader.count)
        ]

    @property
    def header(self) -> bytes:
        """The 16 header bytes."""
        return self._reader.header

    @property
    def tiled(self) -> int:
        """Header byte 13: not 0 when the pictures are tiled."""
        return self.header[13]

    @property
    def tile_method(self) -> int:
        """Header byte 14: 1 run-length, 2 LZ4, 3 raw rows."""
        return self.header[14]

    @property
    def size(self) -> int:
        """Bytes of the pack."""
        return self._reader.file_size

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
        touches.  Raises RegionError for a rectangle outside the picture,
        JpegError for a JPEG block, NoEntryError for an unknown entry.
        """
        e = self[entry]
        return self._reader.read(e.index, x, y, w, h)

    def close(self) -> None:
        """Releases the pack (also done when the object goes away)."""
        self._reader = None  # type: ignore[assignment]

    def __enter__(self) -> Pack:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<pakmora.Pack of {len(self)} entries, {self.size} bytes>"


def open(source: PathLike) -> Pack:  # noqa: A001 - the module's own open, like gzip.open
    """Opens a pack for reading: a path (raw or compressed pack)."""
    return Pack(source)
