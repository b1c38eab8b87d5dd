// SPDX-License-Identifier: MIT
// LZ4-HC blocks at level 12 on a working state that is kept and reused.
//
// LZ4_compress_HC sets up a fresh 256 KiB state for every call, and that
// setup is nearly all of its fixed cost: several percent on small tiles.  A
// state that is reset with LZ4_resetStreamHC_fast and used through
// LZ4_compress_HC_continue writes the same bytes (the tests compare both
// over the test pictures) for a fraction of that cost.  The state starts
// each block empty, so no block depends on an earlier one.
#ifndef PAKMORA_CODEC_LZ4HC_BLOCK_H
#define PAKMORA_CODEC_LZ4HC_BLOCK_H

#include <lz4hc.h>

#include <cstdint>

namespace pakmora {

constexpr int kLz4Level = 12;  // the highest HC level; the format asks for it

// Zero-filled is ready for use.
struct Lz4State {
  LZ4_streamHC_t stream;
  bool ready;  // false until the stream was initialised once
};

// Compresses the n bytes at source into one LZ4 block at destination, never
// writing past capacity bytes.  Returns the block's length, or 0 when it
// does not fit in capacity (or n or capacity is not positive).
int lz4hc_compress_block(Lz4State &state, const uint8_t *source, int n, uint8_t *destination,
                         int capacity);

}  // namespace pakmora

#endif
