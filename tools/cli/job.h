// Running one library job under the tool's message sink.
//
// The sink passes every library message to standard error with -v; without
// it the messages are dropped, but the per-entry lines are still counted to
// drive the progress bar.  Errors do not depend on the messages: the tool
// reads the job's outcome from pakmora_last_status/pakmora_last_error.
#ifndef PAKMORA_CLI_JOB_H
#define PAKMORA_CLI_JOB_H

#include <chrono>
#include <cstdint>
#include <string>

namespace pakmora_cli {

using Clock = std::chrono::steady_clock;

// The state of one command's jobs, shared with the sink.
struct Monitor {
  bool verbose = false;   // forward every message to standard error
  bool progress = false;  // may draw the progress bar (terminal, not -v/-q)
  std::string label;      // shown in front of the bar
  uint32_t total = 0;     // entry lines expected over all the command's jobs
  uint32_t done = 0;      // entry lines seen
  Clock::time_point start;
  Clock::time_point last_draw;
  bool drawn = false;  // a bar is on the screen
};

// Installs the sink for m and starts its clock.
void monitor_begin(Monitor &m);

// Removes the sink (library defaults again) and clears a drawn bar.
void monitor_end(Monitor &m);

// Sets the steps done outside the library's jobs (pictures a build has
// converted) and redraws the bar when it is due.
void monitor_step(Monitor &m, uint32_t done);

// Seconds since monitor_begin.
double monitor_seconds(const Monitor &m);

// True when text is a per-entry line "%s %d -> %d (%d%%)\r\n" (as the sink
// gets it, with one "\n" appended): a name of at most 8 bytes, two numbers
// joined by " -> ", and a percentage.  The whole-pack lines
// "compress: ..." and "decompress: ..." have names too long to match.
bool is_entry_line(const char *text);

// "4096 -> 1024 bytes (25.0%) in 0.12 s": sizes, ratio and time of a
// summary.  The ratio is out * 100 / in, 0 when in is 0.
std::string sizes_text(uint64_t in_size, uint64_t out_size, double seconds);

// "12 entries" ("1 entry").
std::string entries_text(uint32_t entries);

}  // namespace pakmora_cli

#endif
