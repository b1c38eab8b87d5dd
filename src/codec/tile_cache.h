// SPDX-License-Identifier: MIT
// The one-tile cache of the tile decoder: a slot that holds the last decoded
// tile, carried from one call to the next by whoever owns it.
#ifndef PAKMORA_CODEC_TILE_CACHE_H
#define PAKMORA_CODEC_TILE_CACHE_H

#include <cstdint>

#include "codec/codec_space.h"

namespace pakmora {

// Zero-filled is empty.
struct TileCache {
  uint8_t pixels[kScratchSize];  // the tile's raw rows, at its own row length
  uint64_t owner;                // identity of the picture the tile came from
  uint16_t tile_index;           // low 16 bits of the tile number
  uint16_t stored_length;        // low 16 bits of the payload length; not consulted
  uint16_t valid;                // nonzero while the slot holds a decoded tile
  uint16_t use_count;            // 1 when filled, +1 per hit (wraps); not consulted
  // The whole tile number.  A picture can have more than 65536 tiles, and
  // the 16-bit tile_index alone would let tile 65536 pass for tile 0.
  uint32_t tile_number;
};

// Empties a slot without touching its pixels (a slot is large, and a fresh
// one need not be written to be empty).
inline void tile_cache_clear(TileCache &cache) {
  cache.owner = 0;
  cache.tile_index = cache.stored_length = cache.valid = cache.use_count = 0;
  cache.tile_number = 0;
}

// A fresh picture identity: never 0, never repeated in the life of the
// process.  Take one for each picture placed in memory; memory released by
// one picture and reused by the next must not carry the identity over.
uint64_t tile_cache_new_owner();

}  // namespace pakmora

#endif
