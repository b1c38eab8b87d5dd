#include "ops/job.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>

#include "pack/context.h"
#include "pack/messages.h"
#include "pack/outcome.h"
#include "pakmora.h"

namespace pakmora {

namespace {
// Where the input stands after the job's last read, -1 when unknown.  The
// entries of a pack written front to back are read nearly back to back.
int64_t g_input_at = -1;
constexpr uint32_t kMaxSkip = 16;
}  // namespace

bool job_begin(const char *operation, const char *in_path, const char *out_path, bool recompute) {
  outcome_begin();
  g_input_at = -1;  // opening reads the table and sizes with seeks of its own
  if (!in_path || !out_path) {
    // Opening only one side would create or empty an output for nothing.
    log_debug("%s: an input and an output path are needed\n", operation);
    outcome_fail(PAKMORA_ERR_ARGUMENT, "%s: an input and an output path are needed", operation);
    return false;
  }
  return res_pic_open(in_path, out_path, recompute) == 0;
}

void job_end() {
  res_pic_close();
  outcome_end();
}

void job_stop(int status, const char *format, ...) {
  // Formatted whole: a long path must reach the message and the outcome.
  char fixed[kMessageBufferSize];
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(fixed, sizeof fixed, format, args);
  va_end(args);
  char *text = fixed;
  if (n >= int(sizeof fixed)) {
    text = static_cast<char *>(std::malloc(size_t(n) + 1));
    if (text)
      std::vsnprintf(text, size_t(n) + 1, format, again);
    else
      text = fixed;  // cut rather than lost
  }
  va_end(again);
  log_debug("%s\n", text);
  outcome_fail(status, "%s", text);
  if (text != fixed) std::free(text);
}

bool input_holds(const PackEntry &entry, uint32_t offset, uint32_t n) {
  if (uint64_t(offset) + n <= uint64_t(g_pack.in_size)) return true;
  job_stop(PAKMORA_ERR_READ,
           "entry %s: %u bytes at offset %u run past the end of the input (%d bytes)", entry.name,
           n, offset, g_pack.in_size);
  return false;
}

bool read_input(const PackEntry &entry, uint32_t offset, void *into, uint32_t n) {
  if (n == 0) return true;
  if (!input_holds(entry, offset, n)) return false;
  // A block's payload starts a few bytes after the previous one ends (its
  // size record, the padding): those are read past rather than sought over,
  // as a seek costs system calls and drops the stream's buffer.
  const int64_t gap = int64_t(offset) - g_input_at;
  uint8_t skipped[kMaxSkip];
  const bool placed = (g_input_at >= 0 && gap >= 0 && gap <= int64_t(kMaxSkip) &&
                       std::fread(skipped, 1, size_t(gap), g_pack.in_file) == size_t(gap)) ||
                      std::fseek(g_pack.in_file, long(offset), SEEK_SET) == 0;
  g_input_at = -1;
  if (!placed || std::fread(into, 1, n, g_pack.in_file) != n) {
    job_stop(PAKMORA_ERR_READ, "entry %s: reading %u bytes at offset %u failed", entry.name, n,
             offset);
    return false;
  }
  g_input_at = int64_t(offset) + n;
  return true;
}

bool read_payload(const PackEntry &entry, uint32_t offset, uint8_t *&into, uint32_t n) {
  return input_holds(entry, offset, n) && entry_alloc(entry, into, n) &&
         read_input(entry, offset, into, n);
}

bool entry_alloc(const PackEntry &entry, uint8_t *&into, uint64_t n) {
  into = n <= SIZE_MAX ? static_cast<uint8_t *>(std::malloc(n ? size_t(n) : 1)) : nullptr;
  if (!into)
    job_stop(PAKMORA_ERR_MEMORY, "entry %s: out of memory for %llu bytes", entry.name,
             static_cast<unsigned long long>(n));
  return into != nullptr;
}

int32_t ratio(uint64_t after, uint64_t before) {
  return before ? int32_t(after * 100 / before) : 0;
}

bool output_write(OutputWriter &out, const void *bytes, size_t n) {
  if (out.failed) return false;
  if (n && std::fwrite(bytes, 1, n, g_pack.out_file) != n) {
    out.failed = true;
    job_stop(PAKMORA_ERR_WRITE, "write failed: %s", out.path);
    return false;
  }
  out.position += uint32_t(n);
  return true;
}

bool output_block(OutputWriter &out, const uint8_t *size_record, const uint8_t *payload,
                  uint32_t length) {
  static const uint8_t zeros[3] = {0, 0, 0};
  if (size_record && !output_write(out, size_record, kSizeRecord)) return false;
  return output_write(out, payload, length) && output_write(out, zeros, padding_for(length));
}

bool output_table(OutputWriter &out) {
  if (out.failed) return false;
  size_t n = size_t(pack_count()) * kEntrySize;
  if (std::fseek(g_pack.out_file, kHeaderSize, SEEK_SET) != 0 ||
      std::fwrite(g_pack.entries, 1, n, g_pack.out_file) != n ||
      std::fflush(g_pack.out_file) != 0) {
    out.failed = true;
    job_stop(PAKMORA_ERR_WRITE, "write failed: %s", out.path);
    return false;
  }
  return true;
}

}  // namespace pakmora
