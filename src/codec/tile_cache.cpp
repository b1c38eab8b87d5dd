// SPDX-License-Identifier: MIT
#include "codec/tile_cache.h"

#include <atomic>

namespace pakmora {

uint64_t tile_cache_new_owner() {
  // 2^64 identities outlast any process; 0 stays "nobody".  Atomic: jobs on
  // several threads take identities for the pictures they decode.
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace pakmora
