"""The facts of a JPEG block: jpeg_info and JpegInfo."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from . import _pakmora


@dataclass(frozen=True)
class JpegComponent:
    """A component of the frame header, with the tables of its first scan."""

    id: int
    h: int  #: horizontal sampling factor, 1 to 4
    v: int  #: vertical sampling factor
    quant: int  #: quantisation table id
    dc: int  #: Huffman table ids of the first scan coding it
    ac: int
    in_scan: bool  #: some scan codes it


@dataclass(frozen=True)
class JpegHuffman:
    """A Huffman table: its class ("dc" or "ac"), id and code counts."""

    table_class: str
    id: int
    counts: tuple[int, ...]  #: codes of 1 to 16 bits
    total: int


@dataclass(frozen=True)
class JpegQuant:
    """A quantisation table: 8 or 16 bits per value, and its id."""

    precision: int
    id: int


@dataclass(frozen=True)
class JpegInfo:
    """What the marker reader found in a JPEG block (or a bare JPEG stream).

    device_baseline tells whether a device's baseline decoder takes the
    stream (one interleaved baseline Huffman scan of 8-bit samples, 1 or 3
    components, the usual sampling factors); reason_text says why not.
    well_formed is False for a stream that is missing, cut or breaks the
    format; error_offset then says where, and the facts read before it stay.
    """

    well_formed: bool
    block: bool  #: the bytes start with the block header "JPEG"
    block_width: int
    block_height: int
    stream: bool  #: a JPEG stream (SOI) starts after the block header
    stream_offset: int
    stream_end: int  #: just past EOI, or where reading stopped
    trailing: int  #: bytes after EOI
    error_offset: int | None
    sof: int | None  #: n of the frame's SOFn marker
    sof_kind: str | None  #: "baseline", "extended", "progressive", "lossless"
    arithmetic: bool
    differential: bool
    precision: int  #: bits per sample
    width: int
    height: int
    component_count: int
    components: tuple[JpegComponent, ...]
    sampling: str  #: "4:2:0", "4:4:4", "4:0:0", ... ("" without a frame)
    exif: str  #: "none", "read" or "damaged"
    exif_big_endian: bool
    orientation: int | None  #: Exif orientation 1 to 8
    thumbnail: bool  #: the Exif data holds a JPEG thumbnail
    huffman_count: int
    huffman: tuple[JpegHuffman, ...]
    quant_count: int
    quant: tuple[JpegQuant, ...]
    restart_interval: int
    scan_count: int
    scan_components: int  #: of the first scan, with its parameters below
    spectral_start: int
    spectral_end: int
    approx_high: int
    approx_low: int
    scan_bytes: int  #: entropy-coded bytes of the first scan
    scan_bytes_total: int
    restart_markers: int
    device_baseline: bool
    reason: int  #: 0, or the code of reason_text
    reason_text: str | None


def jpeg_info(block: Any) -> JpegInfo:
    """Reads the markers of a JPEG block (or a bare JPEG stream).

    block is any contiguous bytes-like object: bytes, a memoryview, an
    mmap.  Every byte is checked; nothing outside it is read.
    """
    facts: dict[str, Any] = _pakmora.jpeg_facts(block)
    facts["components"] = tuple(JpegComponent(**c) for c in facts["components"])
    facts["huffman"] = tuple(JpegHuffman(**t) for t in facts["huffman"])
    facts["quant"] = tuple(JpegQuant(**t) for t in facts["quant"])
    return JpegInfo(**facts)
