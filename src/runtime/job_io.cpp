// SPDX-License-Identifier: MIT
#include "runtime/job_io.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "runtime/pack_open.h"

namespace pakmora {

namespace {
// The entries of a pack written front to back are read nearly back to back:
// a gap of up to this many bytes is read past rather than sought over.
constexpr uint32_t kMaxSkip = 16;
}  // namespace

bool job_begin(Job &job, const char *operation, const char *in_path, const char *out_path,
               bool recompute) {
  outcome_begin(job);
  job.input_at = -1;  // opening reads the table and sizes with seeks of its own
  if (!in_path || !out_path) {
    // Opening only one side would create or empty an output for nothing.
    say(now(job), "%s: an input and an output path are needed\n", operation);
    record(now(job), PAKMORA_ERR_ARGUMENT, "%s: an input and an output path are needed", operation);
    return false;
  }
  return pack_open(job, in_path, out_path, recompute) == 0;
}

bool job_begin_input_only(Job &job, const char *operation, const char *in_path, bool no_receiver) {
  outcome_begin(job);
  job.input_at = -1;
  if (!in_path || no_receiver) {
    say(now(job), "%s: an input path and a receiver are needed\n", operation);
    record(now(job), PAKMORA_ERR_ARGUMENT, "%s: an input path and a receiver are needed",
           operation);
    return false;
  }
  return pack_open(job, in_path, nullptr, false) == 0;
}

void job_end(Job &job) {
  pack_close(job);
  outcome_end(job);
}

int input_holds(Report to, const PackEntry &entry, uint32_t offset, uint32_t n) {
  const int32_t in_size = to.job->pack.in_size;
  if (uint64_t(offset) + n <= uint64_t(in_size)) return 0;
  return fail(to, PAKMORA_ERR_READ,
              "entry %s: %u bytes at offset %u run past the end of the input (%d bytes)",
              entry.name, n, offset, in_size);
}

int read_input(Report to, const PackEntry &entry, uint32_t offset, void *into, uint32_t n) {
  if (n == 0) return 0;
  if (int rc = input_holds(to, entry, offset, n)) return rc;
  Job &job = *to.job;
  std::FILE *in = job.pack.in_file;
  bool read;
  if (job.input_shared) {
    read = platform_read_at(in, offset, into, n) == static_cast<long long>(n);
  } else {
    // A block's payload starts a few bytes after the previous one ends (its
    // size record, the padding): those are read past rather than sought
    // over, as a seek costs system calls and drops the stream's buffer.
    const int64_t gap = int64_t(offset) - job.input_at;
    uint8_t skipped[kMaxSkip];
    const bool placed = (job.input_at >= 0 && gap >= 0 && gap <= int64_t(kMaxSkip) &&
                         std::fread(skipped, 1, size_t(gap), in) == size_t(gap)) ||
                        std::fseek(in, long(offset), SEEK_SET) == 0;
    read = placed && std::fread(into, 1, n, in) == n;
    job.input_at = read ? int64_t(offset) + n : -1;
  }
  if (!read)
    return fail(to, PAKMORA_ERR_READ, "entry %s: reading %u bytes at offset %u failed", entry.name,
                n, offset);
  return 0;
}

int read_payload(Report to, const PackEntry &entry, uint32_t offset, uint8_t *&into, uint32_t n) {
  if (int rc = input_holds(to, entry, offset, n)) return rc;
  if (int rc = entry_alloc(to, entry, into, n)) return rc;
  return read_input(to, entry, offset, into, n);
}

int entry_alloc(Report to, const PackEntry &entry, uint8_t *&into, uint64_t n) {
  into = n <= SIZE_MAX ? static_cast<uint8_t *>(std::malloc(n ? size_t(n) : 1)) : nullptr;
  if (into) return 0;
  return fail(to, PAKMORA_ERR_MEMORY, "entry %s: out of memory for %llu bytes", entry.name,
              static_cast<unsigned long long>(n));
}

int32_t ratio(uint64_t after, uint64_t before) {
  return before ? int32_t(after * 100 / before) : 0;
}

int output_write(OutputWriter &out, const void *bytes, size_t n) {
  if (out.failed) return PAKMORA_ERR_WRITE;
  // Offsets and sizes are 32-bit signed: an output of 2 GiB or more could not
  // be read back, and its offsets would wrap.
  if (uint64_t(out.position) + n > uint64_t(kMaxOutput)) {
    out.failed = true;
    return fail(now(*out.job), PAKMORA_ERR_WRITE,
                "output %s would reach 2 GiB: offsets and sizes in a pack are 32-bit", out.path);
  }
  errno = 0;
  if (n && std::fwrite(bytes, 1, n, out.job->pack.out_file) != n) {
    out.failed = true;
    return fail(now(*out.job), PAKMORA_ERR_WRITE, "write failed: %s%s", out.path,
                system_reason(*out.job, errno).c_str());
  }
  out.position += uint32_t(n);
  return 0;
}

int output_block(OutputWriter &out, const uint8_t *size_record, const uint8_t *payload,
                 uint32_t length) {
  static const uint8_t zeros[3] = {0, 0, 0};
  if (size_record)
    if (int rc = output_write(out, size_record, kSizeRecord)) return rc;
  if (int rc = output_write(out, payload, length)) return rc;
  return output_write(out, zeros, padding_for(length));
}

int output_table(OutputWriter &out) {
  if (out.failed) return PAKMORA_ERR_WRITE;
  const PackContext &pack = out.job->pack;
  const size_t n = size_t(pack_count(*out.job)) * kEntrySize;
  errno = 0;
  if (std::fseek(pack.out_file, kHeaderSize, SEEK_SET) != 0 ||
      std::fwrite(pack.entries, 1, n, pack.out_file) != n || std::fflush(pack.out_file) != 0) {
    out.failed = true;
    return fail(now(*out.job), PAKMORA_ERR_WRITE, "write failed: %s%s", out.path,
                system_reason(*out.job, errno).c_str());
  }
  return 0;
}

}  // namespace pakmora
