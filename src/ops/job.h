// What compression, decompression and the listing share: starting and
// ending a job, reading an entry's bytes, and writing the output front to
// back with its position tracked.
#ifndef PAKMORA_OPS_JOB_H
#define PAKMORA_OPS_JOB_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pack/format.h"
#include "pack/messages.h"

namespace pakmora {

// Starts a job: a fresh outcome; refuses null paths (message, outcome) and
// then opens.  Returns true when the entries are to be walked.  Whatever it
// returns, end the job with job_end().
bool job_begin(const char *operation, const char *in_path, const char *out_path, bool recompute);
void job_end();

// Stops the job for good: message (with a "\n" added) and outcome.
void job_stop(int status, const char *format, ...) PAKMORA_PRINTF(2, 3);

// True when the input holds n bytes at `offset`; otherwise the job stops.
// Called before a buffer is taken for them, so that a length or a picture
// size the file cannot back never turns into an allocation.
bool input_holds(const PackEntry &entry, uint32_t offset, uint32_t n);

// Reads n bytes at `offset` of the input into `into`.  A read that fails or
// comes short stops the job and returns false.
bool read_input(const PackEntry &entry, uint32_t offset, void *into, uint32_t n);

// input_holds, then a buffer of n bytes taken into `into` (entry_alloc) and
// filled from `offset` (read_input).  Returns false when the job stopped.
bool read_payload(const PackEntry &entry, uint32_t offset, uint8_t *&into, uint32_t n);

// (after * 100) / before, rounded down, without overflow; 0 when before is 0.
int32_t ratio(uint64_t after, uint64_t before);

// The two buffers of the entry being converted, released on every path.
struct EntryBuffers {
  uint8_t *in = nullptr;
  uint8_t *out = nullptr;
  EntryBuffers() = default;
  EntryBuffers(const EntryBuffers &) = delete;
  EntryBuffers &operator=(const EntryBuffers &) = delete;
  ~EntryBuffers() {
    std::free(in);
    std::free(out);
  }
};

// Takes n bytes (at least 1) for an entry buffer; when memory cannot be had
// the job stops ("entry NAME: out of memory for N bytes") and it returns false.
bool entry_alloc(const PackEntry &entry, uint8_t *&into, uint64_t n);

// The output stream, written front to back.
struct OutputWriter {
  const char *path;
  uint32_t position;  // bytes written so far
  bool failed;
};

// Writes n bytes; a failure stops the job ("write failed: PATH").
bool output_write(OutputWriter &out, const void *bytes, size_t n);

// Writes one data block: the size record (when not null), the payload and
// its padding to a multiple of 4.
bool output_block(OutputWriter &out, const uint8_t *size_record, const uint8_t *payload,
                  uint32_t length);

// Seeks back to offset 16 and writes the final entry table, then flushes so
// that a full disk shows here and not only at close.
bool output_table(OutputWriter &out);

}  // namespace pakmora

#endif
