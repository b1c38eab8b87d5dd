// Pack decompression: LZ4 entries and tiled pictures back to raw pixels;
// JPEG blocks pass through unchanged.  The output is always a pack:
//   header (as read) | entry table (placeholder) | blocks, each
//   EntrySize | raw payload | 0..3 zero bytes
// and the final table is written again at offset 16.
#include <lz4.h>

#include <algorithm>

#include "codec/tile_cache.h"
#include "codec/tile_decoder.h"
#include "codec/tiled_format.h"
#include "ops/entry_pipeline.h"
#include "ops/job.h"
#include "ops/operations.h"
#include "ops/parallel_decode.h"
#include "pack/context.h"
#include "pack/messages.h"
#include "pack/outcome.h"
#include "pakmora.h"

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
  // One worker decodes through the module-wide slot; on a pool each worker
  // through its own, a large picture in bands of tile rows.
  const TiledSource picture{in, p, tile_cache_new_owner()};
  const int32_t r = space.pool ? decode_tiled_on_pool(*space.pool, picture, *space.cache, out, k,
                                                      s.width, s.height)
                               : decode_tiled_region(picture, out, k, s.width, s.height);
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

bool read_entry_bytes(const void *, EntryTask &t) {
  const PackEntry &e = t.entry;
  if (e.offset % 4 != 0) log_debug("entry->offset %d\r\n", int32_t(e.offset));
  if (e.length < 4) {
    job_stop(PAKMORA_ERR_NOT_PACK, "entry %s: stored length %u is below 4", e.name, e.length);
    return false;
  }
  t.read = e.length - 4;
  return read_payload(e, e.offset + 4, t.buf.in, t.read);
}

void convert_entry(const void *job_settings, EntryTask &t, const ConvertSpace &space) {
  const bool tiled = static_cast<const DecompressJob *>(job_settings)->tiled;
  const PackEntry &e = t.entry;
  const uint32_t p = t.read;
  t.payload = t.buf.in;
  t.length = p;
  t.type = e.type;
  if (e.type == kTypeJpeg) {
    if (p >= 8) log_debug("jpeg_head: %x \n", get_u32(t.buf.in + 4));
    return;
  }
  const EntrySize s = read_size(t.size_record);
  if (p == 0 && (s.width == 0 || s.height == 0)) {
    t.length = 0;  // an empty picture: nothing to decode
    t.type = tiled ? uint8_t(kTypeTiled) : uint8_t(decompress_type(e.type));
    return;
  }
  // (An empty payload of a picture with pixels holds none of them: the
  // decoders below refuse it, and it is kept as stored.)
  // The raw size at 4 bytes per pixel, capped at what an entry can hold and
  // at what p stored bytes can expand to (an LZ4 block grows at most
  // 255-fold), so that a size record cannot make a few bytes take megabytes.
  const uint64_t expands_to = tiled ? tiled_expands_to(t.buf.in, p, s) : uint64_t(p) * 255;
  const uint32_t k =
      uint32_t(std::min<uint64_t>({uint64_t(s.width) * s.height * 4, kMaxPayload, expands_to}));
  if (!entry_alloc(e, t.buf.out, k)) {
    t.ok = false;
    return;
  }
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
    log_debug("entry %s: %s; kept as stored\r\n", e.name, why);
    outcome_fail(got == PAKMORA_ERR_MAGIC ? PAKMORA_ERR_MAGIC : PAKMORA_ERR_MALFORMED,
                 "entry %s: %s", e.name, why);
    return;
  }
  t.payload = t.buf.out;
  t.length = uint32_t(got);
  t.type = tiled ? uint8_t(kTypeTiled) : uint8_t(decompress_type(e.type));
}

bool write_entry_block(const void *, EntryTask &t, OutputWriter &writer) {
  log_debug("%s %d -> %d (%d%%)\r\n", t.entry.name, int32_t(t.read), int32_t(t.length),
            ratio(t.length, t.read));
  write_entry(t.record, writer.position, t.length + 4, t.type);
  return output_block(writer, t.size_record, t.payload, t.length);
}

}  // namespace

void res_pic_decompress(const char *in_path, const char *out_path) {
  if (job_begin("decompress", in_path, out_path, false)) {
    const PackHeader header = read_header(g_pack.header);
    OutputWriter writer{out_path, 0, false};
    const DecompressJob job{header.tiled != 0};
    // An LZ4 block of 64 KiB decodes in some 20 us, about what the hand-off
    // to a worker and back costs.
    const EntryStages stages{&job, read_entry_bytes, convert_entry, write_entry_block, 64 * 1024};
    const bool ok = output_write(writer, g_pack.header, kHeaderSize) &&
                    output_write(writer, g_pack.entries, size_t(header.count) * kEntrySize) &&
                    run_entries(stages, writer);
    g_pack.out_size = int32_t(writer.position);
    if (ok) {
      log_debug("decompress: %d -> %d (%d%%)\r\n", g_pack.in_size, g_pack.out_size,
                ratio(uint32_t(g_pack.out_size), uint32_t(g_pack.in_size)));
      output_table(writer);
    }
  }
  job_end();
}

}  // namespace pakmora
