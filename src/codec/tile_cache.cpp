#include "codec/tile_cache.h"

#include <atomic>

namespace pakmora {

TileCache g_tile_cache;  // static storage: empty at load
uint8_t tile_cache_ready;

uint64_t tile_cache_new_owner() {
  // 2^64 identities outlast any process; 0 stays "nobody".
  // Atomic: worker threads take identities for the pictures they decode.
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace pakmora
