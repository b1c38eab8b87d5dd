// SPDX-License-Identifier: MIT
// The tile grid of a tiled picture and the records' C++ names.  The stored
// form (header, tile records, the two layouts) is the format layer's
// (pakmora_format.h); docs/format.md, "Tiled picture", is the prose.
#ifndef PAKMORA_FORMAT_TILED_FORMAT_H
#define PAKMORA_FORMAT_TILED_FORMAT_H

#include <cstdint>

#include "pakmora_format.h"

namespace pakmora {

// The byte layout lives in the format layer (pakmora_format.h); these are
// its C++ names.
constexpr uint32_t kMagicLz4 = PAKMORA_TILED_LZ4;
constexpr uint32_t kMagicRle = PAKMORA_TILED_RLE;
constexpr uint32_t kMagicRaw = PAKMORA_TILED_RAW;
constexpr uint32_t kTiledHeaderSize = PAKMORA_TILED_HEADER_SIZE;
constexpr uint32_t kTileRecordSize = PAKMORA_TILE_RECORD_SIZE;

using TiledHeader = pakmora_tiled_header;
using TileRecord = pakmora_tile_record;

// Reads / writes the 16 header bytes at p (the caller guarantees 16 bytes).
inline TiledHeader read_tiled_header(const uint8_t *p) {
  TiledHeader h;
  pakmora_read_tiled_header(p, &h);
  return h;
}
inline void write_tiled_header(uint8_t *p, const TiledHeader &h) {
  pakmora_write_tiled_header(p, &h);
}

// Reads / writes the 8 record bytes at p (the caller guarantees 8 bytes).
inline TileRecord read_tile_record(const uint8_t *p) {
  TileRecord t;
  pakmora_read_tile_record(p, &t);
  return t;
}
inline void write_tile_record(uint8_t *p, const TileRecord &t) { pakmora_write_tile_record(p, &t); }

inline int pixel_format_bytes(int code) { return pakmora_pixel_format_bytes(code); }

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
