// The text listing: one CR LF line per entry, read from the header, the
// entry table and the size records alone; no payload is touched.
#include <cstdio>

#include "ops/job.h"
#include "ops/operations.h"
#include "pack/context.h"
#include "pack/outcome.h"
#include "pakmora.h"

namespace pakmora {

void res_pic_dump(const char *in_path, const char *out_path) {
  if (job_begin("dump", in_path, out_path, false)) {
    bool write_failed = false;
    for (uint32_t i = 0; i < pack_count(); i++) {
      PackEntry e = read_entry(g_pack.entries + size_t(i) * kEntrySize);
      EntrySize s = read_size(g_pack.sizes + size_t(i) * kSizeRecord);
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
      if (std::fwrite(log_line, 1, size_t(n), g_pack.out_file) != size_t(n) && !write_failed) {
        write_failed = true;
        outcome_fail(PAKMORA_ERR_WRITE, "write failed: %s", out_path);
      }
    }
    if (!write_failed && std::fflush(g_pack.out_file) != 0)
      outcome_fail(PAKMORA_ERR_WRITE, "write failed: %s", out_path);
  }
  job_end();
}

}  // namespace pakmora
