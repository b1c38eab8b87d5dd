// The tile decoder spread over the worker pool, for large tiled pictures.
#ifndef PAKMORA_OPS_PARALLEL_DECODE_H
#define PAKMORA_OPS_PARALLEL_DECODE_H

#include <cstdint>

#include "codec/tile_cache.h"
#include "codec/tile_decoder.h"

namespace pakmora {

class WorkerPool;

// decode_tiled_rect of the width x height pixels at the picture's origin
// through `cache`, with bands of whole tile rows decoded by the pool's
// workers (the calling worker helps) when the picture is large enough to
// gain from it.  Each band writes its own rows of destination, through the
// slot of the worker that runs it.  The result is the one-thread result: a
// band fails only on a tile that the whole-picture call would have failed
// on, and the faults it can report depend on that tile alone, so the first
// failing band in row order gives the status one call would have given.
int32_t decode_tiled_on_pool(WorkerPool &pool, const TiledSource &picture, TileCache &cache,
                             uint8_t *destination, uint32_t destination_capacity, int32_t width,
                             int32_t height);

}  // namespace pakmora

#endif
