// SPDX-License-Identifier: MIT
// Reads through the reader as device builds compile it (its own LZ4
// decoder, or with parts left out by the PAKMORA_READER_NO_* switches), on
// packs laid out here byte by byte: every picture whole and as rectangles,
// from memory and through a callback, with and without a cache, scratch of
// exactly the size asked for; LZ4 blocks read through the callback in
// windows; the entry table read in chunks by find; pixels in place.
#include <gtest/gtest.h>
#include <lz4hc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pakmora_format.h"
#include "pakmora_reader.h"
#include "reader/lz4_block.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kGuard = 0xA5;

#if defined(PAKMORA_READER_NO_LZ4)
constexpr bool kLz4 = false;
#else
constexpr bool kLz4 = true;
#endif
#if defined(PAKMORA_READER_NO_RLE)
constexpr bool kRle = false;
#else
constexpr bool kRle = true;
#endif

// Little-endian fields of the fixtures, through the format layer's helpers.
void put16(Bytes &b, size_t at, uint32_t v) { pakmora_put_u16(&b[at], v); }
void put32(Bytes &b, size_t at, uint32_t v) { pakmora_put_u32(&b[at], v); }

Bytes lz4(const Bytes &in) {
  Bytes out(size_t(LZ4_compressBound(int(in.size()))));
  const int n =
      LZ4_compress_HC(reinterpret_cast<const char *>(in.data()),
                      reinterpret_cast<char *>(out.data()), int(in.size()), int(out.size()), 9);
  out.resize(size_t(n > 0 ? n : 0));
  return out;
}

// Run-length stream of literals only (at most 127 pixels a packet).
Bytes rle(const Bytes &in, size_t bpp) {
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    const size_t n = std::min<size_t>(127, (in.size() - i) / bpp);
    out.push_back(uint8_t(n));
    out.insert(out.end(), in.begin() + long(i), in.begin() + long(i + n * bpp));
    i += n * bpp;
  }
  return out;
}

struct Picture {
  std::string name;
  int type, width, height, bpp;
  Bytes pixels;
};

Bytes pixels_of(int w, int h, int bpp, uint32_t seed) {
  Bytes p(size_t(w) * size_t(h) * size_t(bpp));
  for (size_t i = 0; i < p.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    p[i] = (i / size_t(bpp)) % 7 < 4 ? uint8_t(i / size_t(bpp * 5)) : uint8_t(seed >> 24);
  }
  return p;
}

// A pack of the given payloads (entry name, type, size record, payload).
struct Entry {
  std::string name;
  int type, width, height;
  Bytes payload;
};

Bytes build_pack(const std::vector<Entry> &entries, bool tiled) {
  Bytes pack(16 + 16 * entries.size());
  put32(pack, 0, 0x19534552u);
  put16(pack, 4, uint32_t(entries.size()));
  pack[13] = tiled ? 1 : 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry &e = entries[i];
    const size_t at = 16 + 16 * i, len = e.payload.size() + 4;
    put32(pack, at, uint32_t(pack.size()));
    put16(pack, at + 4, uint32_t(len & 0xFFFF));
    pack[at + 6] = uint8_t(e.type);
    std::memcpy(&pack[at + 7], e.name.data(), std::min<size_t>(8, e.name.size()));
    pack[at + 15] = uint8_t(len >> 16);
    const size_t d = pack.size();
    pack.resize(d + 4);
    put16(pack, d, uint32_t(e.width));
    put16(pack, d + 2, uint32_t(e.height));
    pack.insert(pack.end(), e.payload.begin(), e.payload.end());
  }
  return pack;
}

// A tiled picture of LZ4 or run-length tiles.
Bytes tiled_picture(uint32_t magic, const Picture &p, int tw, int th) {
  const int across = (p.width + tw - 1) / tw, down = (p.height + th - 1) / th;
  Bytes out(16 + 8 * size_t(across * down));
  put32(out, 0, magic);
  put16(out, 4, uint32_t(p.width));
  put16(out, 6, uint32_t(p.height));
  put16(out, 8, uint32_t(tw));
  put16(out, 10, uint32_t(th));
  out[12] = 5;
  out[13] = uint8_t(p.bpp);
  put16(out, 14, uint32_t(across * down));
  for (int t = 0; t < across * down; ++t) {
    const int x = t % across * tw, y = t / across * th;
    const int w = std::min(tw, p.width - x), h = std::min(th, p.height - y);
    Bytes rows;
    for (int r = 0; r < h; ++r) {
      const auto from =
          p.pixels.begin() + long((size_t(y + r) * size_t(p.width) + size_t(x)) * size_t(p.bpp));
      rows.insert(rows.end(), from, from + long(size_t(w) * size_t(p.bpp)));
    }
    const Bytes stored = magic == PAKMORA_TILED_LZ4 ? lz4(rows) : rle(rows, size_t(p.bpp));
    put32(out, 16 + 8 * size_t(t), uint32_t(out.size()));
    put32(out, 20 + 8 * size_t(t), uint32_t(stored.size()));
    out.insert(out.end(), stored.begin(), stored.end());
  }
  return out;
}

const std::vector<Picture> &pictures() {
  static const std::vector<Picture> p = {
      {"grey", 31, 53, 37, 1, pixels_of(53, 37, 1, 1)},
      {"rgb565", 14, 64, 29, 2, pixels_of(64, 29, 2, 2)},
      {"rgb888", 33, 27, 41, 3, pixels_of(27, 41, 3, 3)},
      {"bgra", 15, 45, 33, 4, pixels_of(45, 33, 4, 4)},
  };
  return p;
}

struct PackCase {
  const char *label;
  Bytes bytes;
  bool lz4, rle; /* the codec its pictures need */
};

std::vector<PackCase> packs() {
  std::vector<Entry> blocks, lz4_tiles, rle_tiles, wide_rle_tiles;
  for (const Picture &p : pictures()) {
    blocks.push_back({p.name, p.type, p.width, p.height, lz4(p.pixels)});
    lz4_tiles.push_back(
        {p.name, 39, p.width, p.height, tiled_picture(PAKMORA_TILED_LZ4, p, 16, 8)});
    rle_tiles.push_back({p.name, 39, p.width, p.height, tiled_picture(PAKMORA_TILED_RLE, p, 8, 5)});
    // Rows of 128 bytes and more (rgb565, bgra): decoded straight into a
    // destination of another row length.
    wide_rle_tiles.push_back(
        {p.name, 39, p.width, p.height, tiled_picture(PAKMORA_TILED_RLE, p, 64, 6)});
  }
  return {{"LZ4 blocks", build_pack(blocks, false), true, false},
          {"LZ4 tiles", build_pack(lz4_tiles, true), true, false},
          {"run-length tiles", build_pack(rle_tiles, true), false, true},
          {"wide run-length tiles", build_pack(wide_rle_tiles, true), false, true}};
}

struct Mem {
  const Bytes *bytes;
  int calls = 0;
  static int read(void *user, uint64_t offset, void *buffer, size_t length) {
    auto *m = static_cast<Mem *>(user);
    ++m->calls;
    if (offset > m->bytes->size() || length > m->bytes->size() - offset) return -1;
    std::memcpy(buffer, m->bytes->data() + offset, length);
    return 0;
  }
};

Bytes cut(const Picture &p, int x, int y, int w, int h) {
  Bytes out;
  for (int r = 0; r < h; ++r) {
    const auto from =
        p.pixels.begin() + long((size_t(y + r) * size_t(p.width) + size_t(x)) * size_t(p.bpp));
    out.insert(out.end(), from, from + long(size_t(w) * size_t(p.bpp)));
  }
  return out;
}

struct Rect {
  int x, y, w, h;
};

TEST(ReaderOwn, EveryPictureWholeAndInPiecesInEveryInput) {
  for (const PackCase &pc : packs()) {
    const bool readable = (!pc.lz4 || kLz4) && (!pc.rle || kRle);
    for (bool callback : {false, true}) {
      for (size_t cache_bytes : {size_t(0), size_t(4096), size_t(1) << 18}) {
        SCOPED_TRACE(std::string(pc.label) + (callback ? " callback" : " memory") + " cache " +
                     std::to_string(cache_bytes));
        pakmora_reader r;
        Mem m{&pc.bytes};
        ASSERT_EQ(callback ? pakmora_reader_open_callback(&r, Mem::read, &m, pc.bytes.size())
                           : pakmora_reader_open_memory(&r, pc.bytes.data(), pc.bytes.size()),
                  0);
        size_t most = 0;
        for (int i = 0; i < pakmora_reader_count(&r); ++i)
          most = std::max(most, pakmora_reader_scratch_size(&r, i));
        EXPECT_EQ(pakmora_reader_scratch_size(&r, -1), most);
        Bytes cache_memory(cache_bytes + 1, kGuard);
        pakmora_cache cache;
        pakmora_cache_init(&cache, cache_memory.data(), cache_bytes);
        for (size_t i = 0; i < pictures().size(); ++i) {
          const Picture &p = pictures()[i];
          const int index = int(i);
          const Rect rects[] = {{0, 0, p.width, p.height},
                                {0, 0, p.width, 1},
                                {3, 2, 17, 9},
                                {p.width - 5, p.height - 3, 5, 3},
                                {1, p.height / 2, p.width - 2, 4},
                                {0, 0, 1, 1}};
          const size_t need = pakmora_reader_scratch_size(&r, index);
          // Each rectangle into rows one after another and into rows with
          // a gap: tiles inside it are decoded straight there.
          for (const Rect &q : rects)
            for (size_t gap : {size_t(0), size_t(3)}) {
              const size_t row = size_t(q.w) * size_t(p.bpp);
              const size_t stride = row + gap;
              Bytes dst(stride * size_t(q.h) + 8, kGuard), scratch(need + 1, kGuard);
              const int n = pakmora_reader_read(&r, cache_bytes ? &cache : nullptr, index, q.x, q.y,
                                                q.w, q.h, dst.data(), stride, scratch.data(), need);
              EXPECT_EQ(scratch.back(), kGuard) << "scratch overrun";
              EXPECT_EQ(cache_memory.back(), kGuard) << "cache overrun";
              if (!readable) {
                EXPECT_EQ(n, PAKMORA_ERR_CODEC);
                continue;
              }
              ASSERT_EQ(n, int(row) * q.h) << q.x << "," << q.y << " " << q.w << "x" << q.h;
              const Bytes want = cut(p, q.x, q.y, q.w, q.h);
              for (int k = 0; k < q.h; ++k) {
                ASSERT_TRUE(std::equal(want.begin() + long(row * size_t(k)),
                                       want.begin() + long(row * size_t(k + 1)),
                                       dst.begin() + long(stride * size_t(k))))
                    << "row " << k << " of " << q.x << "," << q.y << " " << q.w << "x" << q.h;
                for (size_t b = row; b < stride; ++b)
                  ASSERT_EQ(dst[stride * size_t(k) + b], kGuard) << "gap of row " << k;
              }
              EXPECT_EQ(dst.back(), kGuard);
            }
        }
      }
    }
  }
}

// Rectangles in a scattered order through caches of about one tile, a few
// tiles and many: the data area wraps and sets evict each other, and every
// read still gives the picture's pixels; a tile read twice in a row is
// served from a cache that holds it.
TEST(ReaderOwn, CacheUnderWrapAndEviction) {
  if (!kLz4 || !kRle) GTEST_SKIP() << "built without a codec";
  const std::vector<PackCase> all = packs();
  for (size_t which : {size_t(1), size_t(2)}) {  // LZ4 tiles, run-length tiles
    const PackCase &pc = all[which];
    for (size_t cache_bytes : {size_t(700), size_t(3000), size_t(9000), size_t(1) << 16}) {
      SCOPED_TRACE(std::string(pc.label) + " cache " + std::to_string(cache_bytes));
      pakmora_reader r;
      ASSERT_EQ(pakmora_reader_open_memory(&r, pc.bytes.data(), pc.bytes.size()), 0);
      Bytes memory(cache_bytes + 1, kGuard);
      pakmora_cache cache;
      pakmora_cache_init(&cache, memory.data(), cache_bytes);
      uint32_t seed = 7;
      for (int n = 0; n < 300; ++n) {
        seed = seed * 1664525u + 1013904223u;
        const int index = int(seed >> 30);
        const Picture &p = pictures()[size_t(index)];
        const int x = int((seed >> 8) % uint32_t(p.width)),
                  y = int((seed >> 16) % uint32_t(p.height));
        const int w = std::min(p.width - x, 1 + int(seed % 19)),
                  h = std::min(p.height - y, 1 + int(seed % 11));
        const size_t row = size_t(w) * size_t(p.bpp);
        Bytes dst(row * size_t(h)), scratch(pakmora_reader_scratch_size(&r, index));
        for (int twice = 0; twice < (n % 5 == 0 ? 2 : 1); ++twice) {
          uint32_t reused = 0, again = 0;
          pakmora_cache_counts(&cache, nullptr, &reused);
          ASSERT_EQ(pakmora_reader_read(&r, &cache, index, x, y, w, h, dst.data(), row,
                                        scratch.data(), scratch.size()),
                    int(dst.size()));
          ASSERT_EQ(dst, cut(p, x, y, w, h)) << n;
          pakmora_cache_counts(&cache, nullptr, &again);
          // A second read of one tile that fits: from the cache.
          if (twice && cache_bytes >= 3000 && w <= 8 && h <= 5 && x % 8 + w <= 8 &&
              y % 5 + h <= 5 && which == 2) {
            EXPECT_EQ(again, reused + 1) << n;
          }
        }
      }
      EXPECT_EQ(memory.back(), kGuard);
    }
  }
}

// With callback input an LZ4 picture needs its raw size and a window, not
// the stored block too, and the block comes through the callback in windows.
TEST(ReaderOwn, CallbackLz4BlocksComeInWindows) {
  if (!kLz4) GTEST_SKIP() << "built without LZ4";
  const PackCase pc = packs()[0];
  pakmora_reader r;
  Mem m{&pc.bytes};
  ASSERT_EQ(pakmora_reader_open_callback(&r, Mem::read, &m, pc.bytes.size()), 0);
  for (size_t i = 0; i < pictures().size(); ++i) {
    const Picture &p = pictures()[i];
    pakmora_entry_info info;
    ASSERT_EQ(pakmora_reader_entry(&r, int(i), &info), 0);
    ASSERT_GT(info.stored, PAKMORA_READER_WINDOW);
    EXPECT_EQ(pakmora_reader_scratch_size(&r, int(i)), p.pixels.size() + PAKMORA_READER_WINDOW);
    Bytes out(p.pixels.size()), scratch(PAKMORA_READER_WINDOW);
    m.calls = 0;
    ASSERT_EQ(pakmora_reader_read(&r, nullptr, int(i), 0, 0, p.width, p.height, out.data(),
                                  size_t(p.width) * size_t(p.bpp), scratch.data(), scratch.size()),
              int(out.size()));
    EXPECT_EQ(out, p.pixels);
    // Every callback but the last takes a whole window or more (a long
    // literal run goes straight to the destination); two more for the
    // entry and its size record.
    EXPECT_LE(m.calls, int((info.stored + PAKMORA_READER_WINDOW - 1) / PAKMORA_READER_WINDOW) + 2);
    // One byte short of the window: refused, nothing read.
    EXPECT_EQ(
        pakmora_reader_read(&r, nullptr, int(i), 0, 0, p.width, p.height, out.data(),
                            size_t(p.width) * size_t(p.bpp), scratch.data(), scratch.size() - 1),
        PAKMORA_ERR_SCRATCH);
  }
}

// An untiled LZ4 rectangle decodes no further than its last row: damage past
// it goes unseen by that read, and is found by a read that needs it.
TEST(ReaderOwn, AnLz4RectangleDecodesNoFurtherThanItsLastRow) {
  if (!kLz4) GTEST_SKIP() << "built without LZ4";
  const Picture &p = pictures()[1];
  Bytes block = lz4(p.pixels);
  block.resize(block.size() / 2);  // the second half gone
  Bytes pack = build_pack({{p.name, p.type, p.width, p.height, block}}, false);
  pakmora_reader r;
  ASSERT_EQ(pakmora_reader_open_memory(&r, pack.data(), pack.size()), 0);
  Bytes scratch(pakmora_reader_scratch_size(&r, 0)), out(size_t(p.width) * 2 * 2);
  ASSERT_EQ(pakmora_reader_read(&r, nullptr, 0, 0, 1, p.width, 2, out.data(), size_t(p.width) * 2,
                                scratch.data(), scratch.size()),
            int(out.size()));
  EXPECT_EQ(out, cut(p, 0, 1, p.width, 2));
  EXPECT_EQ(pakmora_reader_read(&r, nullptr, 0, 0, p.height - 2, p.width, 2, out.data(),
                                size_t(p.width) * 2, scratch.data(), scratch.size()),
            PAKMORA_ERR_MALFORMED);
}

// Find reads the entry table through the callback 16 entries a call.
// An LZ4 tile whose block ends a match 4 bytes before the tile's end: the
// block format refuses that in a capacity of the tile's size and lets it
// pass in the tile's size + PAKMORA_TILE_MARGIN, as tiles are judged.  A
// read that decodes the tile straight into the destination (rows one after
// another) must still take it, through the scratch, and still needs that
// scratch.
TEST(ReaderOwn, AnLz4TileThatNeedsTheMarginReadsStraightOrNot) {
  if (!kLz4) GTEST_SKIP() << "built without LZ4";
  // 8 literals, a match of 20 at offset 8 (nibble 15 and one length byte
  // of 1), 4 last literals: 32 bytes, one 8 x 4 tile of 1 byte a pixel.
  const Bytes block = {0x8F, 'a', 'b', 'c',  'd', 'e', 'f', 'g', 'h',
                       8,    0,   1,   0x40, 'w', 'x', 'y', 'z'};
  Bytes tile;
  for (int i = 0; i < 28; ++i) tile.push_back(uint8_t("abcdefgh"[i % 8]));
  for (char c : {'w', 'x', 'y', 'z'}) tile.push_back(uint8_t(c));
#if !defined(PAKMORA_READER_NO_LZ4)
  uint8_t made[32 + PAKMORA_TILE_MARGIN];
  ASSERT_LT(pakmora_lz4_decode(block.data(), block.size(), made, 32), 0);
  ASSERT_EQ(pakmora_lz4_decode(block.data(), block.size(), made, sizeof made), 32);
#endif
  Bytes picture(16 + 16);
  put32(picture, 0, PAKMORA_TILED_LZ4);
  put16(picture, 4, 8);
  put16(picture, 6, 8);
  put16(picture, 8, 8);
  put16(picture, 10, 4);
  picture[12] = 5;
  picture[13] = 1;
  put16(picture, 14, 2);
  for (int t = 0; t < 2; ++t) {
    put32(picture, 16 + 8 * size_t(t), uint32_t(picture.size()));
    put32(picture, 20 + 8 * size_t(t), uint32_t(block.size()));
    picture.insert(picture.end(), block.begin(), block.end());
  }
  const Bytes pack = build_pack({{"margin", 39, 8, 8, picture}}, true);
  pakmora_reader r;
  ASSERT_EQ(pakmora_reader_open_memory(&r, pack.data(), pack.size()), 0);
  const size_t need = pakmora_reader_scratch_size(&r, 0);
  EXPECT_EQ(need, 32u + PAKMORA_TILE_MARGIN);
  Bytes scratch(need), out(64 + 1, kGuard);
  EXPECT_EQ(
      pakmora_reader_read(&r, nullptr, 0, 0, 0, 8, 8, out.data(), 8, scratch.data(), need - 1),
      PAKMORA_ERR_SCRATCH);
  ASSERT_EQ(pakmora_reader_read(&r, nullptr, 0, 0, 0, 8, 8, out.data(), 8, scratch.data(), need),
            64);
  Bytes want = tile;
  want.insert(want.end(), tile.begin(), tile.end());
  want.push_back(kGuard);
  EXPECT_EQ(out, want);
}

// Without a cache, an LZ4 tile only partly inside the rectangle decodes no
// further than the rectangle's last row in it: damage past that goes unseen
// by the read (from memory and through the callback), and is found by a
// read that wants the tile down to its end, or by one through a cache (which
// keeps tiles whole).
TEST(ReaderOwn, APartlyCoveredLz4TileDecodesNoFurtherThanTheRectangle) {
  if (!kLz4) GTEST_SKIP() << "built without LZ4";
  constexpr int kSide = 16;  // one 16 x 16 tile of 1 byte a pixel
  Bytes pixels(kSide * kSide);
  uint32_t seed = 1;
  for (size_t i = 0; i < pixels.size(); ++i) {  // four rows of runs, then noise
    seed = seed * 1664525u + 1013904223u;
    pixels[i] = i < 4 * kSide ? uint8_t(i / kSide + 1) : uint8_t(seed >> 24);
  }
  Bytes block = lz4(pixels);
  block.resize(block.size() * 2 / 3);
#if !defined(PAKMORA_READER_NO_LZ4)
  {  // the cut block makes its first two rows but not the tile
    uint8_t made[kSide * kSide + PAKMORA_TILE_MARGIN];
    ASSERT_LT(pakmora_lz4_decode(block.data(), block.size(), made, sizeof made), 0);
    ASSERT_GE(pakmora_lz4_decode_until(block.data(), block.size(), made, sizeof made, 2 * kSide),
              2 * kSide);
    ASSERT_TRUE(std::equal(made, made + 2 * kSide, pixels.begin()));
  }
#endif
  Bytes picture(16 + 8);
  put32(picture, 0, PAKMORA_TILED_LZ4);
  put16(picture, 4, kSide);
  put16(picture, 6, kSide);
  put16(picture, 8, kSide);
  put16(picture, 10, kSide);
  picture[12] = 5;
  picture[13] = 1;
  put16(picture, 14, 1);
  put32(picture, 16, uint32_t(picture.size()));
  put32(picture, 20, uint32_t(block.size()));
  picture.insert(picture.end(), block.begin(), block.end());
  const Bytes pack = build_pack({{"cut", 39, kSide, kSide, picture}}, true);
  pakmora_reader mr, cr;
  Mem m{&pack};
  ASSERT_EQ(pakmora_reader_open_memory(&mr, pack.data(), pack.size()), 0);
  ASSERT_EQ(pakmora_reader_open_callback(&cr, Mem::read, &m, pack.size()), 0);
  for (pakmora_reader *r : {&mr, &cr}) {
    SCOPED_TRACE(r == &mr ? "memory" : "callback");
    Bytes scratch(pakmora_reader_scratch_size(r, 0)), out(2 * kSide);
    ASSERT_EQ(pakmora_reader_read(r, nullptr, 0, 3, 0, 10, 2, out.data(), kSide, scratch.data(),
                                  scratch.size()),
              20);
    for (int y = 0; y < 2; ++y)
      EXPECT_TRUE(std::equal(out.begin() + y * kSide, out.begin() + y * kSide + 10,
                             pixels.begin() + y * kSide + 3));
    EXPECT_EQ(pakmora_reader_read(r, nullptr, 0, 3, kSide - 2, 10, 2, out.data(), kSide,
                                  scratch.data(), scratch.size()),
              PAKMORA_ERR_MALFORMED);
#if !defined(PAKMORA_READER_NO_CACHE)
    Bytes cache_bytes(8192);
    pakmora_cache cache;
    pakmora_cache_init(&cache, cache_bytes.data(), cache_bytes.size());
    EXPECT_EQ(pakmora_reader_read(r, &cache, 0, 3, 0, 10, 2, out.data(), kSide, scratch.data(),
                                  scratch.size()),
              PAKMORA_ERR_MALFORMED);
#endif
  }
}

TEST(ReaderOwn, FindReadsTheTableInChunks) {
  std::vector<Entry> entries;
  for (int i = 0; i < 1000; ++i)
    entries.push_back({"e" + std::to_string(i), 1, 1, 1, {uint8_t(i), uint8_t(i >> 8)}});
  entries.push_back({"fullname", 1, 1, 1, {1, 2}});
  entries.push_back({"", 1, 1, 1, {1, 2}});
  const Bytes pack = build_pack(entries, false);
  pakmora_reader mr, cr;
  Mem m{&pack};
  ASSERT_EQ(pakmora_reader_open_memory(&mr, pack.data(), pack.size()), 0);
  ASSERT_EQ(pakmora_reader_open_callback(&cr, Mem::read, &m, pack.size()), 0);
  const struct {
    const char *name;
    int want;
  } cases[] = {{"e0", 0},
               {"e999", 999},
               {"e23", 23},
               {"e24", 24},
               {"e1", 1},
               {"fullname", 1000},
               {"", 1001},
               {"fullnam", PAKMORA_ERR_NO_ENTRY},
               {"fullnamex", PAKMORA_ERR_NO_ENTRY},
               {"e1000", PAKMORA_ERR_NO_ENTRY}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pakmora_reader_find(&mr, c.name), c.want);
    m.calls = 0;
    EXPECT_EQ(pakmora_reader_find(&cr, c.name), c.want);
    // A name of more than 8 bytes is in no table: nothing read.
    const int scanned = std::strlen(c.name) > 8 ? 0 : c.want >= 0 ? c.want + 1 : 1002;
    EXPECT_EQ(m.calls, (scanned + 23) / 24);  // 24 entries (384 bytes) a callback
  }
}

TEST(ReaderOwn, PixelsInPlace) {
  const Picture &p = pictures()[1];
  const Bytes pack = build_pack({{"raw", 1, p.width, p.height, p.pixels},
                                 {"lz4", p.type, p.width, p.height, lz4(p.pixels)},
                                 {"photo", 38, 4, 4, {0xFF, 0xD8, 0xFF, 0xD9}}},
                                false);
  pakmora_reader r, cr;
  Mem m{&pack};
  ASSERT_EQ(pakmora_reader_open_memory(&r, pack.data(), pack.size()), 0);
  ASSERT_EQ(pakmora_reader_open_callback(&cr, Mem::read, &m, pack.size()), 0);
  const void *pixels = nullptr;
  size_t stride = 0;
  ASSERT_EQ(pakmora_reader_pixels(&r, 0, &pixels, &stride), 0);
  EXPECT_EQ(stride, size_t(p.width) * 2);
  EXPECT_EQ(pixels, pack.data() + 16 + 3 * 16 + 4);
  EXPECT_EQ(std::memcmp(pixels, p.pixels.data(), p.pixels.size()), 0);
  EXPECT_EQ(pakmora_reader_pixels(&r, 1, &pixels, &stride), PAKMORA_ERR_REGION);
  EXPECT_EQ(pakmora_reader_pixels(&r, 2, &pixels, &stride), PAKMORA_ERR_JPEG);
  EXPECT_EQ(pakmora_reader_pixels(&r, 3, &pixels, &stride), PAKMORA_ERR_NO_ENTRY);
  EXPECT_EQ(pakmora_reader_pixels(&cr, 0, &pixels, &stride), PAKMORA_ERR_ARGUMENT);
  EXPECT_EQ(pakmora_reader_pixels(&r, 0, nullptr, &stride), PAKMORA_ERR_ARGUMENT);

  // "CWAR" rows of a whole picture, cropped by the size record: the rows
  // keep the stored picture's stride.  LZ4 tiles have no pixels in place.
  Bytes whole(16);
  put32(whole, 0, PAKMORA_TILED_RAW);
  put16(whole, 4, uint32_t(p.width));
  put16(whole, 6, uint32_t(p.height));
  put16(whole, 8, uint32_t(p.width));
  put16(whole, 10, uint32_t(p.height));
  whole[12] = 5;
  whole[13] = 2;
  whole.insert(whole.end(), p.pixels.begin(), p.pixels.end());
  const Bytes tiled =
      build_pack({{"rows", 39, p.width - 3, p.height - 1, whole},
                  {"tiles", 39, p.width, p.height, tiled_picture(PAKMORA_TILED_LZ4, p, 16, 8)}},
                 true);
  pakmora_reader t;
  ASSERT_EQ(pakmora_reader_open_memory(&t, tiled.data(), tiled.size()), 0);
  ASSERT_EQ(pakmora_reader_pixels(&t, 0, &pixels, &stride), 0);
  EXPECT_EQ(stride, size_t(p.width) * 2);
  EXPECT_EQ(pixels, tiled.data() + 16 + 2 * 16 + 4 + 16);
  EXPECT_EQ(pakmora_reader_pixels(&t, 1, &pixels, &stride), PAKMORA_ERR_REGION);
}

}  // namespace
