/*
 * The picture is begun once, its tile indexes are cut into consecutive batches, and each batch is
 * encoded into its own buffer because a tile's final offset depends on the lengths of all tiles
 * before it. When the batches are done, one thread copies the tiles into the output and fills the
 * tile table. Small pictures, and those for which memory runs short, are stored directly in place
 * instead.
 */
#include "ops/parallel_tiles.h"

#include <cstdlib>
#include <cstring>

#include "ops/worker_pool.h"
#include "pack/le.h"

namespace pakmora {

namespace {

// The offsets and lengths arrays are shared by all batches, but each batch touches only the
// indexes in its own range, so they need no lock.
struct Batch {
  const TiledPlan *plan;
  const uint8_t *source;
  const EncodeWorkspace *own;  // for a batch run on a thread that is no worker
  uint64_t first, end;         // tiles [first, end)
  uint8_t *bytes;              // the batch's tiles, back to back
  uint64_t *offsets;           // each tile's place in `bytes`, by tile index
  uint32_t *lengths;           // each tile's length (0: not stored), by tile index
  WorkerPool *pool;
  uint32_t *pending;
};

// Each tile is given its full tile_bound of room, so its result here does not depend on how much
// output space is left.
void store_batch(Batch &b) {
  WorkerSpace *space = current_worker_space();
  const EncodeWorkspace ws = space ? encode_workspace(*space) : *b.own;
  for (uint64_t i = b.first; i < b.end; ++i)
    b.lengths[i] =
        store_tile(ws, b.source, *b.plan, i, b.bytes + b.offsets[i], tile_bound(*b.plan, i));
}

void run_batch(void *arg) {
  Batch &b = *static_cast<Batch *>(arg);
  store_batch(b);
  b.pool->complete_one(b.pending);
}

// The batches' tiles in table order, as one thread would have stored them.
int32_t place_tiles(const uint8_t *source, uint8_t *output, const TiledPlan &plan,
                    const uint8_t *const *batch_bytes, const Batch *batches, uint32_t batch_count,
                    const uint64_t *offsets, const uint32_t *lengths) {
  // Tile data starts right after the table. With table_end 400 and lengths 100 and 50, the records
  // become (400, 100) and (500, 50).
  uint32_t next = plan.table_end;
  uint64_t sum = 0;
  uint64_t index = 0;
  for (uint32_t k = 0; k < batch_count; ++k) {
    for (; index < batches[k].end; ++index) {
      uint8_t *record = output + kTiledHeaderSize + index * kTileRecordSize;
      put_u32(record, next);
      const uint32_t length = lengths[index];
      // Testing the length against the room left avoids a sum that could wrap. At this point the
      // failing tile's offset is already in its record, but its length is not.
      if (length == 0 || length > plan.capacity - next) {
        report_failed_tile();
        return -1;
      }
      std::memcpy(output + next, batch_bytes[k] + offsets[index], length);
      put_u32(record + 4, length);
      next += length;
      sum += length;
    }
  }
  return finish_tiled_picture(source, output, index, sum);
}

}  // namespace

int32_t encode_tiled_on_pool(WorkerPool &pool, const EncodeWorkspace &own, const uint8_t *source,
                             uint8_t *output, uint32_t width, uint32_t height, uint32_t tile_width,
                             uint32_t tile_height, int32_t capacity, uint8_t pixel_format,
                             uint8_t tile_method) {
  TiledPlan plan;
  const int32_t begun = begin_tiled_picture(source, output, width, height, tile_width, tile_height,
                                            capacity, pixel_format, tile_method, &plan);
  if (begun != 0) return begun;
  const uint64_t total = uint64_t(plan.grid.across) * plan.grid.down;
  const uint64_t raw = uint64_t(width) * height * plan.bpp;
  uint64_t batch_count = uint64_t(pool.size()) * kPartsPerWorker;
  if (batch_count > total) batch_count = total;
  if (raw < kSplitBytes || batch_count < 2) return store_tiles_in_place(own, source, output, plan);

  // Per tile: its place in its batch's buffer and its length.
  uint64_t *offsets = static_cast<uint64_t *>(std::malloc(size_t(total) * sizeof(uint64_t)));
  uint32_t *lengths = static_cast<uint32_t *>(std::malloc(size_t(total) * sizeof(uint32_t)));
  Batch *batches = static_cast<Batch *>(std::malloc(size_t(batch_count) * sizeof(Batch)));
  // Zeroed so that, when a batch buffer cannot be had, the slots after it are null and the cleanup
  // loop can free all of them.
  uint8_t **bytes = static_cast<uint8_t **>(std::calloc(size_t(batch_count), sizeof(uint8_t *)));
  bool have_memory = offsets && lengths && batches && bytes;
  uint32_t pending = 0;
  for (uint64_t k = 0; have_memory && k < batch_count; ++k) {
    // Ten tiles in four batches give the ranges 0-2, 2-5, 5-7 and 7-10, ends excluded: no gaps, no
    // overlap.
    const uint64_t first = total * k / batch_count, end = total * (k + 1) / batch_count;
    uint64_t size = 0;
    for (uint64_t i = first; i < end; ++i) {
      // Offsets restart at 0 in each batch, being relative to that batch's buffer.
      offsets[i] = size;
      size += tile_bound(plan, i);
    }
    bytes[k] = size <= SIZE_MAX ? static_cast<uint8_t *>(std::malloc(size_t(size))) : nullptr;
    have_memory = bytes[k] != nullptr;
    batches[k] =
        Batch{&plan, source, &own, first, end, bytes[k], offsets, lengths, &pool, &pending};
  }

  int32_t result;
  if (!have_memory) {
    // Short of memory: one thread, in place, needs nothing more.
    result = store_tiles_in_place(own, source, output, plan);
  } else {
    // Set in full before the first post, since a worker may finish its batch and count it off at
    // once.
    pending = uint32_t(batch_count);
    for (uint64_t k = 1; k < batch_count; ++k)
      if (!pool.post(Task{run_batch, &batches[k]}, true)) run_batch(&batches[k]);
    store_batch(batches[0]);  // the first batch on this thread
    pool.complete_one(&pending);
    // place_tiles reads every batch's lengths and bytes, so all of them must be finished first.
    pool.help_until_done(&pending);
    result =
        place_tiles(source, output, plan, bytes, batches, uint32_t(batch_count), offsets, lengths);
  }
  if (bytes)
    for (uint64_t k = 0; k < batch_count; ++k) std::free(bytes[k]);
  std::free(bytes);
  std::free(batches);
  std::free(lengths);
  std::free(offsets);
  return result;
}

}  // namespace pakmora
