// SPDX-License-Identifier: MIT
// Arbitrary bytes as a pack through the C job API (pakmora_compress_file,
// pakmora_decompress_file, pakmora_list_file, pakmora_list_to) with a
// progress callback that may stop the job, a listing writer that may fail,
// and an output that may refuse its bytes (/dev/full).
//
// Input:
//   +0  u8  bits 0-1 the job (compress, decompress, list to a file, list to
//               a writer), bits 2-3 workers - 1, bit 4 payloads only,
//               bit 5 the output is /dev/full
//   +1  u8  the entry after which progress says stop (255: never)
//   +2  u8  the writer call that fails (255: never)
//   +3  the pack
//
// Whatever the bytes: progress comes in table order, once per entry, with
// the pack's count and bytes that never go down, and never after it said
// stop; a stop or a failing writer fails the job (PAKMORA_ERR_STOPPED,
// PAKMORA_ERR_WRITE, or the failure of an entry before it), and the writer
// is called no more; what a writer got before is the start of the listing the file job
// writes; and with nothing refused, the statuses of the writer and the file
// job agree.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pakmora.h"

namespace {

constexpr size_t kPrefix = 3;

struct Progress {
  int stop_after = -1;  // -1: never
  int calls = 0, last_entry = -1, count = -1;
  uint64_t in = 0, out = 0;
  bool stopped = false;
  static int call(void *user, int entry, int count, uint64_t bytes_in, uint64_t bytes_out) {
    auto *p = static_cast<Progress *>(user);
    FUZZ_CHECK(!p->stopped);
    FUZZ_CHECK(entry == p->last_entry + 1 && entry < count);
    FUZZ_CHECK(p->count < 0 || count == p->count);
    FUZZ_CHECK(bytes_in >= p->in && bytes_out >= p->out);
    p->count = count;
    p->last_entry = entry;
    p->in = bytes_in;
    p->out = bytes_out;
    ++p->calls;
    if (entry == p->stop_after) return p->stopped = true, 0;
    return 1;
  }
};

struct Writer {
  int fail_at = -1;  // -1: never
  int calls = 0;
  bool failed = false;
  std::string got;
  static int write(void *user, const void *bytes, size_t length) {
    auto *w = static_cast<Writer *>(user);
    FUZZ_CHECK(!w->failed);
    FUZZ_CHECK(bytes != nullptr || length == 0);
    if (w->calls++ == w->fail_at) return w->failed = true, 1;
    w->got.append(static_cast<const char *>(bytes), length);
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kPrefix) return 0;
  const int job = data[0] & 3, workers = 1 + ((data[0] >> 2) & 3);
  const bool payloads_only = data[0] & 16, full = data[0] & 32;
  const std::string in = fuzz::scratch().file("job.pack");
  const std::string out = full ? "/dev/full" : fuzz::scratch().file("job.out");
  fuzz::write_all(in, data + kPrefix, size - kPrefix);

  fuzz::Messages messages;
  Progress progress;
  progress.stop_after = data[1] == 255 ? -1 : data[1];
  pakmora_options options;
  std::memset(&options, 0, sizeof options);
  options.workers = workers;
  options.sink = &fuzz::Messages::record;
  options.sink_user = &messages;
  options.progress = &Progress::call;
  options.progress_user = &progress;
  options.payloads_only = payloads_only;

  Writer writer;
  writer.fail_at = data[2] == 255 ? -1 : data[2];
  int status;
  switch (job) {
    case 0: status = pakmora_compress_file(in.c_str(), out.c_str(), &options); break;
    case 1: status = pakmora_decompress_file(in.c_str(), out.c_str(), &options); break;
    case 2: status = pakmora_list_file(in.c_str(), out.c_str(), &options); break;
    default: status = pakmora_list_to(in.c_str(), &Writer::write, &writer, &options); break;
  }
  FUZZ_CHECK(status <= 0);
  FUZZ_CHECK(pakmora_job_error() != nullptr);
  FUZZ_CHECK((status == PAKMORA_OK) == (*pakmora_job_error() == '\0'));
  if (status == PAKMORA_OK) {
    FUZZ_CHECK(!progress.stopped && !writer.failed);
    FUZZ_CHECK(progress.calls == progress.count || progress.calls == 0);
  }
  // A job keeps its first failure: an entry that failed before the stop
  // (kept as stored) names the job's status.
  if (progress.stopped || writer.failed) FUZZ_CHECK(status != PAKMORA_OK);
  if (progress.stopped && progress.calls == 1 && !writer.failed)
    FUZZ_CHECK(status == PAKMORA_ERR_STOPPED || std::strstr(pakmora_job_error(), "entry "));
  if (writer.failed && progress.calls == 0) FUZZ_CHECK(status == PAKMORA_ERR_WRITE);
  if (full && job != 3 && progress.out > 0) FUZZ_CHECK(status != PAKMORA_OK);  // bytes refused

  if (job == 3) {
    // The listing the file job writes, with nothing stopped or refused.
    const std::string listing = fuzz::scratch().file("job.txt");
    pakmora_options quiet;
    std::memset(&quiet, 0, sizeof quiet);
    quiet.sink = &fuzz::Messages::record;
    quiet.sink_user = &messages;
    const int file_status = pakmora_list_file(in.c_str(), listing.c_str(), &quiet);
    const std::vector<uint8_t> text = fuzz::read_all(listing);
    if (file_status == PAKMORA_OK) {
      FUZZ_CHECK(writer.got.size() <= text.size());
      FUZZ_CHECK(writer.got.empty() ||
                 std::memcmp(writer.got.data(), text.data(), writer.got.size()) == 0);
    }
    if (!progress.stopped && !writer.failed) {
      FUZZ_CHECK(status == file_status);
      if (status == PAKMORA_OK) FUZZ_CHECK(writer.got == std::string(text.begin(), text.end()));
    }
  }
  return 0;
}
