// SPDX-License-Identifier: MIT
#include "runtime/pack_open.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "format/pack_format.h"
#include "pakmora.h"
#include "platform/platform.h"

namespace pakmora {

uint16_t pack_count(const Job &job) {
  return job.pack.header ? read_header(job.pack.header).count : 0;
}

namespace {

// A refusal of the input: message, outcome, and the "not a pack" result.
int refuse(Job &job, int status, const char *text) {
  say(now(job), "%s", text);
  record(now(job), status, "%.*s", int(std::strcspn(text, "\n")), text);
  return -2;
}

bool read_at(std::FILE *f, uint32_t offset, void *into, size_t n) {
  return std::fseek(f, long(offset), SEEK_SET) == 0 && std::fread(into, 1, n, f) == n;
}

// The output gets a buffer of the job's own (Job::output_buffer).  The input
// keeps the default: every size record is read after a seek of its own, and
// each seek refills the whole buffer.

// Size of the open input, found by seeking to its end.  -1 when it cannot be
// had or is 2 GiB or more (sizes and offsets are 32-bit signed).
long input_size(std::FILE *f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(f);
  if (size < 0 || size > 0x7FFFFFFFL || std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return size;
}

int load_input(Job &job, const char *in_path, bool recompute) {
  PackContext &pack = job.pack;
  char text[kMessageBufferSize];
  // A folder opens for reading on some systems and fails only when read; it
  // is an input that cannot be opened, as it is on the others.
  std::error_code ec;
  const bool utf8 = job.settings.utf8_paths;
  const bool folder = std::filesystem::is_directory(platform_path(in_path, utf8), ec);
  errno = 0;
  pack.in_file = folder ? nullptr : platform_fopen(in_path, "rb", utf8);
  if (!pack.in_file) {
    const int err = errno;
    say(now(job), "open %s failed\n", in_path);
    if (folder)
      record(now(job), PAKMORA_ERR_OPEN, "cannot open input %s: it is a folder", in_path);
    else
      record(now(job), PAKMORA_ERR_OPEN, "cannot open input %s%s", in_path,
             system_reason(job, err).c_str());
    return -1;
  }
  long size = input_size(pack.in_file);
  if (size < 0) {
    say(now(job), "%s: size cannot be read, or is 2 GiB or more\n", in_path);
    record(now(job), PAKMORA_ERR_NOT_PACK, "%s: size cannot be read, or is 2 GiB or more", in_path);
    return -2;
  }
  pack.in_size = int32_t(size);

  pack.header = static_cast<uint8_t *>(std::calloc(1, kHeaderSize));
  if (!pack.header)
    return refuse(job, PAKMORA_ERR_MEMORY, "out of memory loading the pack header\n");
  size_t got = std::fread(pack.header, 1, kHeaderSize, pack.in_file);
  if (got < 4 || !pakmora_is_pack_magic(pack.header)) {
    say(now(job), "check magic failed\n");
    record(now(job), PAKMORA_ERR_NOT_PACK, "%s is not a pack (magic check failed)", in_path);
    return -2;
  }
  if (got < size_t(kHeaderSize)) {
    std::snprintf(text, sizeof text, "pack cut short: header needs %d bytes, file has %d\n",
                  kHeaderSize, pack.in_size);
    return refuse(job, PAKMORA_ERR_NOT_PACK, text);
  }

  const uint32_t count = read_header(pack.header).count;
  const uint32_t table_end = kHeaderSize + kEntrySize * count;  // at most 1 MiB + 16
  // Checked before the table is allocated: a count that the file cannot
  // hold must not make a tiny file take a megabyte.
  if (uint32_t(pack.in_size) < table_end) {
    std::snprintf(text, sizeof text,
                  "pack cut short: entry table of %u entries needs %u bytes, file has %d\n", count,
                  table_end, pack.in_size);
    return refuse(job, PAKMORA_ERR_NOT_PACK, text);
  }
  pack.entries = static_cast<uint8_t *>(std::calloc(count ? count : 1, kEntrySize));
  pack.sizes = static_cast<uint8_t *>(std::calloc(count ? count : 1, kSizeRecord));
  if (!pack.entries || !pack.sizes)
    return refuse(job, PAKMORA_ERR_MEMORY, "out of memory loading the entry table\n");
  if (!read_at(pack.in_file, kHeaderSize, pack.entries, size_t(count) * kEntrySize))
    return refuse(job, PAKMORA_ERR_READ, "reading the entry table failed\n");

  for (uint32_t i = 0; i < count; i++) {
    uint8_t *stored = pack.entries + size_t(i) * kEntrySize;
    PackEntry e = read_entry(stored);
    if (uint64_t(e.offset) + kSizeRecord > uint64_t(pack.in_size)) {
      std::snprintf(text, sizeof text,
                    "entry %s: data block at offset %u lies beyond the end of the file "
                    "(%d bytes)\n",
                    e.name, e.offset, pack.in_size);
      return refuse(job, PAKMORA_ERR_NOT_PACK, text);
    }
    uint8_t *size_record = pack.sizes + size_t(i) * kSizeRecord;
    if (!read_at(pack.in_file, e.offset, size_record, kSizeRecord)) {
      std::snprintf(text, sizeof text, "entry %s: reading its size record failed\n", e.name);
      return refuse(job, PAKMORA_ERR_READ, text);
    }
    if (!recompute || e.type == kTypeJpeg) continue;
    // In 64 bits: a 65535 x 65535 picture of 4-byte pixels must not wrap
    // round to a small, wrong length.
    EntrySize s = read_size(size_record);
    uint64_t length = uint64_t(s.width) * s.height * type_bytes_per_pixel(e.type) + kSizeRecord;
    if (length > kMaxEntryLength) {
      std::snprintf(text, sizeof text,
                    "entry %s: length %llu (%u x %u pixels) does not fit in 24 bits\n", e.name,
                    static_cast<unsigned long long>(length), unsigned(s.width), unsigned(s.height));
      return refuse(job, PAKMORA_ERR_TOO_LONG, text);
    }
    write_entry(stored, e.offset, uint32_t(length), e.type);
  }
  return 0;
}

}  // namespace

int pack_open(Job &job, const char *in_path, const char *out_path, bool recompute) {
  PackContext &pack = job.pack;
  if (in_path) {
    int rc = load_input(job, in_path, recompute);
    if (rc != 0) return rc;
  }
  if (!out_path) return 0;
  // Opening the output empties it: were it the input (by any name, a link
  // included), every payload not yet read would be lost.
  std::error_code ec;
  const bool utf8 = job.settings.utf8_paths;
  if (in_path && std::filesystem::equivalent(platform_path(in_path, utf8),
                                             platform_path(out_path, utf8), ec)) {
    say(now(job), "open %s failed\n", out_path);
    record(now(job), PAKMORA_ERR_OPEN, "cannot open output %s: it is the input", out_path);
    return -1;
  }
  errno = 0;
  pack.out_file = platform_fopen(out_path, "wb", utf8);
  const int err = errno;
  if (pack.out_file) std::setvbuf(pack.out_file, job.output_buffer, _IOFBF, kOutputBuffer);
  if (!pack.out_file) {
    say(now(job), "open %s failed\n", out_path);
    record(now(job), PAKMORA_ERR_OPEN, "cannot open output %s%s", out_path,
           system_reason(job, err).c_str());
    return -1;
  }
  return 0;
}

int pack_close(Job &job) {
  PackContext &pack = job.pack;
  if (pack.out_size != 0)
    say(now(job), "file size: %d -> %d\n", pack.in_size, pack.out_size);
  else
    say(now(job), "file size: %d\n", pack.in_size);
  std::free(pack.sizes);
  std::free(pack.entries);
  std::free(pack.header);
  if (pack.in_file) std::fclose(pack.in_file);
  // Closing completes the output; a failure here is a lost write.
  errno = 0;
  if (pack.out_file && std::fclose(pack.out_file) != 0)
    record(now(job), PAKMORA_ERR_WRITE, "completing the output file failed%s",
           system_reason(job, errno).c_str());
  pack = PackContext{};
  return 0;
}

}  // namespace pakmora
