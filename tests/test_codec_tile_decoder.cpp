// SPDX-License-Identifier: MIT
// Tiled picture decoder and tile cache: regions, edge tiles, the two "CWAR"
// layouts, cache hits and misses, refused pictures, encoder round trips, and
// rectangles at any origin through a caller's own slot.
#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"
#include "pakmora.h"
#include "tiled_builder.h"

namespace pakmora {
namespace {

using Bytes = std::vector<uint8_t>;
using tiled_builder::build_tiled;
using tiled_builder::build_whole;
using tiled_builder::crop_at;
using tiled_builder::pattern;

// The top-left rw x rh pixels of a w-wide picture.
Bytes crop(const Bytes &pixels, uint32_t w, int bpp, uint32_t rw, uint32_t rh) {
  Bytes out;
  for (uint32_t r = 0; r < rh; ++r) {
    const size_t at = size_t(r) * w * size_t(bpp);
    out.insert(out.end(), pixels.begin() + long(at),
               pixels.begin() + long(at + size_t(rw) * size_t(bpp)));
  }
  return out;
}

TiledSource source_of(const Bytes &picture) {
  return TiledSource{picture.data(), uint32_t(picture.size()), tile_cache_new_owner()};
}

// The guard byte around a decode's output: whatever still differs from it past
// the result was written beyond the room the call said it used.
constexpr uint8_t kGuard = 0xEE;

// Checks the guard past n bytes, then keeps the result in out (when given).
int32_t take_result(Bytes &buffer, int32_t n, Bytes *out) {
  const size_t used = n > 0 ? size_t(n) : 0;
  for (size_t i = used; i < buffer.size(); ++i) {
    if (buffer[i] != kGuard) {
      ADD_FAILURE() << "byte " << i << " written beyond the result " << n;
      break;
    }
  }
  buffer.resize(used);
  if (out) *out = buffer;
  return n;
}

// Decodes into a guarded buffer and checks nothing beyond the result moved.
// The default capacity fits the region at 4 bytes per pixel.
constexpr uint32_t kRoomForRegion = 0xFFFFFFFF;
int32_t decode(const TiledSource &src, int32_t rw, int32_t rh, Bytes *out,
               uint32_t capacity = kRoomForRegion) {
  if (capacity == kRoomForRegion) capacity = uint32_t(std::max(rw, 0) * std::max(rh, 0) * 4);
  Bytes buffer(size_t(capacity) + 32, kGuard);
  return take_result(
      buffer, decode_tiled_rect(src, module_job().cache, buffer.data(), capacity, 0, 0, rw, rh),
      out);
}

struct SlotState {
  uint64_t owner;
  uint32_t tile_number;
  uint16_t valid, use_count;
  bool operator==(const SlotState &o) const {
    return owner == o.owner && tile_number == o.tile_number && valid == o.valid &&
           use_count == o.use_count;
  }
};
SlotState slot() {
  return {module_job().cache.owner, module_job().cache.tile_number, module_job().cache.valid,
          module_job().cache.use_count};
}

TEST(TileDecoder, EdgeTilesAreReadAtTheirOwnRowLength) {
  // 5 x 3 with 2 x 2 tiles: tile 2 is 1 x 2, tile 3 is 2 x 1.
  const Bytes px = pattern(15, 1);
  for (uint32_t magic : {kMagicLz4, kMagicRle, kMagicRaw}) {
    const Bytes pic = build_tiled(magic, 5, 3, 2, 2, 1, px);
    Bytes out;
    EXPECT_EQ(decode(source_of(pic), 5, 3, &out), 15);
    EXPECT_EQ(out, px);
    EXPECT_EQ(decode(source_of(pic), 3, 1, &out), 3);
    EXPECT_EQ(out, crop(px, 5, 1, 3, 1));
  }
}

TEST(TileDecoder, SmallRegionDecodesOnlyTheTilesItTouches) {
  const Bytes px = pattern(15, 2);
  Bytes pic = build_tiled(kMagicRle, 5, 3, 2, 2, 1, px);
  // Tiles 2..5 are garbage: a region of 3 x 1 must not need them.
  for (uint32_t t = 2; t < 6; ++t) put_u32(pic.data() + 16 + 8 * t, 0xFFFFFFF0u);
  const TiledSource src = source_of(pic);
  Bytes out;
  EXPECT_EQ(decode(src, 3, 1, &out), 3);
  EXPECT_EQ(out, crop(px, 5, 1, 3, 1));
  EXPECT_EQ(module_job().cache.owner, src.owner);
  EXPECT_EQ(module_job().cache.tile_number, 1u);  // tile 1 was the last one needed
}

TEST(TileDecoder, ExampleLayoutOf100By50RoundTripsWithEveryTiledMagic) {
  const Bytes px = pattern(100 * 50 * 2, 3);
  for (uint32_t magic : {kMagicLz4, kMagicRle, kMagicRaw}) {
    const Bytes pic = build_tiled(magic, 100, 50, 64, 32, 2, px);
    Bytes out;
    EXPECT_EQ(decode(source_of(pic), 100, 50, &out), 10000);
    EXPECT_EQ(out, px);
    EXPECT_EQ(decode(source_of(pic), 70, 33, &out), 70 * 33 * 2);
    EXPECT_EQ(out, crop(px, 100, 2, 70, 33));
  }
}

TEST(TileDecoder, WholePictureRawIsReadByRowsWithoutTheCache) {
  const Bytes px = pattern(3 * 2 * 4, 4);
  const Bytes pic = build_whole(3, 2, 4, px);
  ASSERT_EQ(pic.size(), 40u);
  const SlotState before = slot();
  Bytes out;
  EXPECT_EQ(decode(source_of(pic), 2, 2, &out), 16);
  EXPECT_EQ(out, crop(px, 3, 4, 2, 2));
  EXPECT_EQ(decode(source_of(pic), 3, 2, &out), 24);
  EXPECT_EQ(out, px);
  EXPECT_TRUE(slot() == before);
}

TEST(TileDecoder, RawPictureInTheTiledLayoutIsToldApart) {
  const Bytes px = pattern(6 * 4 * 3, 5);
  Bytes out;
  // Tile size differs from the picture size: tiled.
  const Bytes tiled = build_tiled(kMagicRaw, 6, 4, 4, 3, 3, px);
  EXPECT_EQ(decode(source_of(tiled), 6, 4, &out), 72);
  EXPECT_EQ(out, px);
  // One tile covering the picture, 24 + raw bytes, its record (24, raw): tiled.
  const Bytes one = build_tiled(kMagicRaw, 6, 4, 6, 4, 3, px);
  ASSERT_EQ(one.size(), 24u + 72u);
  EXPECT_EQ(decode(source_of(one), 6, 4, &out), 72);
  EXPECT_EQ(out, px);
  // The same header with the pixels from offset 16: whole-picture.
  const Bytes whole = build_whole(6, 4, 3, px);
  EXPECT_EQ(decode(source_of(whole), 6, 4, &out), 72);
  EXPECT_EQ(out, px);
  // A raw tile whose length is not the tile's size is refused.
  Bytes bad = tiled;
  put_u32(bad.data() + 16 + 4, read_tile_record(bad.data() + 16).payload_length - 1);
  EXPECT_EQ(decode(source_of(bad), 6, 4, nullptr), PAKMORA_ERR_MALFORMED);
}

TEST(TileDecoder, EmptyRegionWritesNothingAndLeavesTheCache) {
  const Bytes pic = build_tiled(kMagicLz4, 5, 3, 2, 2, 1, pattern(15, 6));
  Bytes junk = pic;
  put_u32(junk.data(), 0x12345678);
  const SlotState before = slot();
  for (const Bytes *p : {&pic, static_cast<const Bytes *>(&junk)}) {
    EXPECT_EQ(decode(source_of(*p), 0, 3, nullptr), 0);
    EXPECT_EQ(decode(source_of(*p), 5, 0, nullptr), 0);
  }
  EXPECT_TRUE(slot() == before);
}

TEST(TileDecoder, UnknownMagicIsRefusedAndEmptiesTheSlot) {
  const Bytes good = build_tiled(kMagicLz4, 5, 3, 2, 2, 1, pattern(15, 7));
  ASSERT_EQ(decode(source_of(good), 5, 3, nullptr), 15);
  ASSERT_NE(module_job().cache.valid, 0);
  Bytes bad = good;
  std::memcpy(bad.data(), "CWAX", 4);
  EXPECT_EQ(decode(source_of(bad), 5, 3, nullptr), PAKMORA_ERR_MAGIC);  // nothing written
  EXPECT_EQ(module_job().cache.valid, 0);
}

TEST(TileCache, SecondCallWithinTileZeroHits) {
  const Bytes px = pattern(8 * 8, 8);
  Bytes pic = build_tiled(kMagicRle, 8, 8, 4, 4, 1, px);
  const TiledSource src = source_of(pic);
  Bytes first, second;
  ASSERT_EQ(decode(src, 3, 2, &first), 6);
  EXPECT_EQ(module_job().cache.use_count, 1);
  // Wreck tile 0's stream: a hit decodes nothing, so the bytes stay right.
  const TileRecord rec = read_tile_record(pic.data() + 16);
  std::memset(pic.data() + rec.payload_offset, 0, rec.payload_length);
  ASSERT_EQ(decode(src, 4, 4, &second), 16);
  EXPECT_EQ(module_job().cache.use_count, 2);
  EXPECT_EQ(crop(second, 4, 1, 3, 2), first);
  EXPECT_EQ(second, crop(px, 8, 1, 4, 4));
}

TEST(TileCache, PictureAtAReusedAddressMisses) {
  // Two one-tile pictures of the same size placed in the same memory.
  const Bytes a = pattern(16, 9), b = pattern(16, 10);
  const Bytes pa = build_tiled(kMagicLz4, 4, 4, 4, 4, 1, a);
  const Bytes pb = build_tiled(kMagicLz4, 4, 4, 4, 4, 1, b);
  Bytes memory(std::max(pa.size(), pb.size()));
  Bytes out;
  std::memcpy(memory.data(), pa.data(), pa.size());
  ASSERT_EQ(
      decode(TiledSource{memory.data(), uint32_t(pa.size()), tile_cache_new_owner()}, 4, 4, &out),
      16);
  EXPECT_EQ(out, a);
  std::memcpy(memory.data(), pb.data(), pb.size());
  ASSERT_EQ(
      decode(TiledSource{memory.data(), uint32_t(pb.size()), tile_cache_new_owner()}, 4, 4, &out),
      16);
  EXPECT_EQ(out, b);
  EXPECT_EQ(module_job().cache.use_count, 1);
}

TEST(TileCache, OwnerZeroNeverHits) {
  const Bytes a = pattern(16, 11), b = pattern(16, 12);
  const Bytes pa = build_tiled(kMagicRle, 4, 4, 4, 4, 1, a);
  const Bytes pb = build_tiled(kMagicRle, 4, 4, 4, 4, 1, b);
  Bytes out;
  ASSERT_EQ(decode(TiledSource{pa.data(), uint32_t(pa.size()), 0}, 4, 4, &out), 16);
  ASSERT_EQ(decode(TiledSource{pb.data(), uint32_t(pb.size()), 0}, 4, 4, &out), 16);
  EXPECT_EQ(out, b);
}

TEST(TileCache, NewOwnersAreNeverZeroNorRepeated) {
  uint64_t last = tile_cache_new_owner();
  EXPECT_NE(last, 0u);
  for (int i = 0; i < 100; ++i) {
    const uint64_t next = tile_cache_new_owner();
    EXPECT_NE(next, 0u);
    EXPECT_GT(next, last);
    last = next;
  }
}

TEST(TileCache, TileNumbersAreComparedWhole) {
  // 256 x 257 pixels of 1 x 1 tiles: a one-pixel-wide region ends at tile
  // 256 * 256 = 65536, whose low 16 bits are tile 0's.
  const uint32_t w = 256, h = 257;
  Bytes px(w * h, 0x10);
  px[0] = 0x99;
  const Bytes pic = build_tiled(kMagicRle, w, h, 1, 1, 1, px);
  const TiledSource src = source_of(pic);
  Bytes out;
  ASSERT_EQ(decode(src, 1, int32_t(h), &out), int32_t(h));
  EXPECT_EQ(module_job().cache.tile_number, 65536u);
  EXPECT_EQ(module_job().cache.tile_index, 0);
  ASSERT_EQ(decode(src, 1, 1, &out), 1);
  EXPECT_EQ(out[0], 0x99);
}

// Pictures that break a limit are refused before anything is written.
TEST(TileDecoder, MalformedPicturesAreRefusedCleanly) {
  const Bytes px = pattern(5 * 3 * 2, 13);
  const Bytes good = build_tiled(kMagicLz4, 5, 3, 2, 2, 2, px);
  struct Case {
    const char *what;
    Bytes picture;
    int32_t rw, rh;
    uint32_t capacity;
  };
  auto with = [&good](size_t at, uint32_t value, bool wide) {
    Bytes b = good;
    wide ? put_u32(b.data() + at, value) : put_u16(b.data() + at, value);
    return b;
  };
  Bytes bpp0 = good, bpp5 = good;
  bpp0[13] = 0;
  bpp5[13] = 5;
  const uint32_t table = 16 + 8 * 6;
  const std::vector<Case> cases = {
      {"header cut short", Bytes(good.begin(), good.begin() + 15), 1, 1, 64},
      {"table cut short", Bytes(good.begin(), good.begin() + table - 1), 5, 3, 64},
      {"bytes per pixel 0", bpp0, 5, 3, 64},
      {"bytes per pixel 5", bpp5, 5, 3, 64},
      {"tile width 0", with(8, 0, false), 5, 3, 64},
      {"tile height 0", with(10, 0, false), 5, 3, 64},
      {"region wider than the picture", good, 6, 3, 64},
      {"region taller than the picture", good, 5, 4, 64},
      {"negative region", good, -1, 3, 64},
      {"region above the destination", good, 5, 3, 29},
      {"payload offset outside", with(16 + 8 * 4, uint32_t(good.size()), true), 5, 3, 64},
      {"payload length outside", with(16 + 8 * 5 + 4, 1000, true), 5, 3, 64},
      {"offset + length wraps 32 bits", with(16 + 8 * 5, 0xFFFFFFF0u, true), 5, 3, 64},
      {"length above 31 bits", with(16 + 4, 0x80000000u, true), 1, 1, 64},
      {"tile above the slot",
       [] {
         Bytes b(16 + 8);
         write_tiled_header(b.data(), TiledHeader{kMagicLz4, 1024, 1024, 1024, 513, 4, 2, 2});
         return b;
       }(),
       1, 1, 64},
  };
  for (const Case &c : cases) {
    Bytes out;
    const SlotState before = slot();
    EXPECT_EQ(
        decode(TiledSource{c.picture.data(), uint32_t(c.picture.size()), tile_cache_new_owner()},
               c.rw, c.rh, &out, c.capacity),
        PAKMORA_ERR_MALFORMED)
        << c.what;
    EXPECT_TRUE(slot() == before) << c.what;  // nothing was decoded
  }
  Bytes out;
  EXPECT_EQ(decode(TiledSource{nullptr, 0, 1}, 1, 1, &out), PAKMORA_ERR_MALFORMED);
  const Bytes whole = build_whole(3, 2, 4, pattern(24, 1));
  EXPECT_EQ(decode(TiledSource{whole.data(), 39, 1}, 3, 2, &out), PAKMORA_ERR_MALFORMED);
  // The capacity of exactly the region is enough.
  EXPECT_EQ(decode(source_of(good), 5, 3, &out, 30), 30);
}

// Tiles that do not decode to their whole pixels: malformed, slot empty.
TEST(TileDecoder, CorruptTilesAreNeverPassedOffAsPixels) {
  const Bytes px = pattern(8 * 4, 14);
  struct Case {
    const char *what;
    uint32_t magic;
    void (*wreck)(Bytes &pic);
  };
  const Case cases[] = {
      {"lz4 block rejected", kMagicLz4,
       [](Bytes &pic) {
         const TileRecord r = read_tile_record(pic.data() + 16 + 8);
         std::memset(pic.data() + r.payload_offset, 0xFF, r.payload_length);
       }},
      {"lz4 block too short", kMagicLz4,
       [](Bytes &pic) {
         // A valid block of 3 literal bytes where tile 1 needs 16.
         const TileRecord r = read_tile_record(pic.data() + 16 + 8);
         const uint8_t block[4] = {0x30, 1, 2, 3};
         std::memcpy(pic.data() + r.payload_offset, block, 4);
         put_u32(pic.data() + 16 + 8 + 4, 4);
       }},
      {"run-length stream cut inside its last packet", kMagicRle,
       [](Bytes &pic) {
         const TileRecord r = read_tile_record(pic.data() + 16 + 8);
         put_u32(pic.data() + 16 + 8 + 4, r.payload_length - 1);
       }},
      {"run-length stream with fewer pixels", kMagicRle,
       [](Bytes &pic) {
         const TileRecord r = read_tile_record(pic.data() + 16 + 8);
         pic[r.payload_offset] = 0x81;  // one pixel, then the rest of the literal as packets
         put_u32(pic.data() + 16 + 8 + 4, 2);
       }},
  };
  for (const Case &c : cases) {
    Bytes pic = build_tiled(c.magic, 8, 4, 4, 4, 1, px);
    c.wreck(pic);
    // Tile 0 is fine and already copied out when tile 1 fails.
    Bytes out(32);
    EXPECT_EQ(decode_tiled_rect(source_of(pic), module_job().cache, out.data(), 32, 0, 0, 8, 4),
              PAKMORA_ERR_MALFORMED)
        << c.what;
    EXPECT_EQ(module_job().cache.valid, 0) << c.what;
  }
}

TEST(TileDecoder, StreamWithMorePixelsThanTheTileIsCutToTheTile) {
  const Bytes px = pattern(4 * 4, 15);
  Bytes pic = build_tiled(kMagicRle, 4, 4, 4, 4, 1, px);
  const uint8_t extra[2] = {0xFF, 0x77};  // 127 more pixels
  pic.insert(pic.end(), extra, extra + 2);
  put_u32(pic.data() + 16 + 4, read_tile_record(pic.data() + 16).payload_length + 2);
  Bytes out;
  EXPECT_EQ(decode(source_of(pic), 4, 4, &out), 16);
  EXPECT_EQ(out, px);
}

// Encoder and decoder together, over every tile method, pixel size and a
// range of shapes.
struct Shape {
  uint32_t w, h, tw, th;
};

class TiledRoundTrip : public ::testing::TestWithParam<std::tuple<Shape, uint8_t, uint8_t, bool>> {
};

TEST_P(TiledRoundTrip, DecodesWhatWasEncoded) {
  const Shape s = std::get<0>(GetParam());
  const uint8_t method = std::get<1>(GetParam());
  const uint8_t format = std::get<2>(GetParam());
  const bool noisy = std::get<3>(GetParam());
  const int bpp = pixel_format_bytes(format);
  const size_t raw = size_t(s.w) * s.h * size_t(bpp);
  Bytes px = pattern(raw, s.w * 31 + s.h);
  if (!noisy)
    for (size_t i = 0; i < raw; ++i) px[i] = uint8_t(i / 53 % 5);

  TileGrid g;
  ASSERT_TRUE(make_tile_grid(s.w, s.h, s.tw, s.th, &g));
  // Each tile's payload is at most twice its raw rows plus LZ4's few bytes.
  Bytes pic(size_t(16 + 24 * g.count + 2 * raw));
  const int32_t n = encode_tiled_picture(solo_encoder(), px.data(), pic.data(), s.w, s.h, s.tw,
                                         s.th, int32_t(pic.size()), format, method);
  ASSERT_GE(n, 16);
  pic.resize(size_t(n));
  const TiledSource src = source_of(pic);
  Bytes out;
  ASSERT_EQ(decode(src, int32_t(s.w), int32_t(s.h), &out, uint32_t(raw)), int32_t(raw));
  EXPECT_EQ(out, px);
  const uint32_t rw = (s.w + 1) / 2, rh = (s.h + 2) / 3;
  ASSERT_EQ(decode(src, int32_t(rw), int32_t(rh), &out), int32_t(size_t(rw) * rh * size_t(bpp)));
  EXPECT_EQ(out, crop(px, s.w, bpp, rw, rh));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TiledRoundTrip,
    ::testing::Combine(::testing::Values(Shape{100, 50, 64, 32}, Shape{5, 3, 2, 2},
                                         Shape{40, 20, 64, 64}, Shape{64, 48, 16, 16},
                                         Shape{7, 1, 3, 1}, Shape{1, 9, 1, 4}, Shape{9, 7, 1, 1},
                                         Shape{33, 17, 8, 5}, Shape{0, 5, 4, 4}, Shape{6, 0, 4, 4}),
                       ::testing::Values(uint8_t(1), uint8_t(2), uint8_t(3)),
                       ::testing::Values(uint8_t(5), uint8_t(1), uint8_t(2), uint8_t(4)),
                       ::testing::Bool()),
    [](const auto &info) {
      const Shape s = std::get<0>(info.param);
      return std::to_string(s.w) + "x" + std::to_string(s.h) + "_tile" + std::to_string(s.tw) +
             "x" + std::to_string(s.th) + "_method" + std::to_string(std::get<1>(info.param)) +
             "_bpp" + std::to_string(pixel_format_bytes(std::get<2>(info.param))) +
             (std::get<3>(info.param) ? "_noise" : "_smooth");
    });

// Rectangles at any origin through a slot of the test's own.
class RectDecode : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(cache_.get(), 0, sizeof(TileCache)); }
  TileCache &cache() { return *cache_; }

  // Decodes into a guarded buffer; checks nothing beyond the result moved.
  int32_t rect(const TiledSource &src, int32_t x, int32_t y, int32_t w, int32_t h, Bytes *out,
               TileCounts *counts) {
    const uint32_t capacity =
        uint32_t(std::min<uint64_t>(uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0)) * 4, 4096));
    Bytes buffer(size_t(capacity) + 16, kGuard);
    return take_result(
        buffer, decode_tiled_rect(src, cache(), buffer.data(), capacity, x, y, w, h, counts), out);
  }

 private:
  std::unique_ptr<TileCache> cache_{new TileCache};
};

TEST_F(RectDecode, EveryRectangleOfASmallPictureOverEveryLayout) {
  // 7 x 5 pixels of 2 bytes, 3 x 2 tiles: a narrow last column, a short last row.
  const uint32_t w = 7, h = 5, tw = 3, th = 2;
  const int bpp = 2;
  const Bytes px = pattern(w * h * bpp, 21);
  struct Layout {
    const char *what;
    Bytes picture;
    bool decodes;  // tiles go through the slot
    bool tiled;
  };
  const Layout layouts[] = {
      {"C4ZL", build_tiled(kMagicLz4, w, h, tw, th, bpp, px), true, true},
      {"CELR", build_tiled(kMagicRle, w, h, tw, th, bpp, px), true, true},
      {"CWAR tiled", build_tiled(kMagicRaw, w, h, tw, th, bpp, px), false, true},
      {"CWAR whole", build_whole(w, h, bpp, px), false, false},
  };
  const SlotState shared = slot();
  for (const Layout &l : layouts) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (uint32_t rh = 1; y + rh <= h; ++rh)
          for (uint32_t rw = 1; x + rw <= w; ++rw) {
            Bytes out;
            TileCounts counts{99, 99};
            const int32_t n = rect(source_of(l.picture), int32_t(x), int32_t(y), int32_t(rw),
                                   int32_t(rh), &out, &counts);
            const std::string at = std::string(l.what) + " at " + std::to_string(x) + "," +
                                   std::to_string(y) + " " + std::to_string(rw) + "x" +
                                   std::to_string(rh);
            ASSERT_EQ(n, int32_t(rw * rh * bpp)) << at;
            ASSERT_EQ(out, crop_at(px, w, bpp, x, y, rw, rh)) << at;
            const uint32_t touched =
                ((x + rw - 1) / tw - x / tw + 1) * ((y + rh - 1) / th - y / th + 1);
            EXPECT_EQ(counts.tiles_read, l.tiled ? touched : 0u) << at;
            EXPECT_EQ(counts.tiles_decoded, l.decodes ? touched : 0u) << at;
          }
  }
  // The module-wide slot was never used.
  EXPECT_TRUE(slot() == shared);
}

TEST_F(RectDecode, OnlyTheTilesTouchedAreNeeded) {
  // 9 x 6, 3 x 3 tiles: 3 across, 2 down.  Every record but tile 4's is
  // garbage: the rectangle (4,4) 2x2 lies in tile 4 alone.
  const Bytes px = pattern(9 * 6, 22);
  Bytes pic = build_tiled(kMagicRle, 9, 6, 3, 3, 1, px);
  for (uint32_t t = 0; t < 6; ++t)
    if (t != 4) put_u32(pic.data() + 16 + 8 * t, 0xFFFFFFF0u);
  Bytes out;
  TileCounts counts;
  EXPECT_EQ(rect(source_of(pic), 4, 4, 2, 2, &out, &counts), 4);
  EXPECT_EQ(out, crop_at(px, 9, 1, 4, 4, 2, 2));
  EXPECT_EQ(counts.tiles_decoded, 1u);
  EXPECT_EQ(cache().tile_number, 4u);
  // One pixel further left reaches tile 3, whose record is garbage.
  EXPECT_EQ(rect(source_of(pic), 2, 4, 2, 2, &out, &counts), PAKMORA_ERR_MALFORMED);
}

TEST_F(RectDecode, TheSlotSparesOnlyTheFirstTileNeeded) {
  const Bytes px = pattern(8 * 4, 23);
  const Bytes pic = build_tiled(kMagicLz4, 8, 4, 2, 4, 1, px);  // tiles 0..3 in one row
  const TiledSource src = source_of(pic);
  Bytes out;
  TileCounts counts;
  ASSERT_EQ(rect(src, 2, 0, 4, 4, &out, &counts), 16);  // tiles 1, 2: the slot keeps 2
  EXPECT_EQ(counts.tiles_decoded, 2u);
  ASSERT_EQ(rect(src, 4, 1, 4, 2, &out, &counts), 8);  // starts at tile 2: a hit
  EXPECT_EQ(out, crop_at(px, 8, 1, 4, 1, 4, 2));
  EXPECT_EQ(counts.tiles_read, 2u);
  EXPECT_EQ(counts.tiles_decoded, 1u);
  EXPECT_EQ(cache().use_count, 1);                      // tile 3 filled the slot after the hit
  ASSERT_EQ(rect(src, 0, 0, 8, 4, &out, &counts), 32);  // tile 3 comes last: no hit
  EXPECT_EQ(out, px);
  EXPECT_EQ(counts.tiles_decoded, 4u);
  // Another picture never hits, nor does owner 0.
  ASSERT_EQ(rect(source_of(pic), 6, 0, 2, 4, &out, &counts), 8);
  EXPECT_EQ(counts.tiles_decoded, 1u);
  ASSERT_EQ(rect(TiledSource{pic.data(), uint32_t(pic.size()), 0}, 6, 0, 2, 4, &out, &counts), 8);
  ASSERT_EQ(rect(TiledSource{pic.data(), uint32_t(pic.size()), 0}, 6, 0, 2, 4, &out, &counts), 8);
  EXPECT_EQ(counts.tiles_decoded, 1u);
}

TEST_F(RectDecode, RectanglesOutsideThePictureAreRefusedBeforeAnyWrite) {
  const Bytes px = pattern(5 * 3, 24);
  struct Case {
    const char *what;
    int32_t x, y, w, h;
    int32_t result;
  };
  const Case cases[] = {
      {"one column too far right", 1, 0, 5, 3, PAKMORA_ERR_MALFORMED},
      {"one row too far down", 0, 1, 5, 3, PAKMORA_ERR_MALFORMED},
      {"origin beyond the picture", 5, 0, 1, 1, PAKMORA_ERR_MALFORMED},
      {"negative x", -1, 0, 1, 1, PAKMORA_ERR_MALFORMED},
      {"negative y", 0, -1, 1, 1, PAKMORA_ERR_MALFORMED},
      {"x + width wraps 32 bits", 0x7FFFFFFF, 0, 0x7FFFFFFF, 1, PAKMORA_ERR_MALFORMED},
      {"empty, even at an origin beyond", 9, 9, 0, 1, 0},
      {"the last pixel", 4, 2, 1, 1, 1},
  };
  for (uint32_t magic : {kMagicLz4, kMagicRle, kMagicRaw}) {
    const Bytes pic = build_tiled(magic, 5, 3, 2, 2, 1, px);
    for (const Case &c : cases) {
      const uint64_t owner = cache().owner;
      Bytes out;
      TileCounts counts;
      EXPECT_EQ(rect(source_of(pic), c.x, c.y, c.w, c.h, &out, &counts), c.result) << c.what;
      if (c.result <= 0) {
        EXPECT_EQ(cache().owner, owner) << c.what;  // nothing was decoded
      }
    }
  }
  Bytes junk = build_tiled(kMagicLz4, 5, 3, 2, 2, 1, px);
  std::memcpy(junk.data(), "JUNK", 4);
  EXPECT_EQ(rect(source_of(junk), 1, 1, 1, 1, nullptr, nullptr), PAKMORA_ERR_MAGIC);
  EXPECT_EQ(cache().valid, 0);
}

TEST_F(RectDecode, TwoSlotsDecodeTheSamePictureIndependently) {
  const Bytes px = pattern(6 * 6, 25);
  const Bytes pic = build_tiled(kMagicRle, 6, 6, 3, 3, 1, px);
  const TiledSource src = source_of(pic);
  std::unique_ptr<TileCache> other(new TileCache);
  std::memset(other.get(), 0, sizeof(TileCache));
  Bytes a(9), b(9);
  TileCounts ca, cb;
  ASSERT_EQ(decode_tiled_rect(src, cache(), a.data(), 9, 3, 3, 3, 3, &ca), 9);
  ASSERT_EQ(decode_tiled_rect(src, *other, b.data(), 9, 0, 0, 3, 3, &cb), 9);
  EXPECT_EQ(a, crop_at(px, 6, 1, 3, 3, 3, 3));
  EXPECT_EQ(b, crop_at(px, 6, 1, 0, 0, 3, 3));
  EXPECT_EQ(cache().tile_number, 3u);
  EXPECT_EQ(other->tile_number, 0u);
  // Each slot still holds its own tile: both hit.
  ASSERT_EQ(decode_tiled_rect(src, cache(), a.data(), 9, 4, 4, 1, 1, &ca), 1);
  ASSERT_EQ(decode_tiled_rect(src, *other, b.data(), 9, 1, 1, 1, 1, &cb), 1);
  EXPECT_EQ(ca.tiles_decoded + cb.tiles_decoded, 0u);
  EXPECT_EQ(a[0], px[4 * 6 + 4]);
  EXPECT_EQ(b[0], px[1 * 6 + 1]);
}

}  // namespace
}  // namespace pakmora
