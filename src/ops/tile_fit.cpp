/*
 * Picks the tile size for a picture and the format code for its tiles; both functions depend on
 * their arguments alone and keep no state.
 */
#include "ops/tile_fit.h"

#include "format/pack_format.h"

namespace pakmora {

TileSize fit_tile_size(uint32_t w, uint32_t h, uint32_t tw, uint32_t th) {
  const uint64_t area = uint64_t(w) * h, tile_area = uint64_t(tw) * th;
  TileSize t{tw, th};
  if (area <= tile_area) {
    t = {w, h};
    if (area == 0) t = {w ? w : 1, h ? h : 1};
  } else if (w < h && w <= tw) {
    // A 64 x 512 picture with 128 x 128 tiles gets strips of 64 x 256, as 16384 / 64 is 256.
    t = {w, uint32_t(tile_area / w)};  // w > 0 here, and the quotient is below h
  } else if (w > h && h <= th) {
    t = {uint32_t(tile_area / h), h};
  }
  return t;
}

uint8_t tile_pixel_format(int type) {
  switch (type) {
    case 1: return 1;
    case 6: return 6;
    case 10: return 7;
    case 11: return 4;
    case 30: return 5;
    case 32: return 3;
    case 36: return 6;
  }
  switch (type_bytes_per_pixel(type)) {
    case 1: return 5;
    case 3: return 2;
    case 4: return 4;
    default: return 1;
  }
}

}  // namespace pakmora
