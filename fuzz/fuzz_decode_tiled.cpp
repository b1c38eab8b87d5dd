// SPDX-License-Identifier: MIT
// Tile decoder on arbitrary bytes: it must refuse or decode, never touch
// memory outside the picture, the slot or the destination; a second read
// (a cache hit) must give the same bytes; and any rectangle inside a region
// that decoded must decode, through a slot of its own, to the same pixels.
//
// Input: [region w i16] [region h i16] [rect x i16] [rect y i16]
//        [rect w i16] [rect h i16] [capacity selector] [length cut u16]
//        picture...
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "internal.h"
#include "pakmora.h"

using namespace pakmora;

namespace {

constexpr uint64_t kMaxOut = 2u << 20;  // two tile slots: keeps every run small

// The bytes a w x h read needs at the picture's pixel size, or a little
// less (which must be refused) when the selector says so.
uint64_t room(int32_t w, int32_t h, int bpp, uint8_t selector, bool short_by_one) {
  uint64_t want = w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) * uint32_t(bpp) : 0;
  const uint64_t less = 1 + selector % 3;
  if (short_by_one) want = want > less ? want - less : 0;
  return want > kMaxOut ? kMaxOut : want;
}

// A result is a refusal, 0 for an empty read, or every byte of the read
// when there was room for it.
bool result_ok(int32_t n, int32_t w, int32_t h, int bpp, uint64_t capacity) {
  if (n < 0) return n == PAKMORA_ERR_MAGIC || n == PAKMORA_ERR_MALFORMED;
  if (w == 0 || h == 0) return n == 0;
  const uint64_t exact = uint64_t(w) * uint64_t(h) * uint32_t(bpp);
  return w > 0 && h > 0 && uint64_t(n) == exact && exact <= capacity;
}

TileCache &own_slot() {
  static std::unique_ptr<TileCache> slot(new TileCache());  // zeroed once
  return *slot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Reader r{data, size};
  const int32_t rw = int16_t(r.u16()), rh = int16_t(r.u16());  // negative values too
  const int32_t x = int16_t(r.u16()), y = int16_t(r.u16());
  const int32_t w = int16_t(r.u16()), h = int16_t(r.u16());
  const uint8_t selector = r.u8();
  const uint16_t cut = r.u16();
  std::vector<uint8_t> bytes = r.rest();
  // Now and then a length shorter than the bytes: nothing past it may be read.
  if (cut < 0x1000 && cut < bytes.size()) bytes.resize(cut);
  const std::vector<uint8_t> picture(bytes);  // exactly sized
  const TiledSource src{picture.empty() ? nullptr : picture.data(), uint32_t(picture.size()),
                        tile_cache_new_owner()};
  const int bpp =
      picture.size() >= kTiledHeaderSize && picture[13] >= 1 && picture[13] <= 4 ? picture[13] : 4;

  // The top-left region, twice: the second may hit the cache.
  const uint64_t want = room(rw, rh, bpp, selector, selector & 1);
  std::vector<uint8_t> first(want), second(want);
  const int32_t a =
      decode_tiled_rect(src, module_job().cache, first.data(), uint32_t(want), 0, 0, rw, rh);
  FUZZ_CHECK(result_ok(a, rw, rh, bpp, want));
  if (a == PAKMORA_ERR_MAGIC) FUZZ_CHECK(module_job().cache.valid == 0);
  const int32_t again =
      decode_tiled_rect(src, module_job().cache, second.data(), uint32_t(want), 0, 0, rw, rh);
  FUZZ_CHECK(again == a);
  if (a > 0) FUZZ_CHECK(first == second);

  // A rectangle at (x, y), through a slot of its own.
  const uint64_t rect_want = room(w, h, bpp, selector >> 1, selector & 2);
  std::vector<uint8_t> rect(rect_want);
  TileCounts counts{};
  const int32_t b =
      decode_tiled_rect(src, own_slot(), rect.data(), uint32_t(rect_want), x, y, w, h, &counts);
  FUZZ_CHECK(result_ok(b, w, h, bpp, rect_want));
  FUZZ_CHECK(counts.tiles_decoded <= counts.tiles_read);
  if (b == 0) FUZZ_CHECK(counts.tiles_read == 0);

  // Inside a region that decoded, the rectangle decodes to its pixels.
  const bool inside = a > 0 && x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= rw && y + h <= rh &&
                      !(selector & 2) && rect_want == uint64_t(w) * uint64_t(h) * uint32_t(bpp);
  if (inside) {
    FUZZ_CHECK(b == int32_t(rect_want));
    const size_t row = size_t(w) * size_t(bpp), region_row = size_t(rw) * size_t(bpp);
    for (int32_t k = 0; k < h; ++k)
      FUZZ_CHECK(std::memcmp(rect.data() + size_t(k) * row,
                             first.data() + size_t(y + k) * region_row + size_t(x) * size_t(bpp),
                             row) == 0);
  }
  return 0;
}
