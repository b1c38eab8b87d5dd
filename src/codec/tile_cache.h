// The one-tile cache of the tile decoder: a module-wide slot that holds the
// last decoded tile, carried from one call (and one operation) to the next.
#ifndef PAKMORA_CODEC_TILE_CACHE_H
#define PAKMORA_CODEC_TILE_CACHE_H

#include <cstdint>

#include "codec/scratch_buffer.h"

namespace pakmora {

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

extern TileCache g_tile_cache;
extern uint8_t tile_cache_ready;  // 0 at load, 1 once the slot was cleared

// A fresh picture identity: never 0, never repeated in the life of the
// process.  Take one for each picture placed in memory; memory released by
// one picture and reused by the next must not carry the identity over.
uint64_t tile_cache_new_owner();

}  // namespace pakmora

#endif
