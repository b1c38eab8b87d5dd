# SPDX-License-Identifier: MIT
"""Reading packs: entries equal to list --json's, lookups, rectangles shared
with NumPy and shown with Pillow as the tool's PNG shows them."""

from __future__ import annotations

import json
import mmap
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import pakmora
from conftest import CLI, Sample, run_cli


@pytest.mark.parametrize("which", ["raw", "compressed"])
def test_entries_are_those_of_list_json(sample: Sample, which: str) -> None:
    path = getattr(sample, which)
    document = json.loads(run_cli("list", "--json", path).stdout)
    with pakmora.open(path) as pack:
        assert [e.dict() for e in pack] == document["entries"]
        assert any(e.jpeg for e in pack) and all((e.jpeg is None) == (e.type != 38) for e in pack)
        assert len(pack) == document["header"]["count"]
        assert (pack.tiled, pack.tile_method, pack.size) == (
            document["header"]["tiled"],
            document["header"]["tile_method"],
            document["file_size"],
        )


def test_lookup_by_index_and_name(samples: dict[str, Sample]) -> None:
    pack = pakmora.open(str(samples["tiled-lz4"].compressed))
    last = list(pack)[-1]
    assert pack[-1] == last and pack[last.name] == last and pack[last.name_bytes] == last
    assert pack["big32"].storage == "tiled" and pack["big32"].tiled_picture is not None
    assert pack["photo640"].storage == "jpeg"
    assert "big32" in pack and "nothing" not in pack and pack.get("nothing") is None
    for key in ("nothing", b"nothing", len(pack), -len(pack) - 1):
        with pytest.raises(pakmora.NoEntryError) as raised:
            pack[key]
        assert raised.value.status == -12
    with pytest.raises(KeyError):
        pack["nothing"]
    with pytest.raises(TypeError):
        pack[1.5]  # type: ignore[index]


def test_packs_in_memory_are_read_in_place(samples: dict[str, Sample]) -> None:
    path = samples["tiled-lz4"].compressed
    data = path.read_bytes()
    by_path = pakmora.open(path)
    whole = [bytes(by_path.read(e)) for e in by_path if e.storage != "jpeg"]
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        for source in (data, bytearray(data), memoryview(data), m):
            pack = pakmora.open(source)
            assert list(pack) == list(by_path)
            assert [bytes(pack.read(e)) for e in pack if e.storage != "jpeg"] == whole
            pack.close()
            with pytest.raises(ValueError, match="closed"):
                pack.read(0)
    jpeg = by_path["photo640"]
    assert by_path.payload(jpeg) == data[jpeg.payload_offset : jpeg.payload_offset + jpeg.payload_length]
    with pytest.raises(TypeError):
        pakmora.open(12)  # type: ignore[arg-type]
    with pytest.raises(pakmora.NotPackError):
        pakmora.open(data[:20])


# (entry, rectangle) read from every sample, raw and compressed
RECTANGLES = [
    ("big32", (0, 0, None, None)),
    ("big32", (37, 5, 64, 33)),
    ("big01", (255, 0, 1, 256)),
    ("odd70x45", (69, 44, 1, 1)),
    ("noise11", (3, 4, 0, 5)),
]


@pytest.mark.parametrize("name,rect", RECTANGLES)
def test_rectangles_are_cut_from_the_whole_picture(
    sample: Sample, name: str, rect: tuple[int, int, int | None, int | None]
) -> None:
    x, y, w, h = rect
    raw, compressed = pakmora.open(sample.raw), pakmora.open(sample.compressed)
    whole = np.asarray(raw.read(name))
    entry = raw[name]
    assert whole.shape == (entry.height, entry.width, entry.bytes_per_pixel)
    part = compressed.read(name, x, y, w, h)
    view = np.asarray(part)
    # Shared, not copied: the array's memory is the Pixels object's.
    assert view.size == 0 or not (view.flags.writeable or view.flags.owndata)
    assert memoryview(part).shape == view.shape == (
        entry.height - y if h is None else h,
        entry.width - x if w is None else w,
        entry.bytes_per_pixel,
    )
    assert np.array_equal(view, whole[y : y + view.shape[0], x : x + view.shape[1]])
    assert bytes(part) == view.tobytes() and len(part) == view.size


def test_threads_share_one_pack_and_its_cache(samples: dict[str, Sample]) -> None:
    pack = pakmora.open(samples["tiled-rle"].compressed, cache_bytes=64 << 10)
    rects = [(name, x, y, 17, 13) for name in ("big32", "big01") for x in range(0, 200, 37) for y in (0, 100, 200)]
    alone = [bytes(pack.read(*r)) for r in rects]
    got: dict[int, list[bytes]] = {}

    def run(t: int) -> None:
        got[t] = [bytes(pack.read(*r)) for r in rects[t:] + rects[:t]]

    threads = [threading.Thread(target=run, args=(t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(got[t] == alone[t:] + alone[:t] for t in range(4))


def test_close_while_other_threads_read(samples: dict[str, Sample]) -> None:
    # A read in flight holds the reader (here held by hand, as a running
    # read does): close() raises nothing, the mapping stays until it goes.
    pack = pakmora.open(samples["tiled-lz4"].compressed)
    file_map = pack._map
    assert isinstance(file_map, mmap.mmap)
    in_flight = pack._live()
    pack.close()
    assert not file_map.closed
    assert len(in_flight.read(pack["big32"].index, 0, 0, 8, 8)) == 8 * 8 * 3
    with pytest.raises(ValueError, match="closed"):
        pack.read("big32")
    del in_flight
    assert file_map.closed

    # And with threads reading in a loop: each read succeeds or finds the
    # pack closed; the mapping is closed once they are done.
    pack = pakmora.open(samples["tiled-rle"].compressed, cache_bytes=64 << 10)
    file_map = pack._map
    started = threading.Barrier(5)
    outcomes: list[str] = []

    def run() -> None:
        started.wait()
        try:
            while True:
                assert len(pack.read("big01", 3, 5, 40, 30)) == 40 * 30 * 2
        except ValueError as e:
            outcomes.append(str(e))

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    started.wait()
    pack.close()
    pack.close()  # a second close does nothing
    for t in threads:
        t.join()
    assert outcomes == ["the pack is closed"] * 4
    assert file_map.closed


def test_rectangles_read_into_a_canvas_in_place(samples: dict[str, Sample]) -> None:
    pack = pakmora.open(samples["tiled-lz4"].compressed)
    whole = np.asarray(pack.read("big32"))
    canvas = np.full((300, 280, 3), 7, np.uint8)
    for y in range(0, 256, 48):
        for x in range(0, 256, 64):
            h, w = min(48, 256 - y), min(64, 256 - x)
            pack.read_into("big32", canvas[y + 20 : y + 20 + h, x + 10 : x + 10 + w], x, y)
    assert np.array_equal(canvas[20:276, 10:266], whole)
    canvas[20:276, 10:266] = 7
    assert (canvas == 7).all()  # nothing outside the rectangles written
    for out, error in (
        (np.zeros((4, 4, 2), np.uint8), ValueError),  # 3 bytes per pixel
        (np.zeros((4, 4, 3), np.uint8)[:, ::2], ValueError),  # pixels not contiguous
        (bytes(48), BufferError),  # not writable
        (np.zeros((4, 300, 3), np.uint8), pakmora.RegionError),
    ):
        with pytest.raises(error):
            pack.read_into("big32", out)
    with pytest.raises(pakmora.JpegError):
        pack.read_into("photo640", np.zeros((1, 1, 2), np.uint8))


READ_FAILURES = [
    ("big32", (0, 0, 257, 1), pakmora.RegionError),
    ("big32", (-1, 0, 1, 1), pakmora.RegionError),
    ("big32", (0, 250, None, 10), pakmora.RegionError),
    ("photo640", (0, 0, None, None), pakmora.JpegError),
    ("nothing", (0, 0, 1, 1), pakmora.NoEntryError),
]


@pytest.mark.parametrize("name,rect,expected", READ_FAILURES)
def test_read_failures(samples: dict[str, Sample], name: str, rect, expected: type) -> None:
    pack = pakmora.open(samples["tiled-rle"].compressed)
    with pytest.raises(expected) as raised:
        pack.read(name, *rect)
    assert raised.value.status == expected.status


def test_a_damaged_pack_is_refused(tmp_path: Path, samples: dict[str, Sample]) -> None:
    cut = tmp_path / "cut.cpk"
    cut.write_bytes(samples["untiled"].compressed.read_bytes()[:100])
    with pytest.raises(pakmora.NotPackError):
        pakmora.open(cut)
    with pytest.raises(pakmora.OpenError):
        pakmora.open(tmp_path / "missing.pack")
    with pytest.raises(pakmora.OpenError):
        pakmora.open(tmp_path)  # a folder


def test_a_damaged_entry_fails_alone(samples: dict[str, Sample]) -> None:
    data = bytearray(samples["tiled-rle"].compressed.read_bytes())
    big = pakmora.open(bytes(data))["big01"]
    assert big.storage == "tiled"
    data[big.payload_offset : big.payload_offset + 4] = b"XXXX"  # no tiled picture's magic
    pack = pakmora.open(data)
    assert (pack["big01"].storage, pack["big01"].status) == ("damaged", -9)
    with pytest.raises(pakmora.MalformedError, match="big01"):
        pack.read("big01")
    assert np.asarray(pack.read("big32")).shape == (256, 256, 3)


@pytest.mark.parametrize(
    "name,layout", [("big32", "bgr888"), ("noise11", ""), ("grad0001", "rgb565")]
)
def test_a_region_in_pillow_is_the_tools_png(
    samples: dict[str, Sample], tmp_path: Path, name: str, layout: str
) -> None:
    pack = pakmora.open(samples["tiled-lz4"].compressed)
    pixels = pack.read(name, 2, 3, 20, 10)
    image = Image.frombytes("RGBA", (pixels.width, pixels.height), pixels.to_rgba(layout))
    png = tmp_path / "tool.png"
    show = ["--show", f"{pack[name].type}={layout}"] if layout else []
    if layout and pack[name].tiled_picture:
        show = ["--show", f"39={layout}"]
    run_cli("extract", samples["tiled-lz4"].compressed, name, "-o", png, "--png",
            "--region", "2,3,20,10", *show)
    with Image.open(png) as tool:
        assert np.array_equal(np.asarray(image), np.asarray(tool.convert("RGBA")))
    # One byte per pixel: Pillow takes the buffer itself, without a copy.
    grey = pack.read("flat30")
    assert Image.frombuffer("L", (grey.width, grey.height), grey, "raw", "L", 0, 1).tobytes() == bytes(grey)


def test_unknown_layouts_are_refused(samples: dict[str, Sample]) -> None:
    pixels = pakmora.open(samples["untiled"].raw).read("noise11")
    for layout in ("rgb565", "cmyk"):
        with pytest.raises(ValueError):
            pixels.to_rgba(layout)
    assert ("rgba8888", 4) in pakmora.LAYOUTS


def test_python_m_pakmora_runs_the_tool(samples: dict[str, Sample]) -> None:
    def both(*args: str) -> tuple[subprocess.CompletedProcess[bytes], ...]:
        return tuple(
            subprocess.run([*prefix, *args], capture_output=True)
            for prefix in ([sys.executable, "-m", "pakmora"], [CLI])
        )

    for args in (["--version"], ["list", str(samples["untiled"].raw)], ["list"]):
        module, tool = both(*args)
        assert (module.returncode, module.stdout, module.stderr) == (
            tool.returncode,
            tool.stdout,
            tool.stderr,
        )
    assert both("list")[0].returncode == 2


@pytest.mark.parametrize("compressed", [False, True])
def test_the_layout_note_gives_the_colours(tmp_path: Path, compressed: bool) -> None:
    """A pack built in big-endian 565 reads back red without being told."""
    folder = tmp_path / "pictures"
    folder.mkdir()
    Image.new("RGBA", (3, 2), (255, 0, 0, 255)).save(folder / "red.png")
    pack_path = tmp_path / "red.pack"
    more = ["--compress"] if compressed else []
    run_cli("build", folder, "-o", pack_path, "--layout", "rgb565be", *more)
    with pakmora.open(pack_path) as pack:
        assert pack.layouts == {1: None, 2: "rgb565be", 3: None, 4: None}
        assert pack["red"].pixel_layout == "rgb565be"
        pixels = pack.read("red")
        assert pixels.layout == "rgb565be"
        assert pixels.to_rgba()[:4] == bytes([255, 0, 0, 255])
        assert pixels.to_rgba("rgb565") != pixels.to_rgba()  # a layout asked for wins
    # Damaged: no note, the default for 2-byte pixels.
    damaged = bytearray(pack_path.read_bytes())
    damaged[15] ^= 0xFF
    with pakmora.open(bytes(damaged)) as pack:
        assert pack.layouts is None
        assert pack["red"].pixel_layout is None
        assert pack.read("red").layout is None


def test_compress_chooses_each_pictures_tiles_as_the_tool(
    tmp_path: Path, samples: dict[str, Sample]
) -> None:
    raw = samples["tiled-lz4"].raw
    pakmora.compress(raw, tmp_path / "auto.cpk", tiles="auto")
    run_cli("compress", raw, tmp_path / "tool.cpk", "--method", "auto")
    assert (tmp_path / "auto.cpk").read_bytes() == (tmp_path / "tool.cpk").read_bytes()
    with pytest.raises(ValueError):
        pakmora.compress(raw, tmp_path / "x.cpk", tiles="smallest")
    # build: the same choice, as the tool's build makes it.
    folder = tmp_path / "pictures"
    folder.mkdir()
    Image.new("L", (64, 1), 77).save(folder / "flat.png")
    Image.effect_noise((24, 24), 90).save(folder / "noise.png")
    pakmora.build(folder, tmp_path / "m.cpk", compress=True, tiled="auto", layout="gray8")
    flags = ["--compress", "--tiled", "auto", "--layout", "gray8"]
    run_cli("build", folder, "-o", tmp_path / "t.cpk", *flags)
    assert (tmp_path / "m.cpk").read_bytes() == (tmp_path / "t.cpk").read_bytes()
    with pytest.raises(ValueError):
        pakmora.build(folder, tmp_path / "r.pack", compress=False, tiled="auto")


def test_storage_form_and_pixel_layout(samples: dict[str, Sample]) -> None:
    # Layout rules by raw type cover the compressed form of the type too;
    # tiled pictures (type 39) and JPEG blocks have none.
    rules = {1: "bgr565", 11: "rgba8888", 30: "a8"}
    for path in (samples["untiled"].raw, samples["untiled"].compressed):
        with pakmora.open(path, layouts=rules) as pack:
            for e in pack:
                raw_type = pakmora.decompress_type(e.type)
                expected = None if e.storage == "jpeg" else rules.get(raw_type)
                assert e.pixel_layout == expected, (path.name, e.name, e.type)
            assert pack["grad0001"].pixel_layout == "bgr565"
            assert pack["photo640"].pixel_layout is None
    with pakmora.open(samples["tiled-rle"].compressed, layouts=rules) as pack:
        assert pack["big32"].storage == "tiled" and pack["big32"].pixel_layout is None
    with pakmora.open(samples["untiled"].raw) as pack:  # no rules: not known
        assert all(e.pixel_layout is None for e in pack)
        entry = pack["grad0001"]
        # The old name of the storage form still answers, with a warning.
        with pytest.warns(DeprecationWarning, match="Entry.storage"):
            assert entry.layout == entry.storage == "raw"
    for bad, says in (
        ({1: "rgb666"}, "unknown layout 'rgb666'"),
        ({1: "bgra8888"}, "bgra8888 has 4-byte pixels, type 1 has 2"),
        ({256: "a8"}, "no type code"),
    ):
        with pytest.raises(ValueError, match=says):
            pakmora.open(samples["untiled"].raw, layouts=bad)


def _indexed_folder(folder: Path) -> dict[str, Image.Image]:
    """Pictures of few colours, and a manifest: own palettes, and two shared
    palettes whose pictures interleave."""
    folder.mkdir()
    pictures = {}
    for seed, name in enumerate(["a", "b", "c", "d", "own"]):
        colours = [(seed * 40 + k * 9, 200 - k * 30, k * 50, 255 - k * 40) for k in range(4)]
        image = Image.new("RGBA", (5, 3))
        image.putdata([colours[(i + seed) % 4] for i in range(15)])
        image.save(folder / f"{name}.png")
        pictures[name] = image
    (folder / "pakmora.toml").write_text(
        '[defaults]\nlayout = "i8"\n\n'
        '[[picture]]\nfile = "a.png"\npalette = "ui"\n\n'
        '[[picture]]\nfile = "b.png"\npalette = "icons"\n\n'
        '[[picture]]\nfile = "own.png"\n\n'
        '[[picture]]\nfile = "c.png"\npalette = "ui"\n\n'
        '[[picture]]\nfile = "d.png"\npalette = "icons"\n'
    )
    return pictures


@pytest.mark.parametrize("compressed", [False, True])
def test_indexed_pictures_show_their_palettes_colours(tmp_path: Path, compressed: bool) -> None:
    pictures = _indexed_folder(tmp_path / "pictures")
    pack_path = tmp_path / "i8.pack"
    report = pakmora.build(tmp_path / "pictures", pack_path, compress=compressed)
    built = {p.name: p for p in report.pictures if p.layout == "i8"}
    copies = [(p.name, p.copy_of) for p in report.pictures if p.copy_of is not None]
    assert copies == [("ui", 0), ("icons", 2)]
    document = json.loads(run_cli("list", "--json", pack_path).stdout)
    with pakmora.open(pack_path) as pack:
        assert [e.dict() for e in pack] == document["entries"]
        for name, source in pictures.items():
            entry = pack[name]
            assert entry.pixel_layout == "i8"
            assert entry.palette == built[name].palette
            assert pack[entry.palette].name == {"a": "ui", "c": "ui", "own": "own~"}.get(name, "icons")
            pixels = pack.read(name)
            assert pixels.palette == entry.palette
            shown = Image.frombytes("RGBA", (pixels.width, pixels.height), pixels.to_rgba())
            assert shown.tobytes() == source.tobytes(), name
            # A rectangle comes in the same colours; asked for gray8, the indices.
            part = pack.read(name, 1, 1, 3, 2)
            assert part.to_rgba() == source.crop((1, 1, 4, 3)).tobytes()
            assert part.to_rgba("gray8")[::4] == bytes(part)
        assert pack["ui"].palette is None


def test_indexed_pictures_without_a_palette_are_grey(tmp_path: Path) -> None:
    _indexed_folder(tmp_path / "pictures")
    pack_path = tmp_path / "i8.pack"
    pakmora.build(tmp_path / "pictures", pack_path, compress=False)
    data = bytearray(pack_path.read_bytes())
    with pakmora.open(bytes(data)) as pack:
        own, palette, c = pack["own"], pack["own~"], pack["c"]
    name = slice(16 + 16 * palette.index + 7, 16 + 16 * palette.index + 15)
    # Its own palette 2 rows high (the same bytes): "own" takes the shared
    # one before it; renamed to a shared name's, none at all.
    data[palette.offset : palette.offset + 4] = bytes([2, 0, 2, 0])
    with pakmora.open(bytes(data)) as pack:
        assert pack["own"].palette == pack["icons"].index
    data[name] = b"own\0\0\0\0\0"
    data[palette.offset : palette.offset + 4] = bytes([4, 0, 1, 0])
    data[16 + 16 * 2 + 7 : 16 + 16 * 2 + 15] = b"icons~\0\0"  # the shared one before it
    data[16 + 16 * 0 + 7 : 16 + 16 * 0 + 15] = b"ui~\0\0\0\0\0"
    with pakmora.open(bytes(data)) as pack:
        assert pack[own.index].palette is None
        pixels = pack.read(own.index)
        assert pixels.palette is None and pixels.layout == "i8"
        with pytest.warns(UserWarning, match="no palette that can be read"):
            rgba = pixels.to_rgba()
        assert rgba[::4] == bytes(pixels) and set(rgba[3::4]) == {255}
    # An index beyond the palette: transparent black, with a warning.
    data = bytearray(pack_path.read_bytes())
    data[c.offset + 4] = 250
    with pakmora.open(bytes(data)) as pack:
        pixels = pack.read("c")
        with pytest.warns(UserWarning, match="1 pixel with an index beyond the palette of entry"):
            rgba = pixels.to_rgba()
        assert rgba[:4] == bytes(4)
