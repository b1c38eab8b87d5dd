// SPDX-License-Identifier: MIT
// Tiled encoder -> decoder round trip over shapes, tile sizes, pixel
// formats and methods taken from the input; also with capacities too small.
//
// Input: [w] [h] [tw] [th] [format] [method] [region x] [region y]
//        [capacity selector] pixel bytes (repeated to fill the picture)...
#include <lz4.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "internal.h"

using namespace pakmora;

namespace {
void quiet(int, const char *, void *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 9) return 0;
  pakmora_set_log_sink(quiet, nullptr);
  const uint32_t w = data[0] % 64, h = data[1] % 64;
  const uint32_t tw = data[2] % 24 + 1, th = data[3] % 24 + 1;
  const uint8_t format = data[4] % 7 + 1;
  const uint8_t method = data[5] % 3 + 1;
  const int bpp = pixel_format_bytes(format);
  const size_t raw = size_t(w) * h * size_t(bpp);
  std::vector<uint8_t> pixels(raw);
  const uint8_t *fill = data + 9;
  const size_t fill_size = size - 9;
  for (size_t i = 0; i < raw; ++i) pixels[i] = fill_size ? fill[i % fill_size] : 0;

  // Calls outside the limits are refused with nothing written: a tile side
  // of 0 (method 3 ignores the sides), a pixel-format code outside 1..7, an
  // unknown method.
  {
    std::vector<uint8_t> none(64 + raw * 3, 0xA5);
    const int32_t cap = int32_t(none.size());
    if (method != 3)
      FUZZ_CHECK(encode_tiled_picture(solo_encoder(), pixels.data(), none.data(), w, h, 0, th, cap,
                                      format, method) < 0);
    FUZZ_CHECK(encode_tiled_picture(solo_encoder(), pixels.data(), none.data(), w, h, tw, th, cap,
                                    uint8_t(8 + data[4] % 248), method) < 0);
    FUZZ_CHECK(encode_tiled_picture(solo_encoder(), pixels.data(), none.data(), w, h, tw, th, cap,
                                    format, uint8_t(data[5] % 2 ? 0 : 4 + data[5] % 252)) < 0);
    for (uint8_t b : none) FUZZ_CHECK(b == 0xA5);
  }

  // Exactly what the worst tiles could need.
  TileGrid grid;
  FUZZ_CHECK(make_tile_grid(w, h, tw, th, &grid));
  uint64_t capacity = tiled_table_end(grid) + raw;
  for (uint32_t r = 0; r < grid.down; ++r) {
    for (uint32_t c = 0; c < grid.across; ++c) {
      const TileRect t = tile_rect(grid, r, c);
      const uint64_t tile = uint64_t(t.width) * t.height * uint32_t(bpp);
      const uint64_t lz4 = uint64_t(LZ4_compressBound(int(tile)));
      const uint64_t rle = uint64_t(t.width) * t.height * uint32_t(bpp + 1);
      capacity += lz4 > rle ? lz4 : rle;
    }
  }
  std::vector<uint8_t> picture(capacity);
  const int32_t n = encode_tiled_picture(solo_encoder(), pixels.data(), picture.data(), w, h, tw,
                                         th, int32_t(capacity), format, method);
  FUZZ_CHECK(n >= 16 && uint64_t(n) <= capacity);
  picture.resize(size_t(n));

  const TiledSource src{picture.data(), uint32_t(picture.size()), tile_cache_new_owner()};
  std::vector<uint8_t> out(raw);
  FUZZ_CHECK(decode_tiled_rect(src, module_job().cache, out.data(), uint32_t(out.size()), 0, 0,
                               int32_t(w), int32_t(h)) == int32_t(raw));
  FUZZ_CHECK(out == pixels);

  // A top-left region, decoded twice (the second may hit the cache).
  const uint32_t rw = w ? data[6] % (w + 1) : 0, rh = h ? data[7] % (h + 1) : 0;
  const size_t region = size_t(rw) * rh * size_t(bpp);
  for (int pass = 0; pass < 2 && region; ++pass) {
    std::vector<uint8_t> part(region);
    FUZZ_CHECK(decode_tiled_rect(src, module_job().cache, part.data(), uint32_t(part.size()), 0, 0,
                                 int32_t(rw), int32_t(rh)) == int32_t(region));
    for (uint32_t y = 0; y < rh; ++y)
      FUZZ_CHECK(std::memcmp(part.data() + size_t(y) * rw * size_t(bpp),
                             pixels.data() + size_t(y) * w * size_t(bpp),
                             size_t(rw) * size_t(bpp)) == 0);
  }

  // Any rectangle, through a slot of its own, gives the picture's pixels.
  if (w && h) {
    static TileCache *slot = new TileCache();
    const uint32_t x = data[6] % w, y = data[7] % h;
    const uint32_t cw = 1 + data[8] % (w - x), ch = 1 + (data[8] >> 3) % (h - y);
    const size_t row = size_t(cw) * size_t(bpp);
    std::vector<uint8_t> rect(row * ch);
    FUZZ_CHECK(decode_tiled_rect(src, *slot, rect.data(), uint32_t(rect.size()), int32_t(x),
                                 int32_t(y), int32_t(cw), int32_t(ch)) == int32_t(rect.size()));
    for (uint32_t k = 0; k < ch; ++k)
      FUZZ_CHECK(std::memcmp(rect.data() + k * row,
                             pixels.data() + ((size_t(y) + k) * w + x) * size_t(bpp), row) == 0);
  }

  // Too little room: a refusal, or a picture that still decodes right.
  const uint64_t small = uint64_t(n) * data[8] / 256;
  std::vector<uint8_t> tight(small);
  const int32_t m = encode_tiled_picture(solo_encoder(), pixels.data(), tight.data(), w, h, tw, th,
                                         int32_t(small), format, method);
  if (m >= 0) {
    FUZZ_CHECK(uint64_t(m) <= small);
    tight.resize(size_t(m));
    const TiledSource again{tight.data(), uint32_t(tight.size()), tile_cache_new_owner()};
    std::vector<uint8_t> back(raw);
    FUZZ_CHECK(decode_tiled_rect(again, module_job().cache, back.data(), uint32_t(back.size()), 0,
                                 0, int32_t(w), int32_t(h)) == int32_t(raw));
    FUZZ_CHECK(back == pixels);
  }
  pakmora_set_log_sink(nullptr, nullptr);
  return 0;
}
