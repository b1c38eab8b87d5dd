// SPDX-License-Identifier: MIT
// The walk over a pack's entries that compression and decompression share,
// on one thread or on several.
//
// Each entry goes through three stages:
//   read     the entry's bytes from the input: on one thread, in table
//            order through the input stream; with several workers, on the
//            worker that converts it, each read at its offset without the
//            stream (the stream is never read by two threads);
//   convert  on any thread: compress or decode, in buffers of the entry's own;
//   write    on the job thread, in table order: its line, its block, its
//            table record, then the job's progress callback.
// What read and convert say (messages, failures) is held in the entry and
// played by the writer just before its write, so the host hears exactly what
// one thread would have said, in the same order.  A stage that fails stops
// the job at that entry: nothing after it is written, as with one thread
// (entries handed out past it may still be read and converted, and are
// dropped).  The workers read as well as convert, so the job thread, which
// only hands entries out and writes, keeps up with any number of them: a
// read takes fresh pages for its buffer, as costly as the copy.
//
// With several workers, consecutive entries are handed to a worker in
// batches of up to kBatchBytes, so that packs of thousands of small pictures
// do not spend their time handing entries over; no more workers start than
// the stored bytes keep busy.  When memory runs short with entries in flight
// on several threads, the job drops what it read ahead and goes on with one
// worker from the entry that failed, which gives what one worker gives.
#ifndef PAKMORA_RUNTIME_ENTRY_PIPELINE_H
#define PAKMORA_RUNTIME_ENTRY_PIPELINE_H

#include <cstdint>
#include <cstdlib>

#include "codec/codec_space.h"
#include "format/pack_format.h"
#include "runtime/job.h"
#include "runtime/job_io.h"

namespace pakmora {

// The two buffers of the entry being converted, released on every path.
struct EntryBuffers {
  uint8_t *in = nullptr;
  uint8_t *out = nullptr;
  EntryBuffers() = default;
  EntryBuffers(const EntryBuffers &) = delete;
  EntryBuffers &operator=(const EntryBuffers &) = delete;
  ~EntryBuffers() { release(); }
  void release() {
    std::free(in);
    std::free(out);
    in = out = nullptr;
  }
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
  int status;     // not 0: the job stops at this entry
  HeldEffects effects;
};

// Where a conversion runs: its thread's codec buffers, and the runner that
// may take the parts of a large picture (null with one worker).
struct ConvertSpace {
  CodecSpace codec;
  PartRunner *runner;
};

struct EntryStages {
  const void *settings;  // the operation's, passed to every stage
  // Each returns 0, or the status that stops the job at this entry.  read and
  // convert speak through `to`, which holds what they say for the writer.
  int (*read)(const void *settings, Report to, EntryTask &task);
  int (*convert)(const void *settings, Report to, EntryTask &task, const ConvertSpace &space);
  int (*write)(const void *settings, Job &job, EntryTask &task, OutputWriter &out);
  // Stored bytes worth one more worker: below it, starting a thread and
  // handing entries over costs more than the work it takes on.
  uint64_t bytes_per_worker;
  // Convert every entry on the job thread, the workers taking only the parts
  // of large pictures: for conversions so fast that handing an entry over
  // and back costs more than it saves.
  bool parts_only;
};

// Runs every entry of the job's open pack through the stages on the job's
// workers.  Returns 0, or the status that stopped the job (the progress
// callback's stop included).
int run_entries(Job &job, const EntryStages &stages, OutputWriter &out);

// Reports entry `index` (of count) done to the job's progress callback, with
// the bytes read and written so far.  Returns 0, or PAKMORA_ERR_STOPPED (with
// its message and outcome) when the callback asks the job to stop.
int job_progress(Job &job, uint32_t index, uint32_t count, uint64_t bytes_in, uint64_t bytes_out);

}  // namespace pakmora

#endif
