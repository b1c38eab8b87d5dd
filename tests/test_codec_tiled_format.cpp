// SPDX-License-Identifier: MIT
// Tiled picture format: byte layout of the header and records, pixel-format
// sizes and the tile grid both the encoder and the decoder use.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "internal.h"

namespace pakmora {
namespace {

// The tag is compared with the bytes as written, not with the constant, so a magic stored in the
// wrong byte order fails here even though it would survive the round trip that follows.
TEST(TiledFormat, MagicsSpellTheirTagsInFileOrder) {
  uint8_t header[16] = {0};
  const struct {
    uint32_t magic;
    const char *tag;
  } magics[] = {{kMagicLz4, "C4ZL"}, {kMagicRle, "CELR"}, {kMagicRaw, "CWAR"}};
  for (const auto &m : magics) {
    TiledHeader h{};
    h.magic = m.magic;
    write_tiled_header(header, h);
    EXPECT_EQ(std::memcmp(header, m.tag, 4), 0) << m.tag;
    EXPECT_EQ(read_tiled_header(header).magic, m.magic);
  }
}

// The twelve bytes after the magic get the distinct values 1 to 12, so a swapped field or a
// reversed byte pair shows up: width 0x0201 has to land as 1, 2. The literal comparison matters
// because a mistake shared by writer and reader would pass the read back.
TEST(TiledFormat, HeaderFieldsSitAtTheirOffsets) {
  TiledHeader h;
  h.magic = kMagicRle;
  h.width = 0x0201;
  h.height = 0x0403;
  h.tile_width = 0x0605;
  h.tile_height = 0x0807;
  h.pixel_format = 0x09;
  h.bytes_per_pixel = 0x0A;
  h.tile_count = 0x0C0B;
  // The seventeenth byte is a guard: it must still be 0xEE after the write, which proves that the
  // header takes no more than 16 bytes.
  uint8_t bytes[17];
  std::memset(bytes, 0xEE, sizeof bytes);
  write_tiled_header(bytes, h);
  const uint8_t want[17] = {0x43, 0x45, 0x4C, 0x52, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xEE};
  EXPECT_EQ(std::memcmp(bytes, want, sizeof want), 0);
  const TiledHeader back = read_tiled_header(bytes);
  EXPECT_EQ(back.width, h.width);
  EXPECT_EQ(back.height, h.height);
  EXPECT_EQ(back.tile_width, h.tile_width);
  EXPECT_EQ(back.tile_height, h.tile_height);
  EXPECT_EQ(back.pixel_format, h.pixel_format);
  EXPECT_EQ(back.bytes_per_pixel, h.bytes_per_pixel);
  EXPECT_EQ(back.tile_count, h.tile_count);
}

TEST(TiledFormat, RecordIsOffsetThenLengthLittleEndian) {
  uint8_t bytes[8];
  write_tile_record(bytes, TileRecord{0x04030201, 0x08070605});
  const uint8_t want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(bytes, want, 8), 0);
  const TileRecord back = read_tile_record(bytes);
  EXPECT_EQ(back.payload_offset, 0x04030201u);
  EXPECT_EQ(back.payload_length, 0x08070605u);
}

// The index into the table is the format code. Codes 1 to 7 have a size; 0, 8 and the values
// further out, negative ones included, give 0 instead of reading past a table.
TEST(TiledFormat, PixelFormatCodesFixBytesPerPixel) {
  const int want[9] = {0, 2, 3, 3, 4, 1, 2, 3, 0};
  for (int code = 0; code <= 8; ++code) EXPECT_EQ(pixel_format_bytes(code), want[code]) << code;
  EXPECT_EQ(pixel_format_bytes(-1), 0);
  EXPECT_EQ(pixel_format_bytes(255), 0);
}

struct GridCase {
  uint32_t width, height, tile_width, tile_height;
  uint32_t across, down;
  std::vector<TileRect> tiles;  // in tile-number order; empty: not listed
};

// Counts round up and the last column and row take the remainder: 100 = 64 + 36 gives 2 across, 50
// = 32 + 18 gives 2 down. A picture side of 0 gives no tiles in that direction while the other is
// still counted, as in 0 x 50 with 8 x 8 tiles: 0 across, 7 down.
TEST(TileGrid, CutsEdgeTilesToThePicture) {
  const GridCase cases[] = {
      {100, 50, 64, 32, 2, 2, {{0, 0, 64, 32}, {64, 0, 36, 32}, {0, 32, 64, 18}, {64, 32, 36, 18}}},
      // Smaller than one tile: one tile of the picture's size.
      {40, 20, 64, 64, 1, 1, {{0, 0, 40, 20}}},
      // Width a multiple of the tile width: no narrow column.
      {64,
       10,
       32,
       4,
       2,
       3,
       {{0, 0, 32, 4},
        {32, 0, 32, 4},
        {0, 4, 32, 4},
        {32, 4, 32, 4},
        {0, 8, 32, 2},
        {32, 8, 32, 2}}},
      {5,
       3,
       2,
       2,
       3,
       2,
       {{0, 0, 2, 2}, {2, 0, 2, 2}, {4, 0, 1, 2}, {0, 2, 2, 1}, {2, 2, 2, 1}, {4, 2, 1, 1}}},
      {0, 50, 8, 8, 0, 7, {}},
      {50, 0, 8, 8, 7, 0, {}},
      {300, 300, 1, 1, 300, 300, {}},
  };
  for (const GridCase &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << " / " << c.tile_width << "x" << c.tile_height);
    TileGrid g;
    ASSERT_TRUE(make_tile_grid(c.width, c.height, c.tile_width, c.tile_height, &g));
    EXPECT_EQ(g.across, c.across);
    EXPECT_EQ(g.down, c.down);
    EXPECT_EQ(g.count, uint64_t(c.across) * c.down);
    size_t n = 0;
    // Tiles are numbered row by row, so n equals r * across + col. An empty list skips the loop,
    // leaving just the counts checked for that case.
    for (uint32_t r = 0; r < g.down && !c.tiles.empty(); ++r) {
      for (uint32_t col = 0; col < g.across; ++col, ++n) {
        const TileRect t = tile_rect(g, r, col);
        const TileRect &w = c.tiles[n];
        EXPECT_EQ(t.x, w.x);
        EXPECT_EQ(t.y, w.y);
        EXPECT_EQ(t.width, w.width);
        EXPECT_EQ(t.height, w.height);
      }
    }
  }
}

// At 2 bytes per pixel the tiles hold 64 * 32 * 2 = 4096, 36 * 32 * 2 = 2304, 64 * 18 * 2 = 2304
// and 36 * 18 * 2 = 1296 bytes, 10,000 in all: no pixel is covered twice or left out.
TEST(TileGrid, TilesOfTheExamplePictureAddUpToItsRawSize) {
  TileGrid g;
  ASSERT_TRUE(make_tile_grid(100, 50, 64, 32, &g));
  EXPECT_EQ(tiled_table_end(g), 48u);  // four records at 16..47
  EXPECT_EQ(largest_tile_pixels(g), 64u * 32u);
  const uint64_t want[4] = {4096, 2304, 2304, 1296};
  uint64_t sum = 0;
  for (uint32_t n = 0; n < 4; ++n) {
    const TileRect t = tile_rect(g, n / g.across, n % g.across);
    EXPECT_EQ(uint64_t(t.width) * t.height * 2, want[n]);
    sum += uint64_t(t.width) * t.height * 2;
  }
  EXPECT_EQ(sum, 10000u);
}

// A 64 x 64 tile on a 40 x 20 picture counts as 800 pixels, not 4096. The second grid's result,
// 4,294,836,225, is too large for a signed 32-bit integer.
TEST(TileGrid, LargestTileIsCutToThePicture) {
  TileGrid g;
  ASSERT_TRUE(make_tile_grid(40, 20, 64, 64, &g));
  EXPECT_EQ(largest_tile_pixels(g), 800u);
  ASSERT_TRUE(make_tile_grid(65535, 65535, 65535, 65535, &g));
  EXPECT_EQ(largest_tile_pixels(g), 65535ull * 65535ull);
}

// The first count needs nearly all 64 bits. In the second grid, rounding up by adding the tile
// side in 32 bits would wrap; the right answer is a second column that starts at 0xFFFFFFFE and is
// one pixel wide.
TEST(TileGrid, CountsStayExactForTheWidestGrids) {
  TileGrid g;
  ASSERT_TRUE(make_tile_grid(0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1, &g));
  EXPECT_EQ(g.count, 0xFFFFFFFFull * 0xFFFFFFFFull);
  ASSERT_TRUE(make_tile_grid(0xFFFFFFFFu, 1, 0xFFFFFFFEu, 1, &g));
  EXPECT_EQ(g.across, 2u);
  EXPECT_EQ(tile_rect(g, 0, 1).width, 1u);
}

// The side is a divisor when tiles are counted, so zero has to be refused before the division.
TEST(TileGrid, RefusesATileSideOfZero) {
  TileGrid g{};
  EXPECT_FALSE(make_tile_grid(10, 10, 0, 4, &g));
  EXPECT_FALSE(make_tile_grid(10, 10, 4, 0, &g));
}

}  // namespace
}  // namespace pakmora
