// SPDX-License-Identifier: MIT
#include "format/tiled_format.h"

#include <cstring>


namespace pakmora {

bool make_tile_grid(uint32_t width, uint32_t height, uint32_t tile_width, uint32_t tile_height,
                    TileGrid *grid) {
  if (tile_width == 0 || tile_height == 0) return false;
  grid->width = width;
  grid->height = height;
  grid->tile_width = tile_width;
  grid->tile_height = tile_height;
  // The sum is taken in 64 bits, since a width near the 32-bit limit would wrap. A width of 100 in
  // tiles of 32 gives 131 / 32 = 4 across; a width of 0 gives 0.
  grid->across = uint32_t((uint64_t(width) + tile_width - 1) / tile_width);
  grid->down = uint32_t((uint64_t(height) + tile_height - 1) / tile_height);
  grid->count = uint64_t(grid->across) * grid->down;
  return true;
}

TileRect tile_rect(const TileGrid &grid, uint32_t row, uint32_t column) {
  TileRect r;
  // The column must be below grid.across: further right, grid.width - x would come to 0 or wrap.
  const uint64_t x = uint64_t(column) * grid.tile_width;
  const uint64_t y = uint64_t(row) * grid.tile_height;
  r.x = uint32_t(x);
  r.y = uint32_t(y);
  // The last column and row are cut to the picture.
  r.width = uint32_t(x + grid.tile_width > grid.width ? grid.width - x : grid.tile_width);
  // With height 100 and tiles of 32, row 3 starts at 96 and keeps 4 rows.
  r.height = uint32_t(y + grid.tile_height > grid.height ? grid.height - y : grid.tile_height);
  return r;
}

uint64_t largest_tile_pixels(const TileGrid &grid) {
  // The tile at row 0, column 0 has these sides, so no search is needed.
  const uint64_t w = grid.tile_width < grid.width ? grid.tile_width : grid.width;
  const uint64_t h = grid.tile_height < grid.height ? grid.tile_height : grid.height;
  return w * h;
}

void gather_tile(const uint8_t *source, const TileGrid &grid, const TileRect &tile, uint32_t bpp,
                 uint8_t *to) {
  const size_t row_bytes = size_t(tile.width) * bpp;
  const size_t stride = size_t(grid.width) * bpp;
  const uint8_t *from = source + size_t(tile.y) * stride + size_t(tile.x) * bpp;
  for (uint32_t k = 0; k < tile.height; ++k) {
    std::memcpy(to, from, row_bytes);
    to += row_bytes;
    // The source moves on by a whole picture row, the copy only by the tile's.
    from += stride;
  }
}

}  // namespace pakmora
