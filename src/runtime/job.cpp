// SPDX-License-Identifier: MIT
#include "runtime/job.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace pakmora {

// Sets only the fields whose start value is not zero, plus the settings. The rest relies on the
// zero fill: use reads as kIdle and the pack's pointers as null. With input_at at -1, the first
// read through the stream seeks.
void job_init(Job &job, const JobSettings &settings) {
  job.settings = settings;
  job.outcome.status = PAKMORA_ERR_RUNNING;
  job.outcome.text[0] = '\0';
  job.input_at = -1;
}

// Gives an empty string rather than a null, so callers can append it to a text with "%s" in either
// case.
std::string system_reason(const Job &job, int err) {
  if (!job.settings.system_reasons || err == 0) return std::string();
  return std::string(": ") + std::strerror(err);
}

bool job_enter(Job &job, int use, const char *operation) {
  int idle = Job::kIdle;
  // Test and change are one atomic step, so of two threads starting at once only one gets the job.
  // A failed exchange overwrites idle with the current use, which is not needed here.
  if (job.use.compare_exchange_strong(idle, use)) return true;
  // Said but not recorded: the outcome belongs to the job that is already running.
  say(now(job), "%s: another job is running; this one is refused\n", operation);
  return false;
}

Job &module_job() {
  static Job job;  // static storage: zero at load, as every module-wide object
  // The initializer of a local static runs once even when threads race here, so the job is set up
  // before any caller gets it. The comma expression makes job_init's call yield a value, and the
  // last true selects the module-wide sink.
  static const bool ready =
      (job_init(job, JobSettings{1, nullptr, nullptr, nullptr, nullptr, false, false, false, true}),
       true);
  (void)ready;
  return job;
}

namespace {

struct ModuleSink {
  std::recursive_mutex lock;
  pakmora_log_sink sink = nullptr;
  void *user = nullptr;
};

ModuleSink &module_sink() {
  static ModuleSink s;
  return s;
}

void deliver_default(int channel, const char *text, size_t len) {
  if (channel == PAKMORA_CHANNEL_DEBUG) {
    platform_debug_output(text, len);
  } else {
    std::fwrite(text, 1, len, stdout);
    std::fflush(stdout);
  }
}

// Sinks get no length, so text must be NUL-terminated at len. The formatted buffers and the held
// std::string both are.
void deliver(const Job &job, int channel, const char *text, size_t len) {
  if (job.settings.module_sink) {
    ModuleSink &s = module_sink();
    std::lock_guard<std::recursive_mutex> held(s.lock);
    if (s.sink) return s.sink(channel, text, s.user);
    return deliver_default(channel, text, len);
  }
  if (job.settings.sink) {
    job.settings.sink(channel, text, job.settings.sink_user);
  } else if (channel == PAKMORA_CHANNEL_DEBUG) {
    platform_debug_output(text, len);
  } else {
    std::fwrite(text, 1, len, stdout);
    std::fflush(stdout);
  }
}

// PAKMORA_ERR_RUNNING doubles as "no failure yet". The copy is unchecked: len must leave room for
// the NUL, which note() sees to before a failure is kept or held.
void keep_failure(Job &job, int status, const char *text, size_t len) {
  if (job.outcome.status != PAKMORA_ERR_RUNNING) return;  // keep the first failure
  job.outcome.status = status;
  std::memcpy(job.outcome.text, text, len);
  job.outcome.text[len] = '\0';
}

// Holds an effect back; false when the report acts now.
bool hold(Report to, int kind, int code, const char *text, size_t len) {
  if (!to.held) return false;
  try {
    to.held->effects.push_back(HeldEffect{kind, code, std::string(text, len)});
  } catch (const std::bad_alloc &) {
    // Acting now, out of table order, would be worse.
    to.held->lost = true;
  }
  // True even when the effect was lost, so that the caller does not deliver it now; replay()
  // reports the loss.
  return true;
}

void send(Report to, int channel, const char *text, size_t len) {
  if (!hold(to, HeldEffect::kMessage, channel, text, len)) deliver(*to.job, channel, text, len);
}

void note(Report to, int status, const char *text, size_t len) {
  // Callers may pass the length of a longer text: 5000 becomes 4607, leaving one of the 4608 bytes
  // for the NUL.
  if (len >= sizeof(Outcome::text)) len = sizeof(Outcome::text) - 1;
  if (!hold(to, HeldEffect::kFailure, status, text, len)) keep_failure(*to.job, status, text, len);
}

// Formats into fixed (of size n) or, when the text is longer, into a buffer
// taken for it, with `extra` bytes more.  Returns the text (never null) and
// its length; *taken is the buffer to free, or null.
char *format_whole(char *fixed, size_t n, size_t extra, const char *format, va_list args,
                   int *length, char **taken) {
  va_list again;
  // The first vsnprintf uses up args, so a second pass over the same arguments needs its own copy.
  va_copy(again, args);
  *taken = nullptr;
  // The extra bytes are kept out of vsnprintf's reach. From say(), n is 1536 and extra 1: up to
  // 1534 characters fit, with "\n" at 1534 and the NUL at 1535.
  int len = std::vsnprintf(fixed, n - extra, format, args);
  char *text = fixed;
  if (len < 0) {
    len = 0;
    fixed[0] = '\0';
  } else if (size_t(len) >= n - extra) {
    *taken = static_cast<char *>(std::malloc(size_t(len) + 1 + extra));
    if (*taken) {
      // The size leaves out extra, which stays free for the caller. A text of 2000 characters from
      // say() takes 2002 bytes: "\n" goes to 2000, the NUL to 2001.
      std::vsnprintf(*taken, size_t(len) + 1, format, again);
      text = *taken;
    } else {
      len = int(n - extra - 1);  // cut rather than lost
    }
  }
  va_end(again);
  *length = len;
  return text;
}

}  // namespace

void say(Report to, const char *format, ...) {
  char buffer[kMessageBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  va_list args;
  va_start(args, format);
  int n = 0;
  char *taken = nullptr;
  char *text = format_whole(buffer, sizeof buffer, 1, format, args, &n, &taken);
  va_end(args);
  // Overwrites the NUL that vsnprintf left; the byte after it is the extra one asked for above.
  text[n] = '\n';
  text[n + 1] = '\0';
  send(to, PAKMORA_CHANNEL_DEBUG, text, size_t(n) + 1);
  // Freed only after send(), which has by then delivered the text or copied it into the held
  // effects. Null when the text fitted in buffer.
  std::free(taken);
}

void say_console(Report to, const char *format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  if (size_t(n) >= sizeof buffer) n = int(sizeof buffer) - 1;  // only fixed short texts
  send(to, PAKMORA_CHANNEL_CONSOLE, buffer, size_t(n));
}

void record(Report to, int status, const char *format, ...) {
  char text[sizeof(Outcome::text)];
  text[0] = '\0';
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, which may exceed the array; note()
  // cuts it.
  note(to, status, text, n < 0 ? 0 : size_t(n));
}

int fail(Report to, int status, const char *format, ...) {
  // Formatted whole: a long path must reach the message and the outcome.
  char fixed[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  int n = 0;
  char *taken = nullptr;
  const char *text = format_whole(fixed, sizeof fixed, 0, format, args, &n, &taken);
  va_end(args);
  // Passed through "%s", since a path in the text may hold percent signs that must not be read as
  // a format.
  say(to, "%s\n", text);
  note(to, status, text, size_t(n));
  std::free(taken);
  return status;
}

// Goes straight to deliver() and keep_failure(), so nothing is held again. A failure the job
// already has wins over those played here.
void replay(Job &job, HeldEffects &held) {
  for (const HeldEffect &e : held.effects) {
    if (e.kind == HeldEffect::kMessage)
      deliver(job, e.code, e.text.data(), e.text.size());
    else
      keep_failure(job, e.code, e.text.data(), e.text.size());
  }
  if (held.lost) record(now(job), PAKMORA_ERR_MEMORY, "out of memory for the job's messages");
  held.effects.clear();
  held.lost = false;
}

void outcome_begin(Job &job) {
  job.outcome.status = PAKMORA_ERR_RUNNING;
  job.outcome.text[0] = '\0';
}

void outcome_end(Job &job) {
  // Any other status is a failure already kept, and stays. job_end() calls this after
  // pack_close(), so a failed close of the output still counts.
  if (job.outcome.status == PAKMORA_ERR_RUNNING) job.outcome.status = PAKMORA_OK;
}

namespace {

struct StatusText {
  int status;
  const char *name;
  const char *sentence;
};

// Every status, its short name (pinned: hosts show and compare them) and a
// sentence for people.
const StatusText kStatusTexts[] = {
    {PAKMORA_OK, "ok", "The job succeeded."},
    {PAKMORA_ERR_OPEN, "open", "A file cannot be opened."},
    {PAKMORA_ERR_NOT_PACK, "not a pack", "The input is not a pack, or is cut short."},
    {PAKMORA_ERR_ARGUMENT, "argument", "A path or another argument was not given."},
    {PAKMORA_ERR_MEMORY, "memory", "Memory could not be had."},
    {PAKMORA_ERR_READ, "read", "A read or seek of the input failed or came short."},
    {PAKMORA_ERR_WRITE, "write", "A write, seek or close of the output failed."},
    {PAKMORA_ERR_TOO_LONG, "too long", "An entry length needs more than 24 bits."},
    {PAKMORA_ERR_MAGIC, "magic", "A tiled picture has an unknown magic."},
    {PAKMORA_ERR_MALFORMED, "malformed", "A stored picture breaks the format."},
    {PAKMORA_ERR_COMPRESS, "compress", "The compressor failed."},
    {PAKMORA_ERR_RUNNING, "running", "No job has finished yet."},
    {PAKMORA_ERR_NO_ENTRY, "no entry", "The pack has no entry of that name or index."},
    {PAKMORA_ERR_REGION, "region",
     "The region lies outside the picture, or does not fit the buffer."},
    {PAKMORA_ERR_JPEG, "jpeg", "The entry is a JPEG block: it has no pixels."},
    {PAKMORA_ERR_STOPPED, "stopped", "The job was stopped by its progress callback."},
    {PAKMORA_ERR_SCRATCH, "scratch", "The scratch given is below what the read needs."},
    {PAKMORA_ERR_CODEC, "codec", "The reader was built without the codec the picture needs."},
};

// Null for a status outside the table; both callers turn that into a fixed text, so hosts never
// get a null.
const StatusText *find_status(int status) {
  for (const StatusText &s : kStatusTexts)
    if (s.status == status) return &s;
  return nullptr;
}

}  // namespace

const char *status_name(int status) {
  const StatusText *s = find_status(status);
  return s ? s->name : "unknown";
}

const char *status_sentence(int status) {
  const StatusText *s = find_status(status);
  return s ? s->sentence : "Unknown status: not one this library returns.";
}

void set_module_sink(pakmora_log_sink sink, void *user) {
  ModuleSink &s = module_sink();
  // Waits for a delivery in progress on another thread, and keeps sink and user changing as a
  // pair.
  std::lock_guard<std::recursive_mutex> held(s.lock);
  s.sink = sink;
  s.user = sink ? user : nullptr;
}

}  // namespace pakmora
