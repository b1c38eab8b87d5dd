// SPDX-License-Identifier: MIT
#include "timeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace pakmora_builder {

namespace {

struct Mark {
  long long ns, n;
  const char *what;
  int thread;
};

constexpr size_t kMarks = 1 << 16;

struct Timeline {
  const char *path = std::getenv("PAKMORA_BUILD_TIMELINE");
  Mark *marks = nullptr;
  std::atomic<size_t> used{0};
  std::atomic<int> threads{0};
  Timeline() {
    // An unset or empty path leaves marks null, which is what turns recording off, and registers
    // no exit handler. The table is never freed, so write can still read it at exit.
    if (path && *path && (marks = new Mark[kMarks])) std::atexit(write);
  }
  static void write();
};

Timeline &timeline() {
  static Timeline t;
  return t;
}

// Made when the program starts, so its first mark pays no setup.
const bool kStarted = (timeline(), true);

void Timeline::write() {
  Timeline &t = timeline();
  // Comes before the count is read, so this last mark is written too unless the table is full.
  timeline_mark("exit");
  std::FILE *f = std::fopen(t.path, "w");
  if (!f) return;
  // used keeps counting past the table: 70000 marks give n = 65536.
  const size_t n = std::min(t.used.load(), kMarks);
  for (size_t i = 0; i < n; ++i)
    std::fprintf(f, "%lld %d %s %lld\n", t.marks[i].ns, t.marks[i].thread, t.marks[i].what,
                 t.marks[i].n);
  std::fclose(f);
}

}  // namespace

void timeline_mark(const char *what, long long n) {
  Timeline &t = timeline();
  if (!t.marks) return;
  // Threads are numbered from 0 in the order of their first mark.
  thread_local int thread = t.threads++;
  // The atomic increment gives each call its own slot without a lock. The clock is read after it,
  // so marks of different threads can stand out of time order.
  const size_t at = t.used++;
  if (at >= kMarks) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  t.marks[at] = {std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), n, what,
                 thread};
}

}  // namespace pakmora_builder
