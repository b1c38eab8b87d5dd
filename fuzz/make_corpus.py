#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the small seed corpus of each fuzz target (deterministic).

Run from anywhere: python3 fuzz/make_corpus.py
The corpus folders also hold finding_* files: inputs on which a fuzz run
found a fault, kept as they were found so that the replay tests keep them
fixed.  This script leaves them alone, and the seeds of fuzz_jpeg_markers
too: small streams written by libjpeg-turbo through tests/jpeg_maker.cpp
(baseline, greyscale, progressive, restart markers, Exif, arithmetic, CMYK).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

MAGIC_LZ4 = 0x4C5A3443
MAGIC_RLE = 0x524C4543
MAGIC_RAW = 0x52415743


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def noise(n, seed):
    out = bytearray()
    for _ in range(n):
        seed = (seed * 1664525 + 1013904223) & 0xFFFFFFFF
        out.append(seed >> 24)
    return out


def header(magic, w, h, tw, th, bpp, count):
    return struct.pack("<IHHHHBBH", magic, w, h, tw, th, 5, bpp, count)


def rle_literals(pixels, bpp):
    """A valid stream of literal packets of up to 127 pixels."""
    out = bytearray()
    n = len(pixels) // bpp
    i = 0
    while i < n:
        c = min(127, n - i)
        out.append(c)
        out += pixels[i * bpp:(i + c) * bpp]
        i += c
    return out


def lz4_literals(data):
    """A valid LZ4 block holding only literals."""
    n = len(data)
    out = bytearray()
    if n < 15:
        out.append(n << 4)
    else:
        out.append(0xF0)
        rest = n - 15
        while rest >= 255:
            out.append(255)
            rest -= 255
        out.append(rest)
    return out + data


def tiled(magic, w, h, tw, th, bpp, pixels):
    across = (w + tw - 1) // tw
    down = (h + th - 1) // th
    table = bytearray()
    payloads = bytearray()
    base = 16 + 8 * across * down
    for r in range(down):
        for c in range(across):
            x, y = c * tw, r * th
            tw_, th_ = min(tw, w - x), min(th, h - y)
            rows = bytearray()
            for k in range(th_):
                at = ((y + k) * w + x) * bpp
                rows += pixels[at:at + tw_ * bpp]
            if magic == MAGIC_RLE:
                payload = rle_literals(rows, bpp)
            elif magic == MAGIC_LZ4:
                payload = lz4_literals(rows)
            else:
                payload = rows
            table += struct.pack("<II", base + len(payloads), len(payload))
            payloads += payload
    return header(magic, w, h, tw, th, bpp, (across * down) & 0xFFFF) + table + payloads


# fuzz_rle: [pixel size] [capacity] [budget] pixels...
write("fuzz_rle", "literal_run_literal", [0, 200, 50] + list(b"ABCCCD"))
write("fuzz_rle", "pairs", [0, 128, 9] + list(b"AABBCCDD"))
write("fuzz_rle", "long_run_2byte", [1, 255, 255] + [0x34, 0x12] * 300)
write("fuzz_rle", "mixed_4byte", [3, 77, 31] + list(noise(40, 1)) + [9, 9, 9, 9] * 20)
write("fuzz_rle", "stream_headers", [2, 10, 20, 0x00, 0x80, 1, 2, 3, 0x81, 4, 5, 6, 0x05, 1])

# fuzz_tiled_round_trip: [w] [h] [tw] [th] [format] [method] [rx] [ry] [cap] pixels...
write("fuzz_tiled_round_trip", "rle_5x3_2x2", [5, 3, 1, 1, 4, 0, 3, 1, 200] + list(b"AABBBC"))
write("fuzz_tiled_round_trip", "lz4_40x20", [40, 20, 15, 7, 0, 1, 17, 9, 128] + [7] * 30)
write("fuzz_tiled_round_trip", "raw_9x7", [9, 7, 3, 3, 3, 2, 4, 4, 255] + list(noise(20, 2)))
write("fuzz_tiled_round_trip", "rle_noise_fallback", [8, 2, 3, 1, 6, 0, 5, 1, 90] +
      list(noise(16, 3)))
write("fuzz_tiled_round_trip", "empty", [0, 12, 4, 4, 1, 1, 0, 0, 0])

# fuzz_decode_tiled: [rw][rh][x][y][w][h] (i16 each) [capacity selector]
# [length cut u16] picture...
def region(rw, rh, rect=(0, 0, 0, 0), sel=0, cut=0xFFFF):
    return list(struct.pack("<hhhhhhBH", rw, rh, *rect, sel, cut))


px = noise(5 * 3 * 2, 4)
write("fuzz_decode_tiled", "lz4_5x3", region(5, 3, (1, 1, 3, 2)) +
      list(tiled(MAGIC_LZ4, 5, 3, 2, 2, 2, px)))
write("fuzz_decode_tiled", "rle_5x3_part", region(3, 1, (2, 0, 3, 3)) +
      list(tiled(MAGIC_RLE, 5, 3, 2, 2, 2, px)))
write("fuzz_decode_tiled", "raw_tiled", region(5, 3, (4, 2, 1, 1)) +
      list(tiled(MAGIC_RAW, 5, 3, 2, 2, 2, px)))
write("fuzz_decode_tiled", "raw_whole", region(4, 2, (1, 0, 4, 3)) +
      list(header(MAGIC_RAW, 5, 3, 5, 3, 2, 1) + px))
write("fuzz_decode_tiled", "rle_one_tile", region(4, 4, (0, 0, 2, 2), 1) +
      list(tiled(MAGIC_RLE, 4, 4, 8, 8, 1, noise(16, 5))))
write("fuzz_decode_tiled", "bad_magic", region(2, 2, (0, 0, 1, 1)) + list(b"XXXX" + bytes(20)))
write("fuzz_decode_tiled", "cut_short", region(5, 3, (0, 0, 5, 3), 0, 40) +
      list(tiled(MAGIC_LZ4, 5, 3, 2, 2, 2, px)))


# fuzz_pack_ops: whole raw packs.
def pack(pictures, tiled=0, method=0, tiled_flag=None):
    """pictures: (name, type, w, h, tw, th, payload); blocks 4-aligned.
    tiled_flag, when given, is written in place of tiled (tile sizes are
    written only when tiled is set)."""
    count = len(pictures)
    table, blocks = bytearray(), bytearray()
    at = 16 + 16 * count
    for name, type_, w, h, tw, th, payload in pictures:
        block = struct.pack("<HH", w, h)
        if tiled and type_ != 38:
            block += struct.pack("<HH", tw, th)
        block += bytes(payload)
        block += bytes((4 - len(block) % 4) % 4)
        length = 4 + len(payload)
        table += struct.pack("<IHB8sB", at, length & 0xFFFF, type_, name, length >> 16)
        blocks += block
        at += len(block)
    flag = tiled if tiled_flag is None else tiled_flag
    head = b"RES\x19" + struct.pack("<H", count) + bytes(7) + bytes([flag, method, 0])
    return head + table + blocks


jpeg = b"JPEG" + struct.pack("<HH", 640, 480) + bytes(noise(12, 6))
pics = [(b"grey", 30, 6, 4, 4, 4, [9] * 12 + list(noise(12, 7))),
        (b"rgb565", 1, 5, 3, 2, 2, noise(30, 8)),
        (b"photo", 38, 640, 480, 0, 0, jpeg),
        (b"rgba", 11, 3, 3, 8, 8, [1, 2, 3, 4] * 9),
        (b"empty", 32, 0, 7, 4, 4, [])]
write("fuzz_pack_ops", "untiled", pack(pics))
write("fuzz_pack_ops", "tiled_rle", pack(pics, 1, 1))
write("fuzz_pack_ops", "tiled_lz4", pack(pics, 1, 2))
write("fuzz_pack_ops", "tiled_raw", pack(pics, 1, 3))
write("fuzz_pack_ops", "empty_pack", pack([]))
write("fuzz_pack_ops", "cut", pack(pics)[:70])


# fuzz_open_listing: raw and compressed packs, and broken ones.
def packed(pictures, tiled=0, method=0):
    """A compressed pack: pictures are (name, type, w, h, payload)."""
    return pack([(n, t, w, h, 0, 0, p) for n, t, w, h, p in pictures], 0, method,
                tiled_flag=tiled)


grey = [9] * 12 + list(noise(12, 7))
rgb = noise(30, 8)
lz4_pack = packed([(b"grey", 31, 6, 4, lz4_literals(bytes(grey))),
                   (b"rgb565", 14, 5, 3, lz4_literals(bytes(rgb))),
                   (b"photo", 38, 640, 480, jpeg),
                   (b"empty", 33, 0, 7, b"")])
tiled_pack = packed([(b"grey", 39, 6, 4, tiled(MAGIC_RLE, 6, 4, 4, 4, 1, bytes(grey))),
                     (b"rgb565", 39, 5, 3, tiled(MAGIC_LZ4, 5, 3, 2, 2, 2, rgb)),
                     (b"raw", 39, 5, 3, header(MAGIC_RAW, 5, 3, 5, 3, 2, 1) + rgb),
                     (b"photo", 38, 640, 480, jpeg)], 1, 1)
write("fuzz_open_listing", "raw_untiled", pack(pics))
write("fuzz_open_listing", "raw_tiled", pack(pics, 1, 2))
write("fuzz_open_listing", "lz4", lz4_pack)
write("fuzz_open_listing", "tiled", tiled_pack)
write("fuzz_open_listing", "empty_pack", pack([]))
write("fuzz_open_listing", "cut_table", pack(pics)[:40])
write("fuzz_open_listing", "no_pack", b"RIFF" + bytes(28))

# fuzz_decompress: compressed packs, whole and damaged.
write("fuzz_decompress", "lz4", lz4_pack)
write("fuzz_decompress", "tiled", tiled_pack)
write("fuzz_decompress", "empty_pack", pack([]))
bad = bytearray(tiled_pack)
bad[16 + 16 * 4 + 4 + 20] ^= 0xFF  # a tile record of the first picture
write("fuzz_decompress", "tiled_bad_record", bad)
write("fuzz_decompress", "lz4_cut", lz4_pack[:-20])

# fuzz_pack_round_trip: [tiled] [method] [workers] [header x8] [count], then
# per picture [type index] [name: 8 x (nul?, letter)] [size kind] [w] [h]
# [tile w] [tile h] (jpeg: [length]) [pixel kind] [seed u32]; the rest feeds
# the pixels.  Type indexes: 0 -> 1, 4 -> 11, 9 -> 30, 11 -> 32, 17 -> 38.
def shaped(tiled_bit, method, pictures, rest):
    out = [tiled_bit, 1, method, 0] + [0] * 8 + [len(pictures)]
    for type_index, w, h, tw, th, kind in pictures:
        out += [type_index] + [1, 0] * 8 + [1, w, h, tw, th]
        if type_index == 17:
            out += [40]
        out += [kind, 7, 0, 0, 0]
    return out + list(rest)


write("fuzz_pack_round_trip", "untiled", shaped(0, 0, [(0, 9, 5, 0, 0, 0), (4, 3, 3, 0, 0, 3),
                                                       (17, 4, 4, 0, 0, 0)], b"ABAB"))
write("fuzz_pack_round_trip", "tiled_rle", shaped(1, 0, [(9, 40, 20, 8, 8, 1),
                                                         (11, 7, 9, 3, 2, 3)], b"xyz"))
write("fuzz_pack_round_trip", "tiled_lz4", shaped(1, 1, [(0, 65, 33, 16, 16, 2),
                                                         (17, 1, 1, 0, 0, 0)], noise(9, 9)))
write("fuzz_pack_round_trip", "tiled_raw", shaped(1, 2, [(4, 10, 10, 4, 4, 0)], b"q"))
write("fuzz_pack_round_trip", "empty", shaped(0, 0, [], b""))

# fuzz_region_read: [index] [x y w h: u16 each] [capacity slack u16, 32768 = exact]
# then the pack file.
def region(index, x, y, w, h, slack, pack_bytes):
    return struct.pack("<BHHHHH", index, x, y, w, h, 32768 + slack) + bytes(pack_bytes)


write("fuzz_region_read", "lz4_part", region(0, 1, 1, 3, 2, 0, lz4_pack))
write("fuzz_region_read", "tiled_part", region(0, 2, 1, 5, 3, 0, tiled_pack))
write("fuzz_region_read", "tiled_second", region(1, 0, 0, 2, 2, -1, tiled_pack))
write("fuzz_region_read", "tiled_bad_record", region(0, 0, 0, 4, 4, 0, bad))
write("fuzz_region_read", "outside", region(0, 60000, 0, 9, 9, 0, lz4_pack))

# fuzz_reader: [index] [x y w h: u16 each] [stride slack] [flags: bit 0
# callback, bit 1 cache, bits 2-3 form, bit 4 small cache], then the pack.
def reader(index, x, y, w, h, slack, flags, pack_bytes):
    return struct.pack("<BHHHHBB", index, x, y, w, h, slack, flags) + bytes(pack_bytes)


# A picture of type 5 (kept by compression) whose LZ4 block has exactly its
# raw length: 3,333 literals (14 length bytes), a 19-byte match and 5
# literals make 3,357 bytes out of 3,357 bytes of block, a 1119 x 1 picture.
lits = noise(3333, 12)
exact = bytearray([0xFF]) + bytes([255] * 13 + [3333 - 15 - 13 * 255]) + lits
exact += bytes([1, 0, 0, 0x50]) + bytes(noise(5, 13))
assert len(exact) == 3357
exact_pack = packed([(b"exact", 5, 1119, 1, exact)])
crop = bytearray(tiled_pack)
crop[16 + 16 * 4] = 5  # the first picture's size record: 5 wide instead of 6
write("fuzz_reader", "lz4_part", reader(0, 1, 1, 3, 2, 3, 2, lz4_pack))
write("fuzz_reader", "lz4_callback", reader(0, 0, 0, 6, 4, 0, 1, lz4_pack))
write("fuzz_reader", "tiled_part", reader(0, 2, 1, 5, 3, 7, 3, tiled_pack))
write("fuzz_reader", "tiled_second", reader(1, 0, 0, 2, 2, 0, 0x12, tiled_pack))
write("fuzz_reader", "tiled_bad_record", reader(0, 0, 0, 4, 4, 1, 2, bad))
write("fuzz_reader", "tiled_cropped", reader(0, 1, 0, 3, 4, 2, 3, crop))
write("fuzz_reader", "raw_forced", reader(1, 0, 0, 2, 2, 0, 4, pack(pics)))
write("fuzz_reader", "raw_tiled", reader(2, 1, 1, 9, 9, 5, 3, pack(pics, 1, 2)))
write("fuzz_reader", "compressed_forced", reader(0, 0, 0, 1, 1, 0, 8, lz4_pack))
write("fuzz_reader", "exact_length_lz4", reader(0, 100, 0, 50, 1, 0, 2, exact_pack))
write("fuzz_reader", "exact_length_raw", reader(0, 0, 0, 9, 1, 0, 4, exact_pack))

# fuzz_lz4_block: [level] [capacity] [window] [stop] bytes (compressed, and
# taken as a block themselves).
write("fuzz_lz4_block", "noise", [9, 40, 7, 128] + list(noise(200, 21)))
write("fuzz_lz4_block", "runs", [1, 255, 0, 30] + [7] * 300 + [1, 2] * 90 + [1, 2, 3] * 60)
write("fuzz_lz4_block", "block_offset_3", [0, 3, 2, 0, 0x32, 1, 2, 3, 3, 0, 0x50] + list(b"abcde"))
write("fuzz_lz4_block", "block_long_lengths", [0, 20, 63, 10, 0xFF, 2] + list(noise(17, 22)) +
      [1, 0, 255, 40, 0x50] + list(b"vwxyz"))
write("fuzz_lz4_block", "block_offset_zero", [0, 4, 5, 0, 0x50] + list(b"abcde") + [0, 0, 0x60] +
      list(b"ABCDEF"))
write("fuzz_lz4_block", "empty", [0, 0, 0, 0])
# Raw tiles kept (tile method 3): a "CWAR" picture of several tiles, and one
# in the whole-picture layout beside it.
cwar_pack = packed([(b"rawtiles", 39, 5, 3, tiled(MAGIC_RAW, 5, 3, 2, 2, 2, rgb)),
                    (b"rawwhole", 39, 5, 3, header(MAGIC_RAW, 5, 3, 5, 3, 2, 1) + rgb)], 1, 3)
write("fuzz_reader", "raw_tiles_kept", reader(0, 1, 1, 3, 2, 1, 3, cwar_pack))
write("fuzz_reader", "raw_whole_no_scratch", reader(1, 0, 1, 4, 2, 0, 0x22, cwar_pack))
write("fuzz_reader", "lz4_part_no_scratch", reader(1, 1, 1, 3, 2, 0, 0x22, lz4_pack))


# fuzz_pack_handle: [flags: bits 0-1 cache, bits 2-3 form] [index u16]
# [4 rectangles: x y w h, u16 each] then the pack file.
def handle(flags, index, rects, pack_bytes):
    out = struct.pack("<BH", flags, index)
    for x, y, w, h in (list(rects) + [(0, 0, 0, 0)] * 4)[:4]:
        out += struct.pack("<HHHH", x, y, w, h)
    return out + bytes(pack_bytes)


write("fuzz_pack_handle", "lz4_part_cached", handle(2 | 12, 1, [(1, 1, 3, 1), (0, 2, 5, 1)],
                                                    lz4_pack))
write("fuzz_pack_handle", "lz4_small_cache", handle(1 | 12, 0, [(2, 1, 3, 2)], lz4_pack))
write("fuzz_pack_handle", "tiled_cached", handle(2 | 12, 1, [(1, 0, 3, 2), (4, 2, 1, 1)],
                                                 tiled_pack))
write("fuzz_pack_handle", "tiled_no_cache", handle(0 | 12, 0, [(3, 1, 2, 2)], tiled_pack))
write("fuzz_pack_handle", "raw_tiles_kept", handle(3 | 12, 0, [(1, 1, 3, 2), (2, 0, 2, 3)],
                                                   cwar_pack))
write("fuzz_pack_handle", "raw_forced", handle(2 | 4, 1, [(1, 1, 2, 2)], pack(pics)))
write("fuzz_pack_handle", "tiled_bad_record", handle(2 | 12, 0, [(0, 0, 4, 4)], bad))
write("fuzz_pack_handle", "exact_length_lz4", handle(2 | 12, 0, [(100, 0, 50, 1)], exact_pack))

# fuzz_job_api: [job: bits 0-1 compress, decompress, list, list to a writer;
# bits 2-3 workers - 1; bit 4 payloads only; bit 5 /dev/full] [stop after
# entry, 255 never] [writer call that fails, 255 never] then the pack.
def job(kind, workers, stop, fail, pack_bytes, payloads=0, full=0):
    return bytes([kind | (workers - 1) << 2 | payloads << 4 | full << 5, stop, fail]) + \
        bytes(pack_bytes)


write("fuzz_job_api", "compress", job(0, 1, 255, 255, pack(pics)))
write("fuzz_job_api", "compress_tiled_stop", job(0, 3, 1, 255, pack(pics, 1, 2)))
write("fuzz_job_api", "compress_payloads_full", job(0, 2, 255, 255, pack(pics), 1, 1))
write("fuzz_job_api", "decompress_tiled", job(1, 2, 255, 255, tiled_pack))
write("fuzz_job_api", "decompress_stop_first", job(1, 1, 0, 255, lz4_pack))
write("fuzz_job_api", "decompress_full", job(1, 4, 255, 255, cwar_pack, 0, 1))
write("fuzz_job_api", "list_stop", job(2, 1, 2, 255, tiled_pack))
write("fuzz_job_api", "list_to_writer", job(3, 1, 255, 255, lz4_pack))
write("fuzz_job_api", "list_to_failing_writer", job(3, 1, 255, 1, tiled_pack))
write("fuzz_job_api", "broken", job(1, 2, 255, 255, bad))


# fuzz_image_reader: [layout] [alpha | dither << 2] [background x3] then
# the file: small PNG files of each colour type written here, and the JPEG
# files of the marker reader's seeds.
def png(w, h, colour, depth, rows, palette=None, trns=None):
    import zlib

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + \
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour,
                                                              0, 0, 0))
    if palette:
        out += chunk(b"PLTE", bytes(palette))
    if trns:
        out += chunk(b"tRNS", bytes(trns))
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def image(layout, alpha, dither, file_bytes):
    return bytes([layout, alpha | dither << 2, 255, 128, 0]) + bytes(file_bytes)


rgba_rows = [noise(4 * 3, 20 + y) for y in range(2)]
write("fuzz_image_reader", "png_rgba", image(11, 0, 0, png(3, 2, 6, 8, rgba_rows)))
write("fuzz_image_reader", "png_rgb_dither", image(2, 2, 3, png(4, 3, 2, 8,
                                                              [noise(12, 30 + y) for y in
                                                               range(3)])))
write("fuzz_image_reader", "png_grey16", image(0, 0, 1, png(2, 2, 0, 16,
                                                          [noise(4, 40 + y) for y in
                                                           range(2)])))
write("fuzz_image_reader", "png_palette_trns", image(5, 1, 2, png(4, 2, 3, 2,
                                                                [[0x1B], [0xE4]],
                                                                palette=noise(12, 50),
                                                                trns=[0, 128])))
write("fuzz_image_reader", "png_grey_alpha", image(1, 3, 0, png(2, 1, 4, 8, [[10, 20, 30, 40]])))
write("fuzz_image_reader", "png_cut", image(3, 0, 0, png(3, 2, 6, 8, rgba_rows)[:60]))
for name in ("block_baseline_420", "grey", "progressive", "cmyk"):
    with open(os.path.join(HERE, "corpus", "fuzz_jpeg_markers", name), "rb") as f:
        write("fuzz_image_reader", "jpeg_" + name, image(6, 0, 0, f.read()))


# fuzz_manifest_files: [flags: bit 0 JSON, bit 1 no manifest, bit 2 found by
# its folder] [files] per file: [name length] [name as letters] [content:
# odd = a small PNG, even = (2 n) then n bytes], then the manifest text.
CHARS = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/[]*?"


def tree(flags, files, text):
    out = bytearray([flags, len(files)])
    for name, content in files:
        out.append(len(name))
        out += bytes(CHARS.index(c) for c in name)
        if content is None:
            out.append(1)
        else:
            out.append(2 * len(content))
            out += content
    return bytes(out) + text


pictures_tree = [(b"a.png", None), (b"icons/b.png", None), (b"icons/dark/c.png", None),
                 (b"blob.bin", b"\x01\x02\x03\x04"), (b"photo.jpg", b"\xff\xd8\xff")]
write("fuzz_manifest_files", "toml_patterns", tree(0, pictures_tree, b"""[pack]
tiled = "lz4"
[[picture]]
file = "a.png"
name = "first"
[[picture]]
file = "icons/**/*.png"
type = 1
dither = "bayer4"
[[picture]]
file = "blob.bin"
kind = "raw"
type = 38
width = 2
height = 1
"""))
write("fuzz_manifest_files", "json_classes", tree(5, pictures_tree, b"""{"defaults": {"type": 32},
"picture": [{"file": "[a-c].png"}, {"file": "icons/?.png", "layout": "rgb565a8"},
{"file": "icons/*/[!x]*.png", "names": {"c.png": "see"}}]}"""))
write("fuzz_manifest_files", "folder", tree(2, [(b"one.png", None), (b"two.PNG", None),
                                                (b"skip.txt", b"x")], b""))
write("fuzz_manifest_files", "no_match", tree(0, [(b"x.png", None)],
                                             b'[[picture]]\nfile = "*.jpeg"\n'))
write("fuzz_manifest_files", "broken_picture", tree(0, [(b"bad.png", b"\x89PNG\r\n\x1a\n")],
                                                   b'[[picture]]\nfile = "bad.png"\n'))


# fuzz_cli_parsers: [parser: 0 command line (arguments split at NUL), 1
# --region, 2 --show, 3 --align/--section/identifiers, 4 header hash, 5
# names] then the text.
def parser(kind, text):
    return bytes([kind]) + text


write("fuzz_cli_parsers", "extract_region", parser(0, b"extract\0p.pack\0photo\0-o\0x.png\0"
                                                     b"--region=1,2,3,4\0--show\0001=rgb565"))
write("fuzz_cli_parsers", "build_bundle", parser(0, b"-vf\0build\0dir\0-oout.pack\0--tiled\0lz4\0"
                                                   b"--tile\00032x16\0-j\0003\0--header=p.h\0"
                                                   b"--embed\0--align\00016\0--section\0.rodata"))
write("fuzz_cli_parsers", "options_first", parser(0, b"--raw\0-q\0info\0--\0-name.pack"))
write("fuzz_cli_parsers", "header_prefix", parser(0, b"header\0a.pack\0--prefix\0_X1\0-o\0-"))
write("fuzz_cli_parsers", "region", parser(1, b"0,65535,1,1"))
write("fuzz_cli_parsers", "region_bad", parser(1, b"1,2,0,4"))
write("fuzz_cli_parsers", "show", parser(2, b"1=rgb565,11=argb8888,30=gray8,39=rgb888"))
write("fuzz_cli_parsers", "show_twice", parser(2, b"5=rgb888,5=bgr888"))
write("fuzz_cli_parsers", "align", parser(3, b"4096"))
write("fuzz_cli_parsers", "section", parser(3, b".data.$pack_1"))
write("fuzz_cli_parsers", "header_text", parser(4, b"#define P_PACK_SIZE UINT32_C(120)\n"
                                                   b"#define P_PACK_HASH UINT64_C(0x0123456789abcdef)\n"))
write("fuzz_cli_parsers", "names", parser(5, b"logo\0\0\0\0logo\0\0\0\0LOGO_2\0\0a b*/c\\\xff\x01??"
                                             b"12345678"))

# fuzz_cli_commands: [commands: bit 0 unpack, 1 preview, 2 diff, 3 info, 4
# list --json, 5 header, 6 header --embed, 7 JPEG facts] [form | show << 2 |
# verbose << 3] [diff's byte u16] [its xor] then the pack.
def commands(which, settings, at, xor, pack_bytes):
    return struct.pack("<BBHB", which, settings, at, xor) + bytes(pack_bytes)


with open(os.path.join(HERE, "corpus", "fuzz_jpeg_markers", "grey"), "rb") as f:
    grey_jpeg = f.read()
jpeg_block = b"JPEG" + struct.pack("<HH", 16, 16) + grey_jpeg
jpeg_pack = pack([(b"photo", 38, 16, 16, 0, 0, jpeg_block), (b"grey", 30, 6, 4, 4, 4, grey)])
write("fuzz_cli_commands", "raw", commands(0xFF, 0, 40, 1, pack(pics)))
write("fuzz_cli_commands", "raw_tiled_show", commands(0xBF, 4, 90, 0x80, pack(pics, 1, 2)))
write("fuzz_cli_commands", "lz4", commands(0xFF, 2, 100, 4, lz4_pack))
write("fuzz_cli_commands", "tiled", commands(0xFF, 0, 120, 2, tiled_pack))
write("fuzz_cli_commands", "raw_tiles_kept", commands(0x5F, 8, 70, 9, cwar_pack))
write("fuzz_cli_commands", "jpeg", commands(0xFF, 1, 60, 0x10, jpeg_pack))
write("fuzz_cli_commands", "broken", commands(0xFF, 0, 30, 0, bad))
write("fuzz_cli_commands", "empty_pack", commands(0xFF, 0, 0, 1, pack([])))
