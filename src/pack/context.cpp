#include "pack/context.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "pack/format.h"
#include "pack/messages.h"
#include "pack/outcome.h"
#include "pakmora.h"

namespace pakmora {

PackContext g_pack;  // zero at load: no stream, no buffer

uint16_t pack_count() { return g_pack.header ? get_u16(g_pack.header + 4) : 0; }

namespace {

// A refusal of the input: message, outcome, and the "not a pack" result.
int refuse(int status, const char *text) {
  log_debug("%s", text);
  outcome_fail(status, "%.*s", int(std::strcspn(text, "\n")), text);
  return -2;
}

bool read_at(std::FILE *f, uint32_t offset, void *into, size_t n) {
  return std::fseek(f, long(offset), SEEK_SET) == 0 && std::fread(into, 1, n, f) == n;
}

// The output's buffer: a pack of many small pictures is written block after
// block, and the default few KiB cost a system call every few blocks.  (The
// input keeps the default: every size record is read after a seek of its
// own, and each seek refills the whole buffer.)
// The buffer is the module's own: the C library takes no size for one it
// would allocate itself.
constexpr size_t kOutputBuffer = 64 * 1024;
char g_output_buffer[kOutputBuffer];

// Size of the open input, found by seeking to its end.  -1 when it cannot be
// had or is 2 GiB or more (sizes and offsets are 32-bit signed).
long input_size(std::FILE *f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(f);
  if (size < 0 || size > 0x7FFFFFFFL || std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return size;
}

int load_input(const char *in_path, bool recompute) {
  char text[kMessageBufferSize];
  // A folder opens for reading on some systems and fails only when read; it
  // is an input that cannot be opened, as it is on the others.
  std::error_code ec;
  const bool folder = std::filesystem::is_directory(in_path, ec);
  g_pack.in_file = folder ? nullptr : std::fopen(in_path, "rb");
  if (!g_pack.in_file) {
    log_debug("open %s failed\n", in_path);
    if (folder)
      outcome_fail(PAKMORA_ERR_OPEN, "cannot open input %s: it is a folder", in_path);
    else
      outcome_fail(PAKMORA_ERR_OPEN, "cannot open input %s", in_path);
    return -1;
  }
  long size = input_size(g_pack.in_file);
  if (size < 0) {
    log_debug("%s: size cannot be read, or is 2 GiB or more\n", in_path);
    outcome_fail(PAKMORA_ERR_NOT_PACK, "%s: size cannot be read, or is 2 GiB or more", in_path);
    return -2;
  }
  g_pack.in_size = int32_t(size);

  g_pack.header = static_cast<uint8_t *>(std::calloc(1, kHeaderSize));
  if (!g_pack.header) return refuse(PAKMORA_ERR_MEMORY, "out of memory loading the pack header\n");
  size_t got = std::fread(g_pack.header, 1, kHeaderSize, g_pack.in_file);
  if (got < 4 || get_u32(g_pack.header) != kPackMagic) {
    log_debug("check magic failed\n");
    outcome_fail(PAKMORA_ERR_NOT_PACK, "%s is not a pack (magic check failed)", in_path);
    return -2;
  }
  if (got < size_t(kHeaderSize)) {
    std::snprintf(text, sizeof text, "pack cut short: header needs %d bytes, file has %d\n",
                  kHeaderSize, g_pack.in_size);
    return refuse(PAKMORA_ERR_NOT_PACK, text);
  }

  const uint32_t count = get_u16(g_pack.header + 4);
  const uint32_t table_end = kHeaderSize + kEntrySize * count;  // at most 1 MiB + 16
  // Checked before the table is allocated: a count that the file cannot
  // hold must not make a tiny file take a megabyte.
  if (uint32_t(g_pack.in_size) < table_end) {
    std::snprintf(text, sizeof text,
                  "pack cut short: entry table of %u entries needs %u bytes, file has %d\n", count,
                  table_end, g_pack.in_size);
    return refuse(PAKMORA_ERR_NOT_PACK, text);
  }
  g_pack.entries = static_cast<uint8_t *>(std::calloc(count ? count : 1, kEntrySize));
  g_pack.sizes = static_cast<uint8_t *>(std::calloc(count ? count : 1, kSizeRecord));
  if (!g_pack.entries || !g_pack.sizes)
    return refuse(PAKMORA_ERR_MEMORY, "out of memory loading the entry table\n");
  if (!read_at(g_pack.in_file, kHeaderSize, g_pack.entries, size_t(count) * kEntrySize))
    return refuse(PAKMORA_ERR_READ, "reading the entry table failed\n");

  for (uint32_t i = 0; i < count; i++) {
    uint8_t *record = g_pack.entries + size_t(i) * kEntrySize;
    PackEntry e = read_entry(record);
    if (uint64_t(e.offset) + kSizeRecord > uint64_t(g_pack.in_size)) {
      std::snprintf(text, sizeof text,
                    "entry %s: data block at offset %u lies beyond the end of the file "
                    "(%d bytes)\n",
                    e.name, e.offset, g_pack.in_size);
      return refuse(PAKMORA_ERR_NOT_PACK, text);
    }
    uint8_t *size_record = g_pack.sizes + size_t(i) * kSizeRecord;
    if (!read_at(g_pack.in_file, e.offset, size_record, kSizeRecord)) {
      std::snprintf(text, sizeof text, "entry %s: reading its size record failed\n", e.name);
      return refuse(PAKMORA_ERR_READ, text);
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
      return refuse(PAKMORA_ERR_TOO_LONG, text);
    }
    write_entry(record, e.offset, uint32_t(length), e.type);
  }
  return 0;
}

}  // namespace

int res_pic_open(const char *in_path, const char *out_path, bool recompute) {
  if (in_path) {
    int rc = load_input(in_path, recompute);
    if (rc != 0) return rc;
  }
  if (!out_path) return 0;
  // Opening the output empties it: were it the input (by any name, a link
  // included), every payload not yet read would be lost.
  std::error_code ec;
  if (in_path && std::filesystem::equivalent(in_path, out_path, ec)) {
    log_debug("open %s failed\n", out_path);
    outcome_fail(PAKMORA_ERR_OPEN, "cannot open output %s: it is the input", out_path);
    return -1;
  }
  g_pack.out_file = std::fopen(out_path, "wb");
  if (g_pack.out_file) std::setvbuf(g_pack.out_file, g_output_buffer, _IOFBF, kOutputBuffer);
  if (!g_pack.out_file) {
    log_debug("open %s failed\n", out_path);
    outcome_fail(PAKMORA_ERR_OPEN, "cannot open output %s", out_path);
    return -1;
  }
  return 0;
}

int res_pic_close() {
  if (g_pack.out_size != 0)
    log_debug("file size: %d -> %d\n", g_pack.in_size, g_pack.out_size);
  else
    log_debug("file size: %d\n", g_pack.in_size);
  std::free(g_pack.sizes);
  std::free(g_pack.entries);
  std::free(g_pack.header);
  if (g_pack.in_file) std::fclose(g_pack.in_file);
  // Closing completes the output; a failure here is a lost write.
  if (g_pack.out_file && std::fclose(g_pack.out_file) != 0)
    outcome_fail(PAKMORA_ERR_WRITE, "completing the output file failed");
  g_pack = PackContext{};
  return 0;
}

}  // namespace pakmora
