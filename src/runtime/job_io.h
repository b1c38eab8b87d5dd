// SPDX-License-Identifier: MIT
// What compression, decompression and the listing share: starting and
// ending a job, reading an entry's bytes, and writing the output front to
// back with its position tracked.  Each returns 0 or the failure's status,
// which it has recorded with its message.
#ifndef PAKMORA_RUNTIME_JOB_IO_H
#define PAKMORA_RUNTIME_JOB_IO_H

#include <cstdint>
#include <cstdlib>

#include "format/pack_format.h"
#include "runtime/job.h"

namespace pakmora {

// Starts a job: a fresh outcome; refuses null paths (message, outcome) and
// then opens.  Returns true when the entries are to be walked.  Whatever it
// returns, end the job with job_end().
bool job_begin(Job &job, const char *operation, const char *in_path, const char *out_path,
               bool recompute);

// As job_begin for a job whose output is no file (a listing handed to a
// receiver): only the input is opened.  no_receiver refuses the job like a
// missing path.
bool job_begin_input_only(Job &job, const char *operation, const char *in_path, bool no_receiver);
void job_end(Job &job);

// 0 when the input holds n bytes at `offset`; otherwise the job stops.
// Called before a buffer is taken for them, so that a length or a picture
// size the file cannot back never turns into an allocation.
int input_holds(Report to, const PackEntry &entry, uint32_t offset, uint32_t n);

// Reads n bytes at `offset` of the input into `into`.  A read that fails or
// comes short stops the job.  On the job thread only, but while the job's
// input is shared (Job::input_shared) on any thread.
int read_input(Report to, const PackEntry &entry, uint32_t offset, void *into, uint32_t n);

// input_holds, then a buffer of n bytes taken into `into` (entry_alloc) and
// filled from `offset` (read_input).
int read_payload(Report to, const PackEntry &entry, uint32_t offset, uint8_t *&into, uint32_t n);

// Takes n bytes (at least 1) for an entry buffer; when memory cannot be had
// the job stops ("entry NAME: out of memory for N bytes").
int entry_alloc(Report to, const PackEntry &entry, uint8_t *&into, uint64_t n);

// (after * 100) / before, rounded down, without overflow; 0 when before is 0.
int32_t ratio(uint64_t after, uint64_t before);

// The output stream of a job, written front to back on the job thread.
struct OutputWriter {
  Job *job;
  const char *path;
  uint32_t position;  // bytes written so far
  bool failed;
};

// The largest output: sizes and offsets are 32-bit signed.
constexpr uint32_t kMaxOutput = 0x7FFFFFFF;

// Writes n bytes; a failure stops the job ("write failed: PATH"), and so does
// an output that would grow past kMaxOutput bytes, before anything of it is
// written.
int output_write(OutputWriter &out, const void *bytes, size_t n);

// Writes one data block: the size record (when not null), the payload and
// its padding to a multiple of 4.
int output_block(OutputWriter &out, const uint8_t *size_record, const uint8_t *payload,
                 uint32_t length);

// Seeks back to offset 16 and writes the final entry table, then flushes so
// that a full disk shows here and not only at close.
int output_table(OutputWriter &out);

}  // namespace pakmora

#endif
