/*
 * Control runs from the checks that choose between one whole-picture call and a split, to posting
 * the bands, to waiting and merging their results. The bands share the picture and one pending
 * counter, and write to separate row ranges of one destination. The calling thread decodes the
 * first band itself, then helps the pool until the counter is used up.
 */
#include "ops/parallel_decode.h"

#include <cstdlib>

#include "codec/tiled_format.h"
#include "ops/worker_pool.h"

namespace pakmora {

namespace {

struct Band {
  const TiledSource *picture;
  TileCache *own;  // for a band run on a thread that is no worker
  uint8_t *destination;
  uint32_t capacity;
  int32_t y, width, height;
  int32_t result;
  WorkerPool *pool;
  uint32_t *pending;
};

void decode_band(Band &b) {
  WorkerSpace *space = current_worker_space();
  TileCache &cache = space ? space->cache : *b.own;
  b.result =
      decode_tiled_rect(*b.picture, cache, b.destination, b.capacity, 0, b.y, b.width, b.height);
}

void run_band(void *arg) {
  Band &b = *static_cast<Band *>(arg);
  decode_band(b);
  b.pool->complete_one(b.pending);
}

}  // namespace

int32_t decode_tiled_on_pool(WorkerPool &pool, const TiledSource &picture, TileCache &cache,
                             uint8_t *destination, uint32_t destination_capacity, int32_t width,
                             int32_t height) {
  const auto one_call = [&] {
    return decode_tiled_rect(picture, cache, destination, destination_capacity, 0, 0, width,
                             height);
  };
  // Only a picture whose header reads, and whose whole region fits, is
  // split: every fault of those two kinds is one call's to report.
  if (picture.size < kTiledHeaderSize || width <= 0 || height <= 0 || pool.size() < 2)
    return one_call();
  const TiledHeader th = read_tiled_header(picture.bytes);
  const uint64_t row_bytes = uint64_t(uint32_t(width)) * th.bytes_per_pixel;
  const uint64_t bytes = row_bytes * uint32_t(height);
  if (th.bytes_per_pixel < 1 || th.bytes_per_pixel > 4 || th.tile_height == 0 || width > th.width ||
      height > th.height || bytes > destination_capacity || bytes < kSplitBytes)
    return one_call();

  // Bands of whole tile rows, so each tile belongs to one band.
  const uint32_t tile_rows = (uint32_t(height) + th.tile_height - 1) / th.tile_height;
  // Capping at the tile rows keeps every band at least one tile row tall.
  uint32_t band_count = uint32_t(pool.size()) * kPartsPerWorker;
  if (band_count > tile_rows) band_count = tile_rows;
  if (band_count < 2) return one_call();
  Band *bands = static_cast<Band *>(std::malloc(band_count * sizeof(Band)));
  if (!bands) return one_call();

  uint32_t pending = band_count;
  for (uint32_t k = 0; k < band_count; ++k) {
    // Height 600 with 64-pixel tiles gives 10 tile rows; four bands start at tile rows 0, 2, 5 and
    // 7, so at y 0, 128, 320 and 448. The last would end at 640 and is cut to 600.
    const uint32_t y0 = tile_rows * k / band_count * th.tile_height;
    uint32_t y1 = tile_rows * (k + 1) / band_count * th.tile_height;
    if (y1 > uint32_t(height)) y1 = uint32_t(height);
    const uint64_t at = row_bytes * y0;
    bands[k] = Band{&picture,    &cache,  destination + at, uint32_t(bytes - at),
                    int32_t(y0), width,   int32_t(y1 - y0), 0,
                    &pool,       &pending};
  }
  // A refused post runs the band here through run_band, which still counts it off, so the wait
  // below can finish.
  for (uint32_t k = 1; k < band_count; ++k)
    if (!pool.post(Task{run_band, &bands[k]}, true)) run_band(&bands[k]);
  decode_band(bands[0]);  // the first band on this thread
  pool.complete_one(&pending);
  // Posted tasks point into bands and at pending, so neither may go away before this returns.
  pool.help_until_done(&pending);

  int32_t result = int32_t(bytes);
  for (uint32_t k = 0; k < band_count && result >= 0; ++k)
    if (bands[k].result < 0) result = bands[k].result;
  std::free(bands);
  return result;
}

}  // namespace pakmora
