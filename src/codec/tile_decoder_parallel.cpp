// SPDX-License-Identifier: MIT
// The tile decoder's parallel driver: bands of whole tile rows.
#include <cstdlib>

#include "codec/tile_decoder.h"
#include "format/tiled_format.h"

namespace pakmora {

namespace {

struct Band {
  uint8_t *destination;
  uint32_t capacity;
  int32_t y, height;
  int32_t result;
};

struct Bands {
  const TiledSource *picture;
  int32_t width;
  Band *band;
};

// Writes only band[k].result and that band's pixels, so parts running at once share nothing they
// modify.
void decode_band(void *arg, uint32_t k, const CodecSpace &space) {
  const Bands &all = *static_cast<const Bands *>(arg);
  Band &b = all.band[k];
  b.result = decode_tiled_rect(*all.picture, *space.cache, b.destination, b.capacity, 0, b.y,
                               all.width, b.height);
}

}  // namespace

int32_t decode_tiled_bands(PartRunner &runner, const CodecSpace &own, const TiledSource &picture,
                           uint8_t *destination, uint32_t destination_capacity, int32_t width,
                           int32_t height) {
  const auto one_call = [&] {
    return decode_tiled_rect(picture, *own.cache, destination, destination_capacity, 0, 0, width,
                             height);
  };
  // Only a picture whose header reads, and whose whole region fits, is
  // split: every fault of those two kinds is one call's to report.
  if (picture.size < kTiledHeaderSize || width <= 0 || height <= 0 || runner.threads() < 2)
    return one_call();
  const TiledHeader th = read_tiled_header(picture.bytes);
  const uint64_t row_bytes = uint64_t(uint32_t(width)) * th.bytes_per_pixel;
  const uint64_t bytes = row_bytes * uint32_t(height);
  if (th.bytes_per_pixel < 1 || th.bytes_per_pixel > 4 || th.tile_height == 0 || width > th.width ||
      height > th.height || bytes > destination_capacity || bytes < kSplitBytes)
    return one_call();

  // Bands of whole tile rows, so each tile belongs to one band.
  const uint32_t tile_rows = (uint32_t(height) + th.tile_height - 1) / th.tile_height;
  uint32_t band_count = uint32_t(runner.threads()) * kPartsPerThread;
  // With no more bands than tile rows, every band gets at least one tile row.
  if (band_count > tile_rows) band_count = tile_rows;
  if (band_count < 2) return one_call();
  Band *bands = static_cast<Band *>(std::malloc(band_count * sizeof(Band)));
  if (!bands) return one_call();
  for (uint32_t k = 0; k < band_count; ++k) {
    // Multiplying before dividing spreads the remainder: 10 tile rows in 4 bands start at tile
    // rows 0, 2, 5 and 7, and each band ends where the next starts.
    const uint32_t y0 = tile_rows * k / band_count * th.tile_height;
    uint32_t y1 = tile_rows * (k + 1) / band_count * th.tile_height;
    // The last tile row may be partial: height 100 with 32-row tiles gives 4 tile rows ending at
    // 128, cut here to 100.
    if (y1 > uint32_t(height)) y1 = uint32_t(height);
    const uint64_t at = row_bytes * y0;
    // The capacity runs to the end of the whole region and so takes in later bands; it is the
    // band's height that keeps its writes to its own rows.
    bands[k] = Band{destination + at, uint32_t(bytes - at), int32_t(y0), int32_t(y1 - y0), 0};
  }
  Bands all{&picture, width, bands};
  runner.run_parts(band_count, decode_band, &all, own);

  // Each band's result counts its own bytes alone, so success reports the whole region's total;
  // the loop stops at the first failure in row order.
  int32_t result = int32_t(bytes);
  for (uint32_t k = 0; k < band_count && result >= 0; ++k)
    if (bands[k].result < 0) result = bands[k].result;
  std::free(bands);
  return result;
}

}  // namespace pakmora
