// Everything inside the library, for tests, benchmarks and fuzzers.  Hosts use
// pakmora.h alone.
#ifndef PAKMORA_INTERNAL_H
#define PAKMORA_INTERNAL_H

#include "codec/rle.h"
#include "codec/scratch_buffer.h"
#include "codec/tile_cache.h"
#include "codec/tile_decoder.h"
#include "codec/tile_encoder.h"
#include "codec/tiled_format.h"
#include "ops/operations.h"
#include "ops/workers.h"
#include "pack/context.h"
#include "pack/format.h"
#include "pack/le.h"
#include "pack/log_sink.h"
#include "pack/messages.h"
#include "pack/outcome.h"
#include "pakmora.h"

#endif
