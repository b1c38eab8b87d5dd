// SPDX-License-Identifier: MIT
// The text listing: one CR LF line per entry, read from the header, the
// entry table and the size records alone; no payload is touched.
#include <cerrno>
#include <cstdio>

#include "ops/operations.h"
#include "pakmora.h"
#include "runtime/entry_pipeline.h"
#include "runtime/job_io.h"
#include "runtime/pack_open.h"

namespace pakmora {

namespace {

// One job for both: the lines go to out_path's file, or to the receiver.
void list_entries(Job &job, const char *out_path, const ListReceiver *to) {
  const PackContext &pack = job.pack;
  const uint32_t count = pack_count(job);
  bool write_failed = false;
  uint64_t written = 0;
  for (uint32_t i = 0; i < count; i++) {
    PackEntry e = read_entry(pack.entries + size_t(i) * kEntrySize);
    EntrySize s = read_size(pack.sizes + size_t(i) * kSizeRecord);
    // 32-bit arithmetic throughout, as the listing has always shown it:
    // raw_len wraps, len is signed, the ratio is taken unsigned.
    uint32_t raw_len = uint32_t(s.width) * s.height * uint32_t(type_bytes_per_pixel(e.type));
    int32_t len = int32_t(e.length) - 4;
    uint32_t shown_offset = e.offset + 4;
    uint32_t ratio = raw_len ? uint32_t(uint32_t(len) * 100u) / raw_len : 0;
    char log_line[128];
    int n = std::snprintf(log_line, sizeof log_line,
                          "%s type %d, width %d, height %d, offset 0x%x, raw_len %d, len %d, "
                          "ratio %d%%\r\n",
                          e.name, int(e.type), int(s.width), int(s.height), shown_offset,
                          int32_t(raw_len), len, int32_t(ratio));
    // The listing goes on past a failed write; the outcome says it failed.
    // A receiver that fails is not asked again.
    if (to) {
      if (!write_failed && to->write(to->user, log_line, size_t(n)) != 0) {
        write_failed = true;
        record(now(job), PAKMORA_ERR_WRITE, "write failed: the listing's receiver took no more");
      }
    } else {
      errno = 0;
      if (std::fwrite(log_line, 1, size_t(n), pack.out_file) != size_t(n) && !write_failed) {
        write_failed = true;
        record(now(job), PAKMORA_ERR_WRITE, "write failed: %s%s", out_path,
               system_reason(job, errno).c_str());
      }
    }
    written += uint64_t(n);
    // The listing reads no payload: bytes in are the table's and records'.
    if (job_progress(job, i, count, kHeaderSize + uint64_t(i + 1) * (kEntrySize + kSizeRecord),
                     written))
      break;
  }
  errno = 0;
  if (!to && !write_failed && std::fflush(pack.out_file) != 0)
    record(now(job), PAKMORA_ERR_WRITE, "write failed: %s%s", out_path,
           system_reason(job, errno).c_str());
}

}  // namespace

void list_pack(Job &job, const char *in_path, const char *out_path) {
  if (job_begin(job, "dump", in_path, out_path, false)) list_entries(job, out_path, nullptr);
  job_end(job);
}

void list_pack_to(Job &job, const char *in_path, const ListReceiver &to) {
  if (job_begin_input_only(job, "dump", in_path, !to.write)) list_entries(job, nullptr, &to);
  job_end(job);
}

}  // namespace pakmora
