# SPDX-License-Identifier: MIT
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


def listed(info: JpegInfo, entry_width: int, entry_height: int) -> dict[str, Any]:
    """The "jpeg" object `pakmora list --json` writes for a JPEG block."""
    frame = info.sof is not None
    want_w, want_h = (
        (info.block_width, info.block_height) if info.block else (entry_width, entry_height)
    )
    return {
        "stream": info.stream,
        "status": "ok" if info.well_formed else "malformed" if info.stream else "no stream",
        "block_header": info.block,
        "block_width": info.block_width if info.block else None,
        "block_height": info.block_height if info.block else None,
        "sof": info.sof_kind if frame else None,
        "sof_marker": info.sof,
        "arithmetic": info.arithmetic if frame else None,
        "precision": info.precision if frame else None,
        "width": info.width if frame else None,
        "height": info.height if frame else None,
        "size_differs": frame
        and (info.width != want_w or bool(info.height and info.height != want_h)),
        "components": info.component_count if frame else None,
        "sampling": info.sampling if frame and info.sampling else None,
        "component_list": [
            {
                "id": c.id,
                "h": c.h,
                "v": c.v,
                "quant_table": c.quant,
                "dc_table": c.dc if c.in_scan else None,
                "ac_table": c.ac if c.in_scan else None,
            }
            for c in (info.components if frame else ())
        ],
        "exif": info.exif,
        "exif_orientation": info.orientation,
        "exif_thumbnail": info.thumbnail,
        "huffman_tables": [
            {"class": t.table_class, "id": t.id, "codes": t.total, "counts": list(t.counts)}
            for t in info.huffman
        ],
        "huffman_table_count": info.huffman_count,
        "quant_tables": [{"id": q.id, "precision": q.precision} for q in info.quant],
        "quant_table_count": info.quant_count,
        "restart_interval": info.restart_interval,
        "restart_markers": info.restart_markers,
        "scans": info.scan_count,
        "scan_bytes": info.scan_bytes,
        "scan_bytes_total": info.scan_bytes_total,
        "stream_offset": info.stream_offset if info.stream else None,
        "stream_end": info.stream_end if info.stream else None,
        "trailing": info.trailing,
        "error_offset": info.error_offset,
        "device_baseline": info.device_baseline,
        "reason": info.reason_text,
    }
