// SPDX-License-Identifier: MIT
// Pack decompression: LZ4 entries and tiled pictures back to raw pixels;
// JPEG blocks pass through unchanged.  The output is always a pack (laid out
// in docs/format.md).
#include <lz4.h>

#include <algorithm>

#include "codec/tile_cache.h"
#include "codec/tile_decoder.h"
#include "format/tiled_format.h"
#include "ops/operations.h"
#include "pakmora.h"
#include "runtime/entry_pipeline.h"
#include "runtime/job_io.h"
#include "runtime/pack_open.h"

namespace pakmora {

namespace {

// Largest payload an entry length of 24 bits can carry.
constexpr uint64_t kMaxPayload = kMaxEntryLength - 4;

// Decodes a tiled picture into out (capacity k).  Returns the bytes written
// or a negative status, with *why naming the fault.
int32_t decode_tiled(const uint8_t *in, uint32_t p, EntrySize s, uint8_t *out, uint32_t k,
                     const ConvertSpace &space, const char **why) {
  if (p >= kTiledHeaderSize) {
    const TiledHeader th = read_tiled_header(in);
    if (th.width < s.width || th.height < s.height) {
      *why = "tiled picture is smaller than the entry's size record";
      return PAKMORA_ERR_MALFORMED;
    }
  }
  // Each thread decodes through its own slot (one worker: the job's), and a
  // large picture on several threads in bands of tile rows.
  const TiledSource picture{in, p, tile_cache_new_owner()};
  const int32_t r =
      space.runner
          ? decode_tiled_bands(*space.runner, space.codec, picture, out, k, s.width, s.height)
          : decode_tiled_rect(picture, *space.codec.cache, out, k, 0, 0, s.width, s.height);
  if (r == PAKMORA_ERR_MAGIC)
    *why = "tiled picture has an unknown magic";
  else if (r < 0)
    *why = "tiled picture is malformed";
  return r;
}

// The bytes the picture of size s in a tiled picture of p stored bytes
// decodes to, or 0 when it cannot decode.  Found from the header and the
// records before a buffer is taken, so that a picture that claims much and
// holds little (records of tiles whose payloads could never expand to them)
// does not take a large one.
uint64_t tiled_expands_to(const uint8_t *in, uint32_t p, EntrySize s) {
  const int64_t n = tiled_rect_bytes(TiledSource{in, p, 0}, 0, 0, s.width, s.height);
  return n > 0 ? uint64_t(n) : 0;
}

struct DecompressJob {
  bool tiled;
};

int read_entry_bytes(const void *, Report to, EntryTask &t) {
  const PackEntry &e = t.entry;
  if (e.offset % 4 != 0) say(to, "entry->offset %d\r\n", int32_t(e.offset));
  if (e.length < 4)
    return fail(to, PAKMORA_ERR_NOT_PACK, "entry %s: stored length %u is below 4", e.name,
                e.length);
  t.read = e.length - 4;
  return read_payload(to, e, e.offset + 4, t.buf.in, t.read);
}

int convert_entry(const void *job_settings, Report to, EntryTask &t, const ConvertSpace &space) {
  const bool tiled = static_cast<const DecompressJob *>(job_settings)->tiled;
  const PackEntry &e = t.entry;
  const uint32_t p = t.read;
  t.payload = t.buf.in;
  t.length = p;
  t.type = e.type;
  if (e.type == kTypeJpeg) {
    if (p >= 8) say(to, "jpeg_head: %x \n", get_u32(t.buf.in + 4));
    return 0;
  }
  const EntrySize s = read_size(t.size_record);
  if (p == 0 && (s.width == 0 || s.height == 0)) {
    t.length = 0;  // an empty picture: nothing to decode
    t.type = tiled ? uint8_t(kTypeTiled) : uint8_t(decompress_type(e.type));
    return 0;
  }
  // (An empty payload of a picture with pixels holds none of them: the
  // decoders below refuse it, and it is kept as stored.)
  // The raw size at 4 bytes per pixel, capped at what an entry can hold and
  // at what p stored bytes can expand to (an LZ4 block grows at most
  // 255-fold), so that a size record cannot make a few bytes take megabytes.
  const uint64_t expands_to = tiled ? tiled_expands_to(t.buf.in, p, s) : uint64_t(p) * 255;
  const uint32_t k =
      uint32_t(std::min<uint64_t>({uint64_t(s.width) * s.height * 4, kMaxPayload, expands_to}));
  if (int rc = entry_alloc(to, e, t.buf.out, k)) return rc;
  const char *why = "LZ4 block is malformed or larger than the picture";
  int32_t got = tiled ? decode_tiled(t.buf.in, p, s, t.buf.out, k, space, &why)
                      : LZ4_decompress_safe(reinterpret_cast<const char *>(t.buf.in),
                                            reinterpret_cast<char *>(t.buf.out), int(p), int(k));
  // A block of another size than the picture is not this picture's block:
  // written as raw pixels it would contradict the size record.
  if (!tiled && got >= 0 &&
      uint64_t(got) !=
          uint64_t(s.width) * s.height * type_bytes_per_pixel(decompress_type(e.type))) {
    why = "LZ4 block does not hold the picture";
    got = PAKMORA_ERR_MALFORMED;
  }
  if (got < 0) {
    // Nothing is lost: the entry is kept as it was read.
    say(to, "entry %s: %s; kept as stored\r\n", e.name, why);
    record(to, got == PAKMORA_ERR_MAGIC ? PAKMORA_ERR_MAGIC : PAKMORA_ERR_MALFORMED, "entry %s: %s",
           e.name, why);
    return 0;
  }
  t.payload = t.buf.out;
  t.length = uint32_t(got);
  t.type = tiled ? uint8_t(kTypeTiled) : uint8_t(decompress_type(e.type));
  return 0;
}

int write_entry_block(const void *, Job &job, EntryTask &t, OutputWriter &writer) {
  say(now(job), "%s %d -> %d (%d%%)\r\n", t.entry.name, int32_t(t.read), int32_t(t.length),
      ratio(t.length, t.read));
  write_entry(t.record, writer.position, t.length + 4, t.type);
  return output_block(writer, t.size_record, t.payload, t.length);
}

}  // namespace

void decompress_pack(Job &job, const char *in_path, const char *out_path) {
  if (job_begin(job, "decompress", in_path, out_path, false)) {
    PackContext &pack = job.pack;
    const PackHeader header = read_header(pack.header);
    OutputWriter writer{&job, out_path, 0, false};
    const DecompressJob settings{header.tiled != 0};
    // Decoding runs at gigabytes a second: an entry handed to a worker and
    // back costs about what decoding it does, so entries are decoded on the
    // job thread and the workers take the bands of large tiled pictures.
    const EntryStages stages{&settings,         read_entry_bytes, convert_entry,
                             write_entry_block, 2 * 1024 * 1024,  true};
    int rc = output_write(writer, pack.header, kHeaderSize);
    if (!rc) rc = output_write(writer, pack.entries, size_t(header.count) * kEntrySize);
    if (!rc) rc = run_entries(job, stages, writer);
    pack.out_size = int32_t(writer.position);
    if (!rc) {
      say(now(job), "decompress: %d -> %d (%d%%)\r\n", pack.in_size, pack.out_size,
          ratio(uint32_t(pack.out_size), uint32_t(pack.in_size)));
      output_table(writer);
    }
  }
  job_end(job);
}

}  // namespace pakmora
