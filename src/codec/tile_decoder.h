// Tiled picture decoder: rebuilds the top-left region of a TiledPicture as
// plain row-major pixels, decoding "C4ZL" and "CELR" tiles one at a time
// through the tile cache.
#ifndef PAKMORA_CODEC_TILE_DECODER_H
#define PAKMORA_CODEC_TILE_DECODER_H

#include <cstdint>

namespace pakmora {

// A stored picture in memory.  size is its exact length in bytes (the pack's
// zero fill after a payload is not part of it); owner is the picture's cache
// identity from tile_cache_new_owner() (0: never matches the cache).
struct TiledSource {
  const uint8_t *bytes;
  uint32_t size;
  uint64_t owner;
};

// Writes the region_width x region_height pixels at the picture's top-left
// corner to destination, rows back to back (region_width * B bytes each).
// Nothing outside the picture's size bytes, the cache slot or the
// destination_capacity bytes is read or written.
//
// Returns the bytes written, region_width * region_height * B (0 for an empty
// region, whatever the picture holds), or:
//  - PAKMORA_ERR_MAGIC (-8) when the magic is none of "C4ZL", "CELR", "CWAR"
//    (nothing written, cache slot left empty);
//  - PAKMORA_ERR_MALFORMED (-9) when the picture breaks a limit: header cut
//    short, bytes_per_pixel outside 1..4, a tile side of 0, a region larger
//    than the picture or than destination_capacity, a tile larger than the
//    slot, a record or payload outside the picture (these are found before
//    anything is written); or a tile that does not decode to its whole
//    pixels (the destination then holds part of the region, the slot is
//    left empty).
//
// "CWAR" pictures come in two layouts.  One is read as tiled when its tile
// size differs from its picture size, or when it is exactly 24 + raw size
// bytes long and its one record reads (24, raw size); otherwise it is the
// whole-picture layout.  "CWAR" pictures never touch the cache.
int32_t decode_tiled_region(const TiledSource &picture, uint8_t *destination,
                            uint32_t destination_capacity, int32_t region_width,
                            int32_t region_height);

}  // namespace pakmora

#endif
