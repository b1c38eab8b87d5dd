// The one module-wide staging buffer of the encoders.
//
// The tile encoder gathers the raw rows of the tile it is storing into it,
// from its first byte, and rle_encode reads its pixels from there.  Its size
// is the limit on one tile.  It is zero at load and never cleared: each tile
// overwrites its start and no tile reads what an earlier one left.
#ifndef PAKMORA_CODEC_SCRATCH_BUFFER_H
#define PAKMORA_CODEC_SCRATCH_BUFFER_H

#include <cstdint>

namespace pakmora {

constexpr uint32_t kScratchSize = 1048576;

struct ScratchBuffer {
  uint8_t bytes[kScratchSize];
};

extern ScratchBuffer g_scratch_buffer;

}  // namespace pakmora

#endif
