// SPDX-License-Identifier: MIT
// One job's context, and how a job speaks: its messages, its outcome and its
// progress.
//
// A Job owns everything a whole-pack operation uses: the open pack, the
// outcome, where the input stands, the output stream's buffer, the codec
// buffers of the job thread (tile scratch, LZ4 state, tile cache), its
// settings (workers, message sink, progress callback).  It is passed down;
// nothing below it is module-wide.  The exported class works on one default
// module-wide Job (module_job()); the C job API makes a Job per call.
//
// Messages: say() formats like printf, appends one "\n" and hands the whole
// text in one piece to the job's sink, or to the debugger channel (standard
// error outside Windows) when it has none; say_console() prints on standard
// output (or the sink).  A text longer than the classic 1534 characters is
// formatted whole in a larger buffer, never cut.
//
// Failures: a job keeps its first failure (status and text); record() notes
// one, fail() notes one and says its text as well.  Both go through a
// Report: the job itself, or the effects held for one entry, which the
// writer plays in table order (so N workers say exactly what one says).
#ifndef PAKMORA_RUNTIME_JOB_H
#define PAKMORA_RUNTIME_JOB_H

#if defined(__GNUC__)
#define PAKMORA_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define PAKMORA_PRINTF(f, a)
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/codec_space.h"
#include "codec/lz4hc_block.h"
#include "codec/tile_cache.h"
#include "pakmora.h"

namespace pakmora {

constexpr int kMessageBufferSize = 1536;  // text + appended "\n" + NUL
constexpr int kMaxWorkers = 256;

// The one open pack: input stream, output stream, and the input's header,
// entry table and size records, loaded by pack_open and released by
// pack_close (runtime/pack_open.h).
struct PackContext {
  std::FILE *in_file;
  std::FILE *out_file;
  int32_t in_size;   // bytes in the input pack
  int32_t out_size;  // bytes an operation wrote; 0 means none
  uint8_t *header;   // 16 bytes as read
  uint8_t *entries;  // count * 16 bytes as read; lengths recomputed on request
  uint8_t *sizes;    // count * 4 bytes: each entry's EntrySize, table order
};

struct JobSettings {
  int workers;  // 0 or 1: the job thread alone
  pakmora_log_sink sink;
  void *sink_user;
  pakmora_progress_fn progress;
  void *progress_user;
  // Start every worker however little the work (the tests of the workers);
  // otherwise no more than the stored bytes keep busy.
  bool every_worker;
  // Failure texts end with the system's reason (": No space left on
  // device"): a C job's host shows them to a person.  The module-wide job's
  // texts stay as its hosts have always read them.
  bool system_reasons;
  bool utf8_paths;  // the C job API's paths are UTF-8; the class's go to fopen as they are
  // Messages go to the module-wide sink of pakmora_set_log_sink (the
  // module job), which another thread may change while the job runs; a C
  // job's own sink above is fixed for the job.
  bool module_sink = false;
};

// pakmora_set_log_sink's sink, read and written under one lock, held while
// a message is delivered: once the setter returns, the old sink gets no
// further message.  Recursive, so that a sink may set the sink.
void set_module_sink(pakmora_log_sink sink, void *user);

struct Outcome {
  int status;       // PAKMORA_ERR_RUNNING while a job runs, then its result
  char text[4608];  // room for the longest path a system takes, and the words
};

// The output stream's buffer: a pack of many small pictures is written block
// after block, and the default few KiB cost a system call every few blocks.
constexpr size_t kOutputBuffer = 64 * 1024;

// Zero-filled, then job_init(), is a job ready to run.  Large (some 2.4 MiB,
// mostly the codec buffers): take it from the heap or static storage.
struct Job {
  // What the job is doing: kIdle, kOpen (a host's res_pic_open, until its
  // res_pic_close) or kRunning (a whole-pack operation).  A job that starts
  // while another runs is refused (job_enter).
  std::atomic<int> use;
  enum { kIdle = 0, kOpen = 1, kRunning = 2 };
  JobSettings settings;
  PackContext pack;
  Outcome outcome;
  int64_t input_at;  // where the input stands after the last read, -1: unknown
  // Entries are read on the workers, each read at its offset and none
  // through the stream (read_input); input_at is then unused.
  bool input_shared;
  char output_buffer[kOutputBuffer];
  ScratchBuffer scratch;
  Lz4State lz4;
  TileCache cache;
};

void job_init(Job &job, const JobSettings &settings);

// Takes the job from idle to `use` (Job::kOpen or Job::kRunning).  When it is
// not idle, says "OPERATION: another job is running; this one is refused",
// touching nothing else of the job, and returns false.
bool job_enter(Job &job, int use, const char *operation);
inline void job_leave(Job &job) { job.use.store(Job::kIdle); }

// ": " and the system's words for err when the job's texts carry reasons
// (JobSettings::system_reasons) and err is set, else "".
std::string system_reason(const Job &job, int err);

// The default job of the exported class and of the module-wide setters.
Job &module_job();

// The job thread's codec buffers.
inline CodecSpace job_space(Job &job) { return CodecSpace{&job.scratch, &job.lz4, &job.cache}; }

// Workers the job runs on, 1 or more.
inline int job_workers(const Job &job) {
  return job.settings.workers > 1 ? job.settings.workers : 1;
}

// What one entry said and how it failed, held for the writer.
struct HeldEffect {
  int kind;  // kMessage or kFailure
  int code;  // the channel of a message, the status of a failure
  std::string text;
  enum { kMessage, kFailure };
};
struct HeldEffects {
  std::vector<HeldEffect> effects;
  bool lost;  // an effect could not be held for want of memory
};

// Where messages and failures go: to the job now, or held.
struct Report {
  Job *job;
  HeldEffects *held;  // null: act on the job now
};
inline Report now(Job &job) { return Report{&job, nullptr}; }

void say(Report to, const char *format, ...) PAKMORA_PRINTF(2, 3);
void say_console(Report to, const char *format, ...) PAKMORA_PRINTF(2, 3);
void record(Report to, int status, const char *format, ...) PAKMORA_PRINTF(3, 4);
// record() and say() of the same text (say() adding its "\n").  Returns status.
int fail(Report to, int status, const char *format, ...) PAKMORA_PRINTF(3, 4);

// Plays held effects on the job, in order, and empties them.  Effects that
// could not be held fail the job with PAKMORA_ERR_MEMORY after the rest.
void replay(Job &job, HeldEffects &held);

// The outcome at the start and end of a job.
void outcome_begin(Job &job);  // status "running", no text
void outcome_end(Job &job);    // "running" becomes PAKMORA_OK

// Short name and sentence of a status; "unknown" and a generic sentence for
// values outside the list.
const char *status_name(int status);
const char *status_sentence(int status);

}  // namespace pakmora

#endif
