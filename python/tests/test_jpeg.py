# SPDX-License-Identifier: MIT
"""jpeg_info over streams Pillow writes, in blocks and bare, whole and cut."""

from __future__ import annotations

import io
import struct

import pytest
from PIL import Image

import pakmora


def jpeg(mode: str, **save: object) -> bytes:
    picture = Image.linear_gradient("L").resize((40, 24)).convert(mode)
    out = io.BytesIO()
    picture.save(out, "JPEG", **save)
    return out.getvalue()


def block(stream: bytes, width: int = 40, height: int = 24) -> bytes:
    return b"JPEG" + struct.pack("<HH", width, height) + stream


# (stream, its frame kind, sampling, whether a device's baseline decoder takes it)
STREAMS = [
    (jpeg("RGB", subsampling=2), "baseline", "4:2:0", True),
    (jpeg("RGB", subsampling=0), "baseline", "4:4:4", True),
    (jpeg("L"), "baseline", "4:0:0", True),
    (jpeg("RGB", progressive=True), "progressive", "4:2:0", False),
    (jpeg("CMYK"), "baseline", None, False),
]


@pytest.mark.parametrize("stream,kind,sampling,baseline", STREAMS)
def test_streams_in_blocks_and_bare(stream: bytes, kind: str, sampling, baseline: bool) -> None:
    for data, offset in ((block(stream), 8), (stream, 0), (memoryview(block(stream)), 8)):
        info = pakmora.jpeg_info(data)
        assert info.well_formed and info.stream and info.stream_offset == offset
        assert (info.sof_kind, info.width, info.height) == (kind, 40, 24)
        assert info.stream_end == len(data) and info.trailing == 0
        if sampling:
            assert info.sampling == sampling
        assert info.device_baseline is baseline
        assert (info.reason_text is None) is baseline
        assert info.component_count == len(info.components) and info.scan_count >= 1


def test_cut_and_missing_streams() -> None:
    whole = block(jpeg("RGB"))
    info = pakmora.jpeg_info(whole[: len(whole) // 2])
    assert not info.well_formed and not info.device_baseline and info.reason_text
    assert info.error_offset is not None and info.error_offset <= len(whole) // 2
    assert info.sof_kind == "baseline"  # read before the cut
    empty = pakmora.jpeg_info(block(b""))
    assert (empty.well_formed, empty.block, empty.stream) == (False, True, False)
    with pytest.raises(TypeError):
        pakmora.jpeg_info("not bytes")
