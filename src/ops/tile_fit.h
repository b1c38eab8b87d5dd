// SPDX-License-Identifier: MIT
// Choosing the tile size of a picture in a tiled pack.  The pixel-format code
// its tiles are stored under is the format layer's pakmora_type_pixel_format,
// which never claims more bytes than the type has, so the encoder never
// reads more than the pixels read for the entry.
#ifndef PAKMORA_OPS_TILE_FIT_H
#define PAKMORA_OPS_TILE_FIT_H

#include <cstdint>

namespace pakmora {

struct TileSize {
  uint32_t width;
  uint32_t height;
};

// Fits the requested tile (tw x th) to a w x h picture, comparing exact areas:
//   1. w*h <= tw*th        one tile, the whole picture
//   2. w < h and w <= tw   full-width strips: w x (tw*th / w)
//   3. w > h and h <= th   full-height strips: (tw*th / h) x h
//   4. otherwise           the requested tile as it stands
// The fitted tile never has a larger area than the requested one.  A side of
// 0 that comes from an empty picture becomes 1 (the grid divides by it); a
// requested side of 0 that survives is passed on and refused by the encoder.
TileSize fit_tile_size(uint32_t w, uint32_t h, uint32_t tw, uint32_t th);

}  // namespace pakmora

#endif
