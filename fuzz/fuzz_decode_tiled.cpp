// Tile decoder on arbitrary bytes: it must refuse or decode, never touch
// memory outside the picture, the slot or the destination.
//
// Input: [region width u16] [region height u16] [capacity selector] picture...
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/tile_cache.h"
#include "codec/tile_decoder.h"
#include "fuzz_check.h"
#include "pack/le.h"
#include "pakmora.h"

using namespace pakmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  const int32_t rw = int16_t(get_u16(data));  // negative values too
  const int32_t rh = int16_t(get_u16(data + 2));
  const uint8_t cap_sel = data[4];
  // Exactly sized copy, so any read past the end shows.
  const std::vector<uint8_t> picture(data + 5, data + size);
  const TiledSource src{picture.data(), uint32_t(picture.size()), tile_cache_new_owner()};

  // The region's own size, or a little less (which must be refused), capped
  // to keep each run small.
  uint64_t want = rw > 0 && rh > 0 ? uint64_t(rw) * uint64_t(rh) * 4 : 0;
  if (cap_sel & 1) want = want ? want - 1 : 0;
  if (want > (8u << 20)) want = 8u << 20;
  std::vector<uint8_t> first(want), second(want);
  const int32_t a = decode_tiled_region(src, first.data(), uint32_t(first.size()), rw, rh);
  check(a < 0 || uint64_t(a) <= want);
  check(a >= 0 || a == PAKMORA_ERR_MAGIC || a == PAKMORA_ERR_MALFORMED);
  if (a == PAKMORA_ERR_MAGIC) check(g_tile_cache.valid == 0);

  // Same picture again: a cache hit must give the same bytes.
  const int32_t b = decode_tiled_region(src, second.data(), uint32_t(second.size()), rw, rh);
  check(a == b);
  if (a > 0) check(std::memcmp(first.data(), second.data(), size_t(a)) == 0);
  return 0;
}
