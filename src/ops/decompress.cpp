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
#include "ops/job.h"
#include "ops/operations.h"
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
                     const char **why) {
  if (p >= kTiledHeaderSize) {
    const TiledHeader th = read_tiled_header(in);
    if (th.width < s.width || th.height < s.height) {
      *why = "tiled picture is smaller than the entry's size record";
      return PAKMORA_ERR_MALFORMED;
    }
  }
  const int32_t r =
      decode_tiled_region(TiledSource{in, p, tile_cache_new_owner()}, out, k, s.width, s.height);
  if (r == PAKMORA_ERR_MAGIC)
    *why = "tiled picture has an unknown magic";
  else if (r < 0)
    *why = "tiled picture is malformed";
  return r;
}

bool decompress_entry(uint8_t *record, const uint8_t *size_record, bool tiled,
                      OutputWriter &writer) {
  const PackEntry e = read_entry(record);
  const EntrySize s = read_size(size_record);
  EntryBuffers buf;
  if (e.offset % 4 != 0) log_debug("entry->offset %d\r\n", int32_t(e.offset));
  if (e.length < 4) {
    job_stop(PAKMORA_ERR_NOT_PACK, "entry %s: stored length %u is below 4", e.name, e.length);
    return false;
  }
  const uint32_t p = e.length - 4;
  if (!entry_alloc(e, buf.in, p) || !read_input(e, e.offset + 4, buf.in, p)) return false;

  const uint8_t *payload = buf.in;
  uint32_t r = p;
  uint8_t type = e.type;
  if (e.type == kTypeJpeg) {
    if (p >= 8) log_debug("jpeg_head: %x \n", get_u32(buf.in + 4));
  } else if (p == 0) {
    r = 0;  // an empty picture: nothing to decode
    type = tiled ? uint8_t(kTypeTiled) : uint8_t(decompress_type(e.type));
  } else {
    // The raw size at 4 bytes per pixel, capped at what an entry can hold.
    const uint32_t k = uint32_t(std::min<uint64_t>(uint64_t(s.width) * s.height * 4, kMaxPayload));
    if (!entry_alloc(e, buf.out, k)) return false;
    const char *why = "LZ4 block is malformed or larger than the picture";
    const int32_t got =
        tiled ? decode_tiled(buf.in, p, s, buf.out, k, &why)
              : LZ4_decompress_safe(reinterpret_cast<const char *>(buf.in),
                                    reinterpret_cast<char *>(buf.out), int(p), int(k));
    if (got < 0) {
      // Nothing is lost: the entry is kept as it was read.
      log_debug("entry %s: %s; kept as stored\r\n", e.name, why);
      outcome_fail(got == PAKMORA_ERR_MAGIC ? PAKMORA_ERR_MAGIC : PAKMORA_ERR_MALFORMED,
                   "entry %s: %s", e.name, why);
    } else {
      payload = buf.out;
      r = uint32_t(got);
      type = tiled ? uint8_t(kTypeTiled) : uint8_t(decompress_type(e.type));
    }
  }
  log_debug("%s %d -> %d (%d%%)\r\n", e.name, int32_t(p), int32_t(r), ratio(r, p));
  write_entry(record, writer.position, r + 4, type);
  return output_block(writer, size_record, payload, r);
}

}  // namespace

void res_pic_decompress(const char *in_path, const char *out_path) {
  if (job_begin("decompress", in_path, out_path, false)) {
    const PackHeader header = read_header(g_pack.header);
    OutputWriter writer{out_path, 0, false};
    bool ok = output_write(writer, g_pack.header, kHeaderSize) &&
              output_write(writer, g_pack.entries, size_t(header.count) * kEntrySize);
    for (uint32_t i = 0; ok && i < header.count; i++)
      ok = decompress_entry(g_pack.entries + size_t(i) * kEntrySize,
                            g_pack.sizes + size_t(i) * kSizeRecord, header.tiled != 0, writer);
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
