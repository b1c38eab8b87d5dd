// SPDX-License-Identifier: MIT
#include "job.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pakmora.h"
#include "terminal.h"
#include "text.h"

namespace pakmora_cli {

namespace {

// Runs the library's jobs for one command and draws their shared progress bar on standard error.
// monitor_options ties a Monitor to the sink and progress callbacks, so a running job reports into
// the same state the command reads afterwards. Each job counts its entries from base, and its end
// moves base up to done, which lets several jobs fill one bar. monitor_begin comes first, because
// the timing tests in monitor_step measure from the start it sets.
constexpr auto kProgressDelay = std::chrono::seconds(1);  // quick jobs show no bar
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

void clear_bar(Monitor &m) {
  if (!m.drawn) return;
  // Blanks one column less than the width, since writing into the last column can make a terminal
  // wrap.
  std::fprintf(stderr, "\r%*s\r", std::max(0, stderr_columns() - 1), "");
  std::fflush(stderr);
  m.drawn = false;
}

// Redrawn whole each time, at the width the terminal has now: a window made
// narrower gets no wrapped lines.
void draw_bar(Monitor &m, Clock::time_point now) {
  const int columns = stderr_columns();
  const std::string line = progress_line(m.label, m.done, m.total, columns);
  const int pad = std::max(0, columns - 1 - int(line.size()));  // over a longer line before
  std::fprintf(stderr, "\r%s%*s", line.c_str(), pad, "");
  std::fflush(stderr);
  m.drawn = true;
  m.last_draw = now;
}

extern "C" void monitor_sink(int channel, const char *text, void *user) {
  const Monitor &m = *static_cast<const Monitor *>(user);
  if (!m.verbose) return;
  // Both channels go to standard error, so a listing on standard output
  // stays clean; each message once, names escaped.
  std::fputs(channel == PAKMORA_CHANNEL_DEBUG ? shown_message(text).c_str()
                                              : terminal_text(text, std::strlen(text)).c_str(),
             stderr);
  std::fflush(stderr);
}

extern "C" int monitor_progress(void *user, int entry, int count, uint64_t, uint64_t bytes_out) {
  Monitor &m = *static_cast<Monitor *>(user);
  // entry counts from 0: after earlier jobs with 10 entries, the first entry of the next job gives
  // 10 + 0 + 1 = 11.
  m.done = m.base + uint32_t(entry) + 1;
  m.count = uint32_t(count);
  m.bytes_out = bytes_out;
  monitor_step(m, m.done);
  return 1;  // interruptions are the signal handler's (output_file.h)
}

}  // namespace

void monitor_say(Monitor &m, int channel, const char *text) { monitor_sink(channel, text, &m); }

void monitor_begin(Monitor &m) {
  m.done = m.base = m.count = 0;
  m.bytes_out = 0;
  m.drawn = false;
  m.start = m.last_draw = Clock::now();
}

void monitor_step(Monitor &m, uint32_t done) {
  m.done = done;
  if (!m.progress || m.total == 0) return;
  Clock::time_point now = Clock::now();
  if (now - m.start < kProgressDelay) return;
  // Limits redraws to one per kRedrawEvery, except for the first bar and for the step that reaches
  // total, so the bar doesn't stop short of its end.
  if (m.drawn && now - m.last_draw < kRedrawEvery && m.done < m.total) return;
  draw_bar(m, now);
}

void monitor_end(Monitor &m) { clear_bar(m); }

void monitor_next_phase(Monitor &m, const std::string &label) {
  clear_bar(m);
  m.label = label;
  // base goes back to 0 with done, otherwise the second pass over the same entries would count
  // past total. start stays, so monitor_seconds covers both phases.
  m.done = m.base = 0;
}

double monitor_seconds(const Monitor &m) {
  return std::chrono::duration<double>(Clock::now() - m.start).count();
}

namespace {
// The options hold pointers to m, so m has to outlive the job that uses them.
pakmora_options monitor_options(Monitor &m) {
  pakmora_options options = {};
  options.workers = m.workers;
  options.tiles = m.tiles;
  options.sink = monitor_sink;
  options.sink_user = &m;
  options.progress = monitor_progress;
  options.progress_user = &m;
  return options;
}
}  // namespace

int monitor_list_to(Monitor &m, const std::string &in, pakmora_write_fn write, void *user) {
  pakmora_options options = monitor_options(m);
  m.count = 0;
  m.bytes_out = 0;
  const int status = pakmora_list_to(in.c_str(), write, user, &options);
  // Whatever the status, the entries reported so far become the base of the next job.
  m.base = m.done;
  return status;
}

int monitor_run(Monitor &m, JobKind kind, const std::string &in, const std::string &out) {
  pakmora_options options = monitor_options(m);
  // Both compressing kinds make the same library call; only this option tells them apart.
  options.payloads_only = kind == JobKind::kCompressPayloads;
  m.count = 0;
  m.bytes_out = 0;
  int status = PAKMORA_OK;
  switch (kind) {
    case JobKind::kCompress:
    case JobKind::kCompressPayloads:
      status = pakmora_compress_file(in.c_str(), out.c_str(), &options);
      break;
    case JobKind::kDecompress:
      status = pakmora_decompress_file(in.c_str(), out.c_str(), &options);
      break;
    case JobKind::kList: status = pakmora_list_file(in.c_str(), out.c_str(), &options); break;
  }
  m.base = m.done;
  return status;
}

std::string sizes_text(uint64_t in_size, uint64_t out_size, double seconds) {
  double ratio = in_size ? double(out_size) * 100.0 / double(in_size) : 0.0;
  // Two 64-bit sizes take at most 20 digits each; snprintf would cut a longer line rather than
  // overrun the array.
  char line[128];
  std::snprintf(line, sizeof line, "%llu -> %llu bytes (%.1f%%) in %.2f s",
                (unsigned long long)in_size, (unsigned long long)out_size, ratio, seconds);
  return line;
}

std::string entries_text(uint32_t entries) {
  return std::to_string(entries) + (entries == 1 ? " entry" : " entries");
}

}  // namespace pakmora_cli
