// SPDX-License-Identifier: MIT
// What the micro-benchmarks and the comparison share: putting tiles back
// into a picture, and the size of the large scene used as input.
#ifndef PAKMORA_BENCH_SUPPORT_H
#define PAKMORA_BENCH_SUPPORT_H

#include <cstdint>
#include <cstring>

#include "internal.h"

namespace pakmora_bench {

// h rows of span bytes from `from` (rows from_stride apart) to `to` (rows
// to_stride apart), one memcpy call per row as the reader makes them: kept
// out of line, since an inlined memcpy of unknown size becomes a string move,
// slow on rows this short.
[[gnu::noinline]] inline void copy_rows(uint8_t *to, size_t to_stride, const uint8_t *from,
                                        size_t from_stride, size_t span, uint32_t h) {
  for (uint32_t k = 0; k < h; ++k, to += to_stride, from += from_stride)
    std::memcpy(to, from, span);
}

// Decoded tile rows put back into the picture: the inverse of the tile
// encoder's gather_tile, one memcpy per row.
inline void scatter_tile(const uint8_t *from, const pakmora::TileGrid &grid,
                         const pakmora::TileRect &tile, uint32_t bpp, uint8_t *picture) {
  const size_t row = size_t(tile.width) * bpp;
  const size_t stride = size_t(grid.width) * bpp;
  copy_rows(picture + size_t(tile.y) * stride + size_t(tile.x) * bpp, stride, from, row, row,
            tile.height);
}

// Width and height of the scene the micro-benchmarks run on: 2.25 MiB at
// 3 bytes per pixel, more than one tile cache slot, less than the L3 cache.
constexpr uint32_t kSceneWidth = 1024;
constexpr uint32_t kSceneHeight = 768;

}  // namespace pakmora_bench

#endif
