// SPDX-License-Identifier: MIT
// The C extensions of the public header.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "format/pack_format.h"
#include "ops/operations.h"
#include "ops/region_read.h"
#include "pakmora.h"
#include "platform/platform.h"
#include "runtime/job.h"

namespace pakmora {
namespace {

// The one worker rule of the C API (PAKMORA_WORKERS_PER_CORE): 0 means one
// per core, negative values 1, and the count is capped at 256.
int resolve_workers(int n) {
  if (n == PAKMORA_WORKERS_PER_CORE) {
    const unsigned cores = std::thread::hardware_concurrency();
    n = cores ? int(cores) : 1;
  }
  if (n < 1) n = 1;
  return n > kMaxWorkers ? kMaxWorkers : n;
}

// The text of the calling thread's last C job.
thread_local char t_job_error[sizeof(Outcome::text)];

// The job's text to the caller's buffer, when it gave one, and to the
// thread's; returns status.
int hand_back(const pakmora_options &o, int status, const char *text) {
  if (text != t_job_error) std::snprintf(t_job_error, sizeof t_job_error, "%s", text);
  if (o.error && o.error_size > 0) std::snprintf(o.error, o.error_size, "%s", text);
  return status;
}

// The files the running C jobs of the process read and write.  A job whose
// output is one of them is refused before it opens anything: started from
// another job's progress callback (or on another thread) it would write
// into a file that job is reading or writing, and both would report
// success over a mixed file.  Files are told apart by their canonical path,
// and by identity where both exist (hard links).
std::mutex g_held_mutex;
std::vector<std::filesystem::path> g_held;  // one item per file per running job

std::filesystem::path file_key(const char *path) {
  std::error_code ec;
  const std::filesystem::path p = platform_path(path, true);
  if (p.empty()) return p;
  std::filesystem::path key = std::filesystem::weakly_canonical(p, ec);
  if (ec) key = std::filesystem::absolute(p, ec);
  return ec ? p : key;
}

bool same_file(const std::filesystem::path &a, const std::filesystem::path &b) {
  std::error_code ec;
  return a == b || std::filesystem::equivalent(a, b, ec);  // false for a missing file
}

// Holds a job's files while it runs.  ok is false, and nothing is held,
// when its output is a file a running job holds.
struct HeldFiles {
  std::vector<std::filesystem::path> keys;
  bool ok = true;
  HeldFiles(const char *in, const char *out) {
    if (in) keys.push_back(file_key(in));
    if (out) keys.push_back(file_key(out));
    std::lock_guard<std::mutex> lock(g_held_mutex);
    if (out)
      for (const std::filesystem::path &held : g_held)
        if (same_file(keys.back(), held)) ok = false;
    if (ok) g_held.insert(g_held.end(), keys.begin(), keys.end());
  }
  ~HeldFiles() {
    if (!ok) return;
    std::lock_guard<std::mutex> lock(g_held_mutex);
    for (const std::filesystem::path &k : keys)
      for (auto it = g_held.begin(); it != g_held.end(); ++it)
        if (*it == k) {
          g_held.erase(it);
          break;
        }
  }
  HeldFiles(const HeldFiles &) = delete;
  HeldFiles &operator=(const HeldFiles &) = delete;
};

enum class Kind { kCompress, kDecompress, kList, kListTo };

int run_job(Kind kind, const char *in, const char *out, const pakmora_options *options,
            const ListReceiver *receiver = nullptr) {
  static const pakmora_options defaults{};
  const pakmora_options &o = options ? *options : defaults;
  const HeldFiles held(in && *in ? in : nullptr, out && *out ? out : nullptr);
  if (!held.ok) {
    std::snprintf(t_job_error, sizeof t_job_error,
                  "%s: a running job reads or writes it; this job is refused", out);
    return hand_back(o, PAKMORA_ERR_RUNNING, t_job_error);
  }
  // From the heap, zero-filled: the codec buffers are large, and pages never
  // touched cost nothing.
  void *memory = std::calloc(1, sizeof(Job));
  if (!memory) return hand_back(o, PAKMORA_ERR_MEMORY, "out of memory for the job");
  Job *job = new (memory) Job;  // constructs nothing but leaves the zeros
  job_init(*job, JobSettings{resolve_workers(o.workers), o.sink, o.sink ? o.sink_user : nullptr,
                             o.progress, o.progress_user, false, true, true});
  switch (kind) {
    case Kind::kCompress:
      compress_pack(*job, in, out, !o.payloads_only, o.tiles == PAKMORA_TILES_AUTO);
      break;
    case Kind::kDecompress: decompress_pack(*job, in, out); break;
    case Kind::kList: list_pack(*job, in, out); break;
    case Kind::kListTo: list_pack_to(*job, in, *receiver); break;
  }
  const int status = job->outcome.status;
  hand_back(o, status, job->outcome.text);
  job->~Job();
  std::free(memory);
  return status;
}

}  // namespace
}  // namespace pakmora

using pakmora::module_job;

extern "C" {

PAKMORA_API const char *pakmora_status_name(int status) { return pakmora::status_name(status); }
PAKMORA_API const char *pakmora_strerror(int status) { return pakmora::status_sentence(status); }
PAKMORA_API const char *pakmora_version(void) { return PAKMORA_VERSION; }
PAKMORA_API int pakmora_last_status(void) { return module_job().outcome.status; }
PAKMORA_API const char *pakmora_last_error(void) { return module_job().outcome.text; }
PAKMORA_API void pakmora_set_log_sink(pakmora_log_sink sink, void *user) {
  pakmora::set_module_sink(sink, user);
}

PAKMORA_API void pakmora_set_workers(int n) {
  module_job().settings.workers = pakmora::resolve_workers(n);
}
PAKMORA_API int pakmora_workers(void) { return pakmora::job_workers(module_job()); }

PAKMORA_API int pakmora_compress_file(const char *in, const char *out,
                                      const pakmora_options *options) {
  return pakmora::run_job(pakmora::Kind::kCompress, in, out, options);
}
PAKMORA_API int pakmora_decompress_file(const char *in, const char *out,
                                        const pakmora_options *options) {
  return pakmora::run_job(pakmora::Kind::kDecompress, in, out, options);
}
PAKMORA_API int pakmora_list_file(const char *in, const char *out, const pakmora_options *options) {
  return pakmora::run_job(pakmora::Kind::kList, in, out, options);
}
PAKMORA_API int pakmora_list_to(const char *in, pakmora_write_fn write, void *user,
                                const pakmora_options *options) {
  // The receiver sits on this stack frame, which outlasts the job because run_job destroys its Job
  // before returning.
  const pakmora::ListReceiver receiver{write, user};
  return pakmora::run_job(pakmora::Kind::kListTo, in, nullptr, options, &receiver);
}
// The buffer is per thread: read it on the thread that ran the job, before that thread's next job
// overwrites it.
PAKMORA_API const char *pakmora_job_error(void) { return pakmora::t_job_error; }

// Neither this nor pakmora_read_region goes through run_job, so the text behind pakmora_job_error
// stays that of the last job.
PAKMORA_API int pakmora_find_entry(const char *path, const char *name, int index,
                                   pakmora_entry *entry) {
  return pakmora::find_entry(path, name, index, entry);
}
PAKMORA_API int pakmora_read_region(const char *path, const char *name, int index, int x, int y,
                                    int width, int height, void *buffer, size_t capacity) {
  return pakmora::read_region(path, name, index, x, y, width, height, buffer, capacity);
}

}  // extern "C"
