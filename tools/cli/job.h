// SPDX-License-Identifier: MIT
// Running library jobs for one command, through the library's job API.
//
// The sink passes every library message to standard error with -v and drops
// them otherwise.  The progress bar and the summaries come from the job's
// progress callback (entry, count, bytes), never from the message text.
// Errors come from the job's status and pakmora_job_error().
#ifndef PAKMORA_CLI_JOB_H
#define PAKMORA_CLI_JOB_H

#include <chrono>
#include <cstdint>
#include <string>

#include "pakmora.h"

namespace pakmora_cli {

using Clock = std::chrono::steady_clock;

// The state of one command's jobs, shared with the callbacks.
struct Monitor {
  bool verbose = false;    // forward every message to standard error
  bool progress = false;   // may draw the progress bar (terminal, not -v/-q)
  int workers = 1;         // the job option: 0 or 1 one, n > 1 n, negative one per core
  int tiles = 0;           // the job option: enum pakmora_tiles
  std::string label;       // shown in front of the bar
  uint32_t total = 0;      // entries expected over all the command's jobs (0: no bar)
  uint32_t done = 0;       // entries reported done, over all jobs
  uint32_t base = 0;       // entries done by the command's earlier jobs
  uint32_t count = 0;      // entries of the last job, as its progress told
  uint64_t bytes_out = 0;  // bytes the last job wrote, as its progress told
  Clock::time_point start;
  Clock::time_point last_draw;
  bool drawn = false;  // a bar is on the screen
};

enum class JobKind { kCompress, kCompressPayloads, kDecompress, kList };

// Starts m's clock.
void monitor_begin(Monitor &m);

// Clears a drawn bar.
void monitor_end(Monitor &m);

// Starts counting the same entries again under another label (the second
// job of verify), the clock kept.
void monitor_next_phase(Monitor &m, const std::string &label);

// Sets the steps done outside the library's jobs (pictures a build has
// converted) and redraws the bar when it is due.
void monitor_step(Monitor &m, uint32_t done);

// Runs the listing of in with m's callbacks, its lines handed to write(user,
// ...).  Returns the job's status.
int monitor_list_to(Monitor &m, const std::string &in, pakmora_write_fn write, void *user);

// Shows one library message as a job's are shown (with -v, else nothing).
void monitor_say(Monitor &m, int channel, const char *text);

// Seconds since monitor_begin.
double monitor_seconds(const Monitor &m);

// Runs one library job from in to out with m's callbacks and worker count.
// Returns the job's status; its failure text is pakmora_job_error().
int monitor_run(Monitor &m, JobKind kind, const std::string &in, const std::string &out);

// "4096 -> 1024 bytes (25.0%) in 0.12 s": sizes, ratio and time of a
// summary.  The ratio is out * 100 / in, 0 when in is 0.
std::string sizes_text(uint64_t in_size, uint64_t out_size, double seconds);

// "12 entries" ("1 entry").
std::string entries_text(uint32_t entries);

}  // namespace pakmora_cli

#endif
