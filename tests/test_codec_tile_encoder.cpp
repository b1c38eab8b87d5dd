// SPDX-License-Identifier: MIT
// Tiled picture encoder: layouts, the keep-or-fall-back decision, limits and
// failed tiles.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

namespace pakmora {
namespace {

using Bytes = std::vector<uint8_t>;

// The encoder says nothing itself: a failed tile is a flag its caller turns
// into the console line (the compression tests check that line).
class TiledEncoding : public ::testing::Test {
 protected:
  bool failed_tile() const { return solo_encoder().failed_tile; }
};

// Pixels that compress well (slow gradients) or not at all (noise).
Bytes smooth_pixels(size_t bytes) {
  Bytes out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(i / 97);
  return out;
}

Bytes noise_pixels(size_t bytes, uint32_t seed = 7) {
  Bytes out(bytes);
  for (auto &b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return out;
}

// Every field of the header at p against want, named in the failure.
::testing::AssertionResult HeaderIs(const uint8_t *p, const TiledHeader &want) {
  const TiledHeader h = read_tiled_header(p);
  const struct {
    const char *name;
    uint32_t got, want;
  } fields[] = {{"magic", h.magic, want.magic},
                {"width", h.width, want.width},
                {"height", h.height, want.height},
                {"tile_width", h.tile_width, want.tile_width},
                {"tile_height", h.tile_height, want.tile_height},
                {"pixel_format", h.pixel_format, want.pixel_format},
                {"bytes_per_pixel", h.bytes_per_pixel, want.bytes_per_pixel},
                {"tile_count", h.tile_count, want.tile_count}};
  for (const auto &f : fields)
    if (f.got != f.want)
      return ::testing::AssertionFailure() << f.name << " is " << f.got << ", not " << f.want;
  return ::testing::AssertionSuccess();
}

TEST_F(TiledEncoding, ExamplePictureKeepsItsLz4TilesInTileOrder) {
  const Bytes src = smooth_pixels(100 * 50 * 2);
  Bytes out(20000, 0xEE);
  const int32_t n = encode_tiled_picture(solo_encoder(), src.data(), out.data(), 100, 50, 64, 32,
                                         int32_t(out.size()), 1, 2);
  ASSERT_GT(n, 48);
  const TiledHeader h = read_tiled_header(out.data());
  EXPECT_EQ(h.magic, kMagicLz4);
  EXPECT_EQ(h.width, 100);
  EXPECT_EQ(h.height, 50);
  EXPECT_EQ(h.tile_width, 64);
  EXPECT_EQ(h.tile_height, 32);
  EXPECT_EQ(h.pixel_format, 1);
  EXPECT_EQ(h.bytes_per_pixel, 2);
  EXPECT_EQ(h.tile_count, 4);

  // Payloads follow the table back to back; each block decodes alone to the
  // tile's raw rows at the tile's own row length.
  const uint32_t rect[4][4] = {{0, 0, 64, 32}, {64, 0, 36, 32}, {0, 32, 64, 18}, {64, 32, 36, 18}};
  uint32_t expect_offset = 48;
  for (int t = 0; t < 4; ++t) {
    const TileRecord rec = read_tile_record(out.data() + 16 + 8 * t);
    EXPECT_EQ(rec.payload_offset, expect_offset) << "tile " << t;
    ASSERT_GE(rec.payload_length, 1u);
    expect_offset += rec.payload_length;
    const uint32_t x = rect[t][0], y = rect[t][1], w = rect[t][2], hh = rect[t][3];
    Bytes want;
    for (uint32_t r = 0; r < hh; ++r)
      want.insert(want.end(), src.begin() + long(((y + r) * 100 + x) * 2),
                  src.begin() + long(((y + r) * 100 + x + w) * 2));
    Bytes got(want.size() + 16);
    const int d = LZ4_decompress_safe(
        reinterpret_cast<const char *>(out.data()) + rec.payload_offset,
        reinterpret_cast<char *>(got.data()), int(rec.payload_length), int(got.size()));
    ASSERT_EQ(d, int(want.size())) << "tile " << t;
    got.resize(want.size());
    EXPECT_EQ(got, want) << "tile " << t;
  }
  EXPECT_EQ(uint32_t(n), expect_offset);
  EXPECT_EQ(out[size_t(n)], 0xEE);  // nothing past the picture
  EXPECT_FALSE(failed_tile());
}

// The decision weighs the tile records and payloads against the raw size; a
// tie keeps the tiles.  Sizes of LZ4 blocks cannot be forced, so the last
// step is driven directly on a header of the 100 x 50 example (4 tiles, 32
// bytes of records).
TEST_F(TiledEncoding, KeepsTilesWhileRecordsAndPayloadsFitTheRawSize) {
  const Bytes src = noise_pixels(10000);
  const struct {
    uint64_t payload_sum;
    int32_t result;
    bool kept;
  } cases[] = {{9900, 9948, true},
               {9968, 10016, true},
               {9969, 10016, false},
               {9990, 10016, false},
               {10001, 10016, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.payload_sum);
    Bytes out(16 + 32 + 10001, 0xAB);
    TiledHeader h{kMagicLz4, 100, 50, 64, 32, 1, 2, 0};
    write_tiled_header(out.data(), h);
    EXPECT_EQ(finish_tiled_picture(src.data(), out.data(), 4, c.payload_sum), c.result);
    if (c.kept) {
      EXPECT_TRUE(HeaderIs(out.data(), {kMagicLz4, 100, 50, 64, 32, 1, 2, 4}));
      EXPECT_EQ(out[16], 0xAB);  // table and payloads left as they were
    } else {
      EXPECT_TRUE(HeaderIs(out.data(), {kMagicRaw, 100, 50, 100, 50, 1, 2, 1}));
      EXPECT_EQ(std::memcmp(out.data() + 16, src.data(), 10000), 0);
    }
  }
}

TEST_F(TiledEncoding, TileCountKeepsTheLow16BitsOfTheTileNumber) {
  Bytes out(16, 0);
  // 90,000 tiles of a picture large enough for their records to pay.
  TiledHeader h{kMagicRle, 60000, 60000, 200, 200, 4, 4, 0};
  write_tiled_header(out.data(), h);
  EXPECT_EQ(finish_tiled_picture(nullptr, out.data(), 90000, 90000), 16 + 8 * 90000 + 90000);
  EXPECT_EQ(read_tiled_header(out.data()).tile_count, 24464);
}

// Small tiles of a flat picture: each 4 x 1 run-length tile is 2 bytes, the
// payloads only half the raw size, but with their records the tiles would
// take 2.5 times it.
TEST_F(TiledEncoding, TilesWhoseRecordsOutweighThemFallBack) {
  const Bytes src(40 * 40, 0x41);
  Bytes out(16 + 8 * 400 + 2 * 400 + 64);
  EXPECT_EQ(encode_tiled_picture(solo_encoder(), src.data(), out.data(), 40, 40, 4, 1,
                                 int32_t(out.size()), 5, 1),
            16 + 1600);
  EXPECT_TRUE(HeaderIs(out.data(), {kMagicRaw, 40, 40, 40, 40, 5, 1, 1}));
  EXPECT_EQ(std::memcmp(out.data() + 16, src.data(), src.size()), 0);
}

TEST_F(TiledEncoding, OneByOneTilesOfALargePictureFallBack) {
  // 90,000 run-length tiles of 2 bytes each outweigh the 90,000 raw bytes.
  const Bytes src = smooth_pixels(300 * 300);
  Bytes out(16 + 8 * 90000 + 2 * 90000);
  const int32_t n = encode_tiled_picture(solo_encoder(), src.data(), out.data(), 300, 300, 1, 1,
                                         int32_t(out.size()), 5, 1);
  ASSERT_EQ(n, 16 + 90000);
  EXPECT_TRUE(HeaderIs(out.data(), {kMagicRaw, 300, 300, 300, 300, 5, 1, 1}));
  EXPECT_EQ(std::memcmp(out.data() + 16, src.data(), src.size()), 0);
}

TEST_F(TiledEncoding, RunLengthPairsFallBackToTheWholePicture) {
  const Bytes row = {0x41, 0x41, 0x42, 0x42, 0x43, 0x43, 0x44, 0x44};
  Bytes src = row;
  src.insert(src.end(), row.begin(), row.end());
  Bytes out(64, 0xEE);
  EXPECT_EQ(encode_tiled_picture(solo_encoder(), src.data(), out.data(), 8, 2, 4, 2, 64, 5, 1), 32);
  EXPECT_TRUE(HeaderIs(out.data(), {kMagicRaw, 8, 2, 8, 2, 5, 1, 1}));
  EXPECT_EQ(std::memcmp(out.data() + 16, src.data(), 16), 0);
  EXPECT_FALSE(failed_tile());
}

TEST_F(TiledEncoding, RunLengthTileCutByTheCapacityFails) {
  // The second 16-byte stream has 15 bytes of room: the packets that fit
  // would be a cut stream, which is never stored.
  const Bytes row = {0x41, 0x41, 0x42, 0x42, 0x43, 0x43, 0x44, 0x44};
  Bytes src = row;
  src.insert(src.end(), row.begin(), row.end());
  Bytes out(63);
  EXPECT_EQ(encode_tiled_picture(solo_encoder(), src.data(), out.data(), 8, 2, 4, 2, 63, 5, 1), -1);
  EXPECT_TRUE(failed_tile());
}

TEST_F(TiledEncoding, Lz4TileThatDoesNotFitFails) {
  const Bytes src = noise_pixels(32 * 32);
  Bytes out(16 + 8 + 100);
  EXPECT_EQ(encode_tiled_picture(solo_encoder(), src.data(), out.data(), 32, 32, 32, 32,
                                 int32_t(out.size()), 5, 2),
            -1);
  EXPECT_TRUE(failed_tile());
}

TEST_F(TiledEncoding, PictureSmallerThanOneTileKeepsTheGivenTileSize) {
  const Bytes src(40 * 20, 0x11);
  Bytes out(2000);
  const int32_t n =
      encode_tiled_picture(solo_encoder(), src.data(), out.data(), 40, 20, 64, 64, 2000, 5, 1);
  ASSERT_GT(n, 24);
  const TiledHeader h = read_tiled_header(out.data());
  EXPECT_EQ(h.magic, kMagicRle);
  EXPECT_EQ(h.tile_width, 64);
  EXPECT_EQ(h.tile_height, 64);
  EXPECT_EQ(h.tile_count, 1);
  EXPECT_EQ(read_tile_record(out.data() + 16).payload_offset, 24u);
}

TEST_F(TiledEncoding, EmptyPicturesHaveNoTiles) {
  for (uint8_t method : {1, 2}) {
    for (uint32_t w : {0u, 9u}) {
      const uint32_t hgt = w ? 0 : 9;
      Bytes out(32, 0xEE);
      EXPECT_EQ(
          encode_tiled_picture(solo_encoder(), nullptr, out.data(), w, hgt, 4, 4, 16, 4, method),
          16);
      const TiledHeader h = read_tiled_header(out.data());
      EXPECT_EQ(h.magic, method == 1 ? kMagicRle : kMagicLz4);
      EXPECT_EQ(h.width, w);
      EXPECT_EQ(h.height, hgt);
      EXPECT_EQ(h.tile_width, 4);
      EXPECT_EQ(h.tile_count, 0);
      EXPECT_EQ(out[16], 0xEE);
    }
  }
  EXPECT_FALSE(failed_tile());
}

TEST_F(TiledEncoding, RawMethodAlwaysWritesTheWholePicture) {
  const Bytes src = smooth_pixels(3 * 2 * 4);
  // The tile sides play no part, 0 included.
  for (uint32_t tile : {0u, 1u, 2u, 64u}) {
    Bytes out(41, 0xEE);
    EXPECT_EQ(
        encode_tiled_picture(solo_encoder(), src.data(), out.data(), 3, 2, tile, tile, 40, 4, 3),
        40);
    EXPECT_TRUE(HeaderIs(out.data(), {kMagicRaw, 3, 2, 3, 2, 4, 4, 1}));
    EXPECT_EQ(std::memcmp(out.data() + 16, src.data(), 24), 0);
    EXPECT_EQ(out[40], 0xEE);
  }
  // An empty picture: the header alone, tile sides at least 1.
  Bytes out(16);
  EXPECT_EQ(encode_tiled_picture(solo_encoder(), nullptr, out.data(), 0, 7, 4, 4, 16, 5, 3), 16);
  EXPECT_TRUE(HeaderIs(out.data(), {kMagicRaw, 0, 7, 1, 7, 5, 1, 1}));
}

TEST_F(TiledEncoding, UnknownMethodFailsLikeAFailedTile) {
  const Bytes src(16, 1);
  for (uint8_t method : {0, 4, 255}) {
    Bytes out(64, 0xEE);
    EXPECT_EQ(
        encode_tiled_picture(solo_encoder(), src.data(), out.data(), 4, 4, 2, 2, 64, 5, method),
        -1);
    EXPECT_TRUE(failed_tile()) << int(method);
    EXPECT_EQ(out, Bytes(64, 0xEE));
  }
}

// Calls outside the limits are refused before anything is written, silently.
TEST_F(TiledEncoding, CallsOutsideTheLimitsWriteNothing) {
  const Bytes src(4096 * 2, 0);
  const struct {
    const char *what;
    uint32_t w, h, tw, th;
    int32_t capacity;
    uint8_t format, method;
  } cases[] = {
      {"pixel format 0", 4, 4, 2, 2, 64, 0, 1},
      {"pixel format 8", 4, 4, 2, 2, 64, 8, 2},
      {"pixel format 8, raw", 4, 4, 2, 2, 64, 8, 3},
      {"tile width 0", 4, 4, 0, 2, 64, 5, 1},
      {"tile height 0", 4, 4, 2, 0, 64, 5, 2},
      {"tile above the scratch buffer", 1024, 1024, 1024, 257, 64, 4, 2},
      {"capacity below the table", 4, 4, 2, 2, 16 + 8 * 4 - 1, 5, 1},
      {"negative capacity", 4, 4, 2, 2, -1, 5, 1},
      {"raw capacity below the pixels", 4, 4, 2, 2, 16 + 16 - 1, 5, 3},
      {"width above 16 bits", 65536, 1, 8, 1, 64, 5, 1},
      {"tile width above 16 bits", 4, 4, 65536, 2, 64, 5, 2},
      {"unknown method, tile side 0", 4, 4, 0, 2, 64, 5, 9},
  };
  for (const auto &c : cases) {
    Bytes out(64, 0xEE);
    EXPECT_EQ(encode_tiled_picture(solo_encoder(), src.data(), out.data(), c.w, c.h, c.tw, c.th,
                                   c.capacity, c.format, c.method),
              -1)
        << c.what;
    EXPECT_EQ(out, Bytes(64, 0xEE)) << c.what;
  }
  EXPECT_FALSE(failed_tile());
}

TEST_F(TiledEncoding, TileOfExactlyTheScratchBufferIsAccepted) {
  // 512 x 512 x 4 = 1,048,576 bytes; smooth pixels keep it small.
  const Bytes src = smooth_pixels(512 * 512 * 4);
  Bytes out(2 * 1048576);
  const int32_t n = encode_tiled_picture(solo_encoder(), src.data(), out.data(), 512, 512, 512, 512,
                                         int32_t(out.size()), 4, 2);
  EXPECT_GT(n, 24);
  EXPECT_EQ(read_tiled_header(out.data()).magic, kMagicLz4);
}

}  // namespace
}  // namespace pakmora
