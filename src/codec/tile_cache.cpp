#include "codec/tile_cache.h"

namespace pakmora {

TileCache g_tile_cache;  // static storage: empty at load
uint8_t tile_cache_ready;

uint64_t tile_cache_new_owner() {
  // 2^64 identities outlast any process; 0 stays "nobody".
  static uint64_t last = 0;
  return ++last;
}

}  // namespace pakmora
