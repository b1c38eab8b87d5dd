// SPDX-License-Identifier: MIT
// The library's internals, for its tests, benchmarks and fuzzers.  Hosts use
// pakmora.h alone.
#ifndef PAKMORA_INTERNAL_H
#define PAKMORA_INTERNAL_H

#include "codec/codec_space.h"
#include "codec/lz4hc_block.h"
#include "codec/rle.h"
#include "codec/tile_cache.h"
#include "codec/tile_decoder.h"
#include "codec/tile_encoder.h"
#include "format/le.h"
#include "format/pack_format.h"
#include "format/tiled_format.h"
#include "ops/operations.h"
#include "ops/region_read.h"
#include "ops/tile_fit.h"
#include "pakmora.h"
#include "runtime/entry_pipeline.h"
#include "runtime/job.h"
#include "runtime/job_io.h"
#include "runtime/pack_open.h"
#include "runtime/worker_pool.h"

namespace pakmora {

// A one-thread tile encoder on buffers of its own, for code that encodes one
// picture at a time on one thread (tests, benchmarks, fuzzers).
inline TileEncoder &solo_encoder() {
  static ScratchBuffer scratch;
  static Lz4State lz4;
  static TileEncoder encoder{CodecSpace{&scratch, &lz4, nullptr}, nullptr, false};
  return encoder;
}

}  // namespace pakmora

#endif
