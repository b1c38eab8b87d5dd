// SPDX-License-Identifier: MIT
// Tiled pictures for tests, built from the format helpers alone: any magic
// in the tiled layout whatever its payloads weigh (the encoder would fall
// back to the whole-picture layout), the whole-picture layout, noise pixels
// and rectangles cut from a raw picture.
#ifndef PAKMORA_TESTS_TILED_BUILDER_H
#define PAKMORA_TESTS_TILED_BUILDER_H

#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "internal.h"

namespace pakmora {
namespace tiled_builder {

using Bytes = std::vector<uint8_t>;

inline Bytes pattern(size_t bytes, uint32_t seed) {
  Bytes out(bytes);
  for (auto &b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return out;
}

// Builds a picture in the tiled layout, whatever the payloads weigh, from
// the format helpers alone (no fallback), for any magic.
inline Bytes build_tiled(uint32_t magic, uint32_t w, uint32_t h, uint32_t tw, uint32_t th, int bpp,
                         const Bytes &pixels) {
  TileGrid g;
  EXPECT_TRUE(make_tile_grid(w, h, tw, th, &g));
  Bytes out(size_t(tiled_table_end(g)));
  write_tiled_header(out.data(), TiledHeader{magic, uint16_t(w), uint16_t(h), uint16_t(tw),
                                             uint16_t(th), 5, uint8_t(bpp), uint16_t(g.count)});
  uint32_t n = 0;
  for (uint32_t r = 0; r < g.down; ++r) {
    for (uint32_t c = 0; c < g.across; ++c, ++n) {
      const TileRect t = tile_rect(g, r, c);
      Bytes rows;
      for (uint32_t k = 0; k < t.height; ++k) {
        const size_t at = (size_t(t.y + k) * w + t.x) * size_t(bpp);
        rows.insert(rows.end(), pixels.begin() + long(at),
                    pixels.begin() + long(at + size_t(t.width) * size_t(bpp)));
      }
      Bytes payload;
      if (magic == kMagicRle) {
        payload.resize(rows.size() * 2 + 8);
        payload.resize(size_t(rle_encode(rows.data(), payload.data(), t.width * t.height,
                                         uint32_t(payload.size()), bpp)));
      } else if (magic == kMagicLz4) {
        payload.resize(size_t(LZ4_compressBound(int(rows.size()))));
        payload.resize(size_t(LZ4_compress_default(reinterpret_cast<const char *>(rows.data()),
                                                   reinterpret_cast<char *>(payload.data()),
                                                   int(rows.size()), int(payload.size()))));
      } else {
        payload = rows;
      }
      write_tile_record(out.data() + 16 + 8 * n,
                        TileRecord{uint32_t(out.size()), uint32_t(payload.size())});
      out.insert(out.end(), payload.begin(), payload.end());
    }
  }
  return out;
}

inline Bytes build_whole(uint32_t w, uint32_t h, int bpp, const Bytes &pixels) {
  Bytes out(16);
  write_tiled_header(out.data(), TiledHeader{kMagicRaw, uint16_t(w), uint16_t(h), uint16_t(w),
                                             uint16_t(h), 5, uint8_t(bpp), 1});
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// The rw x rh pixels at (x, y) of a w-wide picture.
inline Bytes crop_at(const Bytes &pixels, uint32_t w, int bpp, uint32_t x, uint32_t y, uint32_t rw,
                     uint32_t rh) {
  Bytes out;
  for (uint32_t r = 0; r < rh; ++r) {
    const size_t at = ((size_t(y) + r) * w + x) * size_t(bpp);
    out.insert(out.end(), pixels.begin() + long(at),
               pixels.begin() + long(at + size_t(rw) * size_t(bpp)));
  }
  return out;
}

}  // namespace tiled_builder
}  // namespace pakmora

#endif
