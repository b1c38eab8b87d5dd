// The tile encoder spread over the worker pool, for large pictures.
#ifndef PAKMORA_OPS_PARALLEL_TILES_H
#define PAKMORA_OPS_PARALLEL_TILES_H

#include <cstdint>

#include "codec/tile_encoder.h"

namespace pakmora {

class WorkerPool;

// encode_tiled_picture_in, with the tiles stored in batches by the pool's
// workers (the calling worker helps) when the picture is large enough to
// gain from it.  The same bytes and the same result as one thread: each
// batch stores its tiles in a buffer of its own with room for the worst
// case, and the tiles are then placed in order, a tile that one thread
// could not have stored in the room left failing the picture as there.
int32_t encode_tiled_on_pool(WorkerPool &pool, const EncodeWorkspace &own, const uint8_t *source,
                             uint8_t *output, uint32_t width, uint32_t height, uint32_t tile_width,
                             uint32_t tile_height, int32_t capacity, uint8_t pixel_format,
                             uint8_t tile_method);

}  // namespace pakmora

#endif
