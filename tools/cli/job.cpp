#include "job.h"

#include <cstdio>
#include <cstring>

#include "pakmora.h"
#include "text.h"

namespace pakmora_cli {

namespace {

constexpr auto kProgressDelay = std::chrono::seconds(1);  // quick jobs show no bar
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

void clear_bar(Monitor &m) {
  if (!m.drawn) return;
  std::fprintf(stderr, "\r%*s\r", 79, "");
  std::fflush(stderr);
  m.drawn = false;
}

void draw_bar(Monitor &m, Clock::time_point now) {
  uint32_t done = m.done < m.total ? m.done : m.total;
  int filled = m.total ? int(uint64_t(done) * kBarWidth / m.total) : 0;
  unsigned percent = m.total ? unsigned(uint64_t(done) * 100 / m.total) : 0;
  char bar[kBarWidth + 1];
  std::memset(bar, '.', kBarWidth);
  std::memset(bar, '#', size_t(filled));
  bar[kBarWidth] = '\0';
  std::fprintf(stderr, "\r%-.20s [%s] %3u%% %u/%u", m.label.c_str(), bar, percent, done, m.total);
  std::fflush(stderr);
  m.drawn = true;
  m.last_draw = now;
}

extern "C" void monitor_sink(int channel, const char *text, void *user) {
  Monitor &m = *static_cast<Monitor *>(user);
  if (m.verbose) {
    // Both channels go to standard error, so a listing on standard output
    // stays clean; each message once, names escaped.
    std::fputs(channel == PAKMORA_CHANNEL_DEBUG ? shown_message(text).c_str()
                                                : terminal_text(text, std::strlen(text)).c_str(),
               stderr);
    std::fflush(stderr);
    return;
  }
  if (!is_entry_line(text)) return;
  monitor_step(m, m.done + 1);
}

bool skip_digits(const char *&p, const char *begin) {
  const char *q = p;
  while (q > begin && q[-1] >= '0' && q[-1] <= '9') --q;
  if (q == p) return false;
  if (q > begin && q[-1] == '-') --q;
  p = q;
  return true;
}

bool skip_text(const char *&p, const char *begin, const char *what) {
  size_t n = std::strlen(what);
  if (size_t(p - begin) < n || std::memcmp(p - n, what, n) != 0) return false;
  p -= n;
  return true;
}

}  // namespace

void monitor_begin(Monitor &m) {
  m.done = 0;
  m.drawn = false;
  m.start = m.last_draw = Clock::now();
  pakmora_set_log_sink(monitor_sink, &m);
}

void monitor_step(Monitor &m, uint32_t done) {
  m.done = done;
  if (!m.progress || m.total == 0) return;
  Clock::time_point now = Clock::now();
  if (now - m.start < kProgressDelay) return;
  if (m.drawn && now - m.last_draw < kRedrawEvery && m.done < m.total) return;
  draw_bar(m, now);
}

void monitor_end(Monitor &m) {
  pakmora_set_log_sink(nullptr, nullptr);
  clear_bar(m);
}

double monitor_seconds(const Monitor &m) {
  return std::chrono::duration<double>(Clock::now() - m.start).count();
}

// Read from the end, since the name in front may hold any byte:
//   NAME ' ' DIGITS " -> " DIGITS " (" DIGITS "%)\r\n" "\n"
bool is_entry_line(const char *text) {
  const char *begin = text;
  const char *p = text + std::strlen(text);
  if (!skip_text(p, begin, "%)\r\n\n")) return false;
  if (!skip_digits(p, begin) || !skip_text(p, begin, " (")) return false;
  if (!skip_digits(p, begin) || !skip_text(p, begin, " -> ")) return false;
  if (!skip_digits(p, begin) || !skip_text(p, begin, " ")) return false;
  return p - begin <= 8;
}

std::string sizes_text(uint64_t in_size, uint64_t out_size, double seconds) {
  double ratio = in_size ? double(out_size) * 100.0 / double(in_size) : 0.0;
  char line[128];
  std::snprintf(line, sizeof line, "%llu -> %llu bytes (%.1f%%) in %.2f s",
                (unsigned long long)in_size, (unsigned long long)out_size, ratio, seconds);
  return line;
}

std::string entries_text(uint32_t entries) {
  return std::to_string(entries) + (entries == 1 ? " entry" : " entries");
}

}  // namespace pakmora_cli
