# SPDX-License-Identifier: MIT
"""compress, decompress and listing: the bytes of the command-line tool,
failures with their status and no file left behind, jobs on two threads."""

from __future__ import annotations

import os
import threading
import time
from pathlib import Path

import pytest

import pakmora
from conftest import Sample, run_cli


def leftovers(folder: Path, *keep: Path) -> list[str]:
    return sorted(p.name for p in folder.iterdir() if p not in keep)


@pytest.mark.parametrize("workers", [1, 3])
def test_round_trip_equals_the_tool(sample: Sample, tmp_path: Path, workers: int) -> None:
    cpk, back, payloads = tmp_path / "c.cpk", tmp_path / "back.pack", tmp_path / "p.bin"
    pakmora.compress(sample.raw, cpk, workers=workers)
    assert cpk.read_bytes() == sample.compressed.read_bytes()

    pakmora.decompress(str(cpk), str(back), workers=workers)
    run_cli("decompress", sample.compressed, tmp_path / "tool.pack")
    assert back.read_bytes() == (tmp_path / "tool.pack").read_bytes()

    pakmora.compress(sample.raw, payloads, payloads_only=True)
    run_cli("compress", "--payloads-only", sample.raw, tmp_path / "tool.bin")
    assert payloads.read_bytes() == (tmp_path / "tool.bin").read_bytes()

    text = pakmora.listing(sample.compressed)
    assert text is not None and text.encode("latin-1") == run_cli("list", sample.compressed).stdout
    pakmora.listing(sample.compressed, tmp_path / "list.txt")
    assert (tmp_path / "list.txt").read_bytes().decode("latin-1") == text


def test_messages_reach_the_log_callable(samples: dict[str, Sample], tmp_path: Path) -> None:
    sample, out = samples["untiled"], tmp_path / "c.cpk"
    messages: list[str] = []
    pakmora.compress(sample.raw, out, log=messages.append)
    # One line per entry in table order, then the totals, each as the
    # library sends it (its debug channel appends a newline).
    names = [e.name for e in pakmora.open(sample.raw)]
    entry_lines = [m for m in messages if m.split(" ")[0] in names]
    assert [m.split(" ")[0] for m in entry_lines] == names
    assert all(m.endswith("%)\r\n\n") for m in entry_lines)
    raw, packed = sample.raw.stat().st_size, out.stat().st_size
    assert f"compress: {raw} -> {packed} ({packed * 100 // raw}%)\r\n\n" in messages


def write(path: Path, data: bytes) -> Path:
    path.write_bytes(data)
    return path


# (what the input is, the call, the exception expected)
FAILURES = [
    ("missing", "compress", pakmora.OpenError),
    ("not a pack", "compress", pakmora.NotPackError),
    ("cut short", "decompress", pakmora.NotPackError),
    ("missing", "decompress", pakmora.OpenError),
    ("not a pack", "listing", pakmora.NotPackError),
]


@pytest.mark.parametrize("what,call,expected", FAILURES)
def test_failures_raise_their_status_and_leave_nothing(
    samples: dict[str, Sample], tmp_path: Path, what: str, call: str, expected: type
) -> None:
    inputs = {
        "missing": tmp_path / "missing.pack",
        "not a pack": write(tmp_path / "text.pack", b"no pack here, only text\n" * 4),
        "cut short": write(
            tmp_path / "cut.cpk", samples["untiled"].compressed.read_bytes()[:40]
        ),
    }
    src = inputs[what]
    dst = tmp_path / "out"
    with pytest.raises(expected) as raised:
        getattr(pakmora, call)(src, dst)
    error = raised.value
    assert isinstance(error, pakmora.Error)
    assert error.status == expected.status and error.name == pakmora._pakmora.status_name(
        expected.status
    )
    assert str(error)
    assert leftovers(tmp_path, *inputs.values()) == []


def test_a_failed_job_keeps_the_old_output(tmp_path: Path) -> None:
    old = write(tmp_path / "out.cpk", b"the old output")
    bad = write(tmp_path / "bad.pack", b"RES\x19\x05\x00")
    with pytest.raises(pakmora.NotPackError):
        pakmora.compress(bad, old)
    assert old.read_bytes() == b"the old output"
    assert leftovers(tmp_path, old, bad) == []


def test_the_input_is_never_the_output(samples: dict[str, Sample], tmp_path: Path) -> None:
    src = write(tmp_path / "in.pack", samples["untiled"].raw.read_bytes())
    os.link(src, tmp_path / "link.pack")
    for dst in (src, tmp_path / "link.pack", tmp_path / "." / "in.pack"):
        with pytest.raises(pakmora.OpenError, match="it is the input"):
            pakmora.compress(src, dst)
    assert src.read_bytes() == samples["untiled"].raw.read_bytes()
    for dst in (tmp_path / "no folder" / "out.cpk", tmp_path):
        with pytest.raises(pakmora.OpenError):
            pakmora.compress(src, dst)
    assert leftovers(tmp_path, src, tmp_path / "link.pack") == []


def test_bad_arguments(samples: dict[str, Sample], tmp_path: Path) -> None:
    with pytest.raises(ValueError):
        pakmora.compress(samples["untiled"].raw, tmp_path / "c", workers=257)
    with pytest.raises(TypeError):
        pakmora.compress(samples["untiled"].raw, tmp_path / "c", 4)  # type: ignore[misc]
    assert leftovers(tmp_path) == []


def test_a_raising_log_callable_stops_nothing_but_is_raised(
    samples: dict[str, Sample], tmp_path: Path
) -> None:
    calls = []

    def log(message: str) -> None:
        calls.append(message)
        raise ZeroDivisionError("from the callable")

    with pytest.raises(ZeroDivisionError, match="from the callable"):
        pakmora.compress(samples["untiled"].raw, tmp_path / "c.cpk", log=log)
    assert len(calls) == 1
    assert leftovers(tmp_path) == []


def test_two_threads_give_the_bytes_of_one_after_the_other(
    samples: dict[str, Sample], tmp_path: Path
) -> None:
    jobs = [
        (pakmora.compress, samples["tiled-lz4"].raw, "a"),
        (pakmora.compress, samples["untiled"].raw, "b"),
        (pakmora.decompress, samples["tiled-rle"].compressed, "c"),
    ]
    alone = {}
    for call, src, name in jobs:
        call(src, tmp_path / name, workers=2)
        alone[name] = (tmp_path / name).read_bytes()

    failures: list[BaseException] = []
    spans: list[list[float]] = []  # per job, when its progress calls came

    def run(call, src, name: str, round_: int) -> None:
        try:
            for _ in range(3):
                stamps: list[float] = []
                spans.append(stamps)
                call(src, tmp_path / f"{name}{round_}", workers=2,
                     progress=lambda *_: stamps.append(time.monotonic()))
                assert (tmp_path / f"{name}{round_}").read_bytes() == alone[name]
        except BaseException as e:  # pragma: no cover - reported below
            failures.append(e)

    def overlapped() -> bool:
        # Some job was told of an entry while another was between two of its
        # own: the jobs ran at once, with the GIL released.
        return any(a[0] < t < a[-1] for a in spans for b in spans if a is not b for t in b)

    # On a loaded machine the threads may happen to run one after the other:
    # a few rounds, each checking the bytes, until two jobs are seen at once.
    for _ in range(5):
        spans.clear()
        threads = [
            threading.Thread(target=run, args=(*job, r)) for job in jobs for r in range(2)
        ]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert failures == []
        if overlapped():
            break
    assert overlapped()


def test_progress_is_told_each_entry_in_order(samples: dict[str, Sample], tmp_path: Path) -> None:
    sample = samples["tiled-lz4"]
    calls: list[tuple[int, int, int, int]] = []
    pakmora.compress(sample.raw, tmp_path / "c.cpk", workers=3, progress=lambda *a: calls.append(a))
    count = len(pakmora.open(sample.raw))
    assert [c[:2] for c in calls] == [(i, count) for i in range(count)]
    bytes_out = [c[3] for c in calls]
    assert bytes_out == sorted(bytes_out) and bytes_out[-1] <= sample.compressed.stat().st_size
    assert (tmp_path / "c.cpk").read_bytes() == sample.compressed.read_bytes()


@pytest.mark.parametrize("call", ["compress", "decompress", "listing"])
def test_progress_stops_the_job(samples: dict[str, Sample], tmp_path: Path, call: str) -> None:
    sample = samples["untiled"]
    src = sample.compressed if call != "compress" else sample.raw
    seen: list[int] = []

    def stop_at_third(entry: int, count: int, bytes_in: int, bytes_out: int) -> bool:
        seen.append(entry)
        return entry < 2

    with pytest.raises(pakmora.StoppedError) as raised:
        getattr(pakmora, call)(src, tmp_path / "out", progress=stop_at_third)
    assert raised.value.status == -15 and seen == [0, 1, 2]
    if call == "listing":  # the text in memory, stopped the same way
        with pytest.raises(pakmora.StoppedError):
            pakmora.listing(src, progress=stop_at_third)

    def fail_at_second(entry: int, *_: int) -> None:
        if entry == 1:
            raise KeyboardInterrupt  # not even an Exception: still raised as it is

    with pytest.raises(KeyboardInterrupt):
        getattr(pakmora, call)(src, tmp_path / "out", progress=fail_at_second)
    assert leftovers(tmp_path) == []


def test_a_job_from_progress_onto_the_running_jobs_output_is_refused(
    sample: Sample, tmp_path: Path
) -> None:
    # The binding's own job, as pakmora.compress runs it on its temporary
    # file: a job its progress callable starts onto that file is refused,
    # and the outer job's output is its own alone.
    from pakmora import _pakmora

    out, other = tmp_path / "out.cpk", tmp_path / "other.cpk"
    refused: list[pakmora.Error] = []

    def progress(entry: int, count: int, bytes_in: int, bytes_out: int) -> bool:
        if entry == 0:
            try:
                _pakmora.compress(str(sample.raw), str(out), workers=1, payloads_only=False,
                                  tiles="header", progress=None, log=None)
            except pakmora.Error as e:
                refused.append(e)
            _pakmora.compress(str(sample.raw), str(other), workers=1, payloads_only=False,
                              tiles="header", progress=None, log=None)
        return True

    _pakmora.compress(str(sample.raw), str(out), workers=2, payloads_only=False,
                      tiles="header", progress=progress, log=None)
    assert len(refused) == 1 and refused[0].status == -11 and refused[0].name == "running"
    assert "a running job reads or writes it" in str(refused[0])
    assert out.read_bytes() == sample.compressed.read_bytes()
    assert other.read_bytes() == sample.compressed.read_bytes()
