// The stored form of one picture: a 16-byte header, then either a table of
// tile records and one payload per tile (tiled layout) or the picture's
// pixels as they stand (whole-picture layout, "CWAR" only).  Described in
// docs/format.md, "Tiled picture".
#ifndef PAKMORA_FORMAT_TILED_FORMAT_H
#define PAKMORA_FORMAT_TILED_FORMAT_H

#include <cstdint>

namespace pakmora {

// Magics: the four file bytes spell the tag, read as one little-endian u32.
constexpr uint32_t kMagicLz4 = 0x4C5A3443;  // "C4ZL": one LZ4 block per tile
constexpr uint32_t kMagicRle = 0x524C4543;  // "CELR": one run-length stream per tile
constexpr uint32_t kMagicRaw = 0x52415743;  // "CWAR": raw pixels

constexpr uint32_t kTiledHeaderSize = 16;
constexpr uint32_t kTileRecordSize = 8;

// Header, both layouts:
//
//   offset  size  field
//   ------  ----  ---------------
//        0     4  magic
//        4     2  width            pixels
//        6     2  height           pixels
//        8     2  tile_width       full tile, >= 1 (whole-picture: = width)
//       10     2  tile_height      full tile, >= 1 (whole-picture: = height)
//       12     1  pixel_format     1..7; readers ignore it
//       13     1  bytes_per_pixel  1..4
//       14     2  tile_count       low 16 bits of the tile count (whole-picture: 1);
//                                  readers take the grid from the sizes instead
struct TiledHeader {
  uint32_t magic;
  uint16_t width;
  uint16_t height;
  uint16_t tile_width;
  uint16_t tile_height;
  uint8_t pixel_format;
  uint8_t bytes_per_pixel;
  uint16_t tile_count;
};

// Reads / writes the 16 header bytes at p (the caller guarantees 16 bytes).
TiledHeader read_tiled_header(const uint8_t *p);
void write_tiled_header(uint8_t *p, const TiledHeader &header);

// Tile record, 8 bytes, T of them from offset 16 in tile-number order:
//
//   offset  size  field
//   ------  ----  --------------
//        0     4  payload_offset  from the picture's first byte
//        4     4  payload_length  bytes, >= 1
struct TileRecord {
  uint32_t payload_offset;
  uint32_t payload_length;
};

// Reads / writes the 8 record bytes at p (the caller guarantees 8 bytes).
TileRecord read_tile_record(const uint8_t *p);
void write_tile_record(uint8_t *p, const TileRecord &record);

// Bytes per pixel of a pixel-format code: 1,6 -> 2; 2,3,7 -> 3; 4 -> 4;
// 5 -> 1.  0 for any other code.
int pixel_format_bytes(int code);

// The tile grid: tiles across = ceil(width / tile_width), down likewise,
// numbered row by row.  Edge tiles are cut to the picture, never padded.
// All counts are exact in 64 bits for any 32-bit inputs.
struct TileGrid {
  uint32_t width;
  uint32_t height;
  uint32_t tile_width;
  uint32_t tile_height;
  uint32_t across;  // 0 when width is 0
  uint32_t down;    // 0 when height is 0
  uint64_t count;   // across * down (exact; 16 + 8 * count too for 16-bit sides)
};

struct TileRect {
  uint32_t x;  // first pixel column
  uint32_t y;  // first pixel row
  uint32_t width;
  uint32_t height;
};

// Fills *grid.  Returns false (grid untouched) when a tile side is 0.
bool make_tile_grid(uint32_t width, uint32_t height, uint32_t tile_width, uint32_t tile_height,
                    TileGrid *grid);

// Rectangle of the tile in tile row `row` and column `column`
// (row < grid.down, column < grid.across).
TileRect tile_rect(const TileGrid &grid, uint32_t row, uint32_t column);

// Pixels of the grid's largest tile: min(tile_width, width) * min(tile_height, height).
uint64_t largest_tile_pixels(const TileGrid &grid);

// Copies a tile's raw rows out of the picture (grid.width pixels a row, bpp
// bytes a pixel) to `to`, back to back at the tile's own row length.
void gather_tile(const uint8_t *source, const TileGrid &grid, const TileRect &tile, uint32_t bpp,
                 uint8_t *to);

// Bytes of the tiled layout's header plus record table: 16 + 8 * count.
inline uint64_t tiled_table_end(const TileGrid &grid) {
  return kTiledHeaderSize + uint64_t(kTileRecordSize) * grid.count;
}

}  // namespace pakmora

#endif
