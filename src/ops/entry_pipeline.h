// The walk over a pack's entries that compression and decompression share,
// on one thread or on several.
//
// Each entry goes through three stages:
//   read     on the job thread, in table order: the entry's bytes from the
//            input (the one input file is read by one thread only);
//   convert  on any thread: compress or decode, in buffers of the entry's own;
//   write    on the job thread, in table order: its line, its block, its
//            table record.
// Whatever read and convert say (messages, failures) is deferred into the
// entry and said just before its write, so the host hears exactly what one
// thread would have said, in the same order.  A stage that fails stops the
// job at that entry: nothing after it is written, as with one thread.
//
// With one worker every stage runs on the calling thread, on the module-wide
// buffers.  With N workers at most 2 * N entries are read and not yet
// written, or up to 16 * N small ones (entry_pipeline.cpp).
#ifndef PAKMORA_OPS_ENTRY_PIPELINE_H
#define PAKMORA_OPS_ENTRY_PIPELINE_H

#include <cstdint>

#include "codec/tile_cache.h"
#include "codec/tile_encoder.h"
#include "ops/job.h"
#include "pack/deferred.h"
#include "pack/format.h"

namespace pakmora {

class WorkerPool;

// What a conversion runs with: its thread's buffers, and the pool when
// there is one (a large picture may be split over it).
struct ConvertSpace {
  EncodeWorkspace encode;
  TileCache *cache;
  WorkerPool *pool;  // null with one worker
};

// One entry in flight.
struct EntryTask {
  uint32_t index;
  uint8_t *record;             // its table record (rewritten by write)
  const uint8_t *size_record;  // its EntrySize
  PackEntry entry;             // the record as read
  EntryBuffers buf;
  uint8_t head[8];  // bytes an operation reads ahead of the payload
  // The result of convert.
  const uint8_t *payload;
  uint32_t length;
  uint8_t type;
  uint32_t read;  // payload bytes read, for the entry's line
  bool ok;        // false: the job stops at this entry
  bool done;      // convert has finished
  DeferredList effects;
};

struct EntryStages {
  const void *job;  // the operation's settings, passed to every stage
  bool (*read)(const void *job, EntryTask &task);
  // Sets task.ok to false to stop the job.
  void (*convert)(const void *job, EntryTask &task, const ConvertSpace &space);
  bool (*write)(const void *job, EntryTask &task, OutputWriter &out);
  // Entries shorter than this are converted on the job thread as they are
  // read: handing one to a worker costs more than its conversion.
  uint32_t convert_inline_below;
};

// Runs every entry of the open pack through the stages on workers() threads.
// Returns false when a stage stopped the job.
bool run_entries(const EntryStages &stages, OutputWriter &out);

}  // namespace pakmora

#endif
