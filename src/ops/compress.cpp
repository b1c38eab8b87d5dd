// Pack compression: every picture becomes one LZ4-HC block, or, in a tiled
// pack, a tiled picture; JPEG blocks pass through unchanged.
//
// Output with write_pack, front to back:
//   header (as read) | entry table (placeholder) | blocks, each
//   EntrySize | new payload | 0..3 zero bytes
// then the final table is written again at offset 16.  Without write_pack
// the output is the padded payloads alone.
#include <lz4hc.h>

#include <cstdlib>
#include <cstring>

#include "codec/tile_encoder.h"
#include "codec/tiled_format.h"
#include "ops/job.h"
#include "ops/operations.h"
#include "ops/tile_fit.h"
#include "pack/context.h"
#include "pack/messages.h"
#include "pakmora.h"

namespace pakmora {

namespace {

// The new payload of one entry: where it is and how long.
struct Payload {
  const uint8_t *bytes;
  uint32_t length;
  uint8_t type;
};

// Tiled pack, picture entry: the requested tile size stands in front of the
// pixels, and the pixels go through the tile encoder.
bool tiled_picture(const PackEntry &e, uint32_t p, EntryBuffers &buf, uint8_t tile_method,
                   Payload &out) {
  uint8_t sizes[8];
  if (!read_input(e, e.offset, sizes, 8)) return false;
  const uint32_t w = get_u16(sizes), h = get_u16(sizes + 2);
  const TileSize tile = fit_tile_size(w, h, get_u16(sizes + 4), get_u16(sizes + 6));
  const uint8_t format = tile_pixel_format(e.type);
  if (!entry_alloc(e, buf.in, p) || !read_input(e, e.offset + 8, buf.in, p)) return false;

  // Room for the header, every tile record and twice the pixels, so small
  // pictures and fine grids fit as well as large ones.
  TileGrid grid{};
  const bool has_grid = make_tile_grid(w, h, tile.width, tile.height, &grid);
  const uint64_t capacity = 2 * uint64_t(p) + tiled_table_end(grid);
  int32_t r = -1;
  if (has_grid && capacity <= 0x7FFFFFFF) {
    if (!entry_alloc(e, buf.out, capacity)) return false;
    r = encode_tiled_picture(buf.in, buf.out, w, h, tile.width, tile.height, int32_t(capacity),
                             format, tile_method);
  }
  if (r < 0) {
    // Keep the picture, raw: the whole-picture layout every reader takes.
    std::free(buf.out);
    buf.out = nullptr;
    if (!entry_alloc(e, buf.out, uint64_t(kTiledHeaderSize) + p)) return false;
    r = write_whole_picture(buf.in, buf.out, w, h, format, uint8_t(type_bytes_per_pixel(e.type)));
    log_debug("entry %s: tile encoder failed, stored uncompressed\r\n", e.name);
  }
  out = Payload{buf.out, uint32_t(r), kTypeTiled};
  return true;
}

// Untiled pack, picture entry: one LZ4-HC block at the highest level.
bool whole_picture(const PackEntry &e, uint32_t p, EntryBuffers &buf, Payload &out) {
  out = Payload{nullptr, 0, uint8_t(compress_type(e.type))};
  if (p == 0) return true;  // nothing to compress: stored empty
  if (!entry_alloc(e, buf.in, p) || !read_input(e, e.offset + 4, buf.in, p)) return false;
  if (!entry_alloc(e, buf.out, 2 * uint64_t(p))) return false;
  const int r = LZ4_compress_HC(reinterpret_cast<const char *>(buf.in),
                                reinterpret_cast<char *>(buf.out), int(p), int(2 * p), 12);
  if (r <= 0) {
    job_stop(PAKMORA_ERR_COMPRESS, "entry %s: LZ4 compression of %u bytes failed", e.name, p);
    return false;
  }
  out.bytes = buf.out;
  out.length = uint32_t(r);
  return true;
}

// JPEG block: copied as it stands.  Only an untiled pack reports its size.
bool jpeg_block(const PackEntry &e, bool tiled, EntryBuffers &buf, Payload &out) {
  if (e.length < 4) {
    job_stop(PAKMORA_ERR_NOT_PACK, "entry %s: stored length %u is below 4", e.name, e.length);
    return false;
  }
  const uint32_t p = e.length - 4;
  if (!entry_alloc(e, buf.in, p) || !read_input(e, e.offset + 4, buf.in, p)) return false;
  if (!tiled && p >= 8 && get_u32(buf.in) == kJpegTag)
    log_debug("entry->name %s len %x  w %d h %d \r\n", e.name, p, get_u16(buf.in + 4),
              get_u16(buf.in + 6));
  out = Payload{buf.in, p, uint8_t(kTypeJpeg)};
  return true;
}

bool compress_entry(uint8_t *record, const uint8_t *size_record, uint8_t tiled, uint8_t tile_method,
                    bool write_pack, OutputWriter &writer) {
  const PackEntry e = read_entry(record);
  EntryBuffers buf;
  Payload out{};
  const uint32_t p = e.length - 4;  // recomputed: width * height * bytes per pixel
  bool ok = e.type == kTypeJpeg ? jpeg_block(e, tiled != 0, buf, out)
            : tiled             ? tiled_picture(e, p, buf, tile_method, out)
                                : whole_picture(e, p, buf, out);
  if (!ok) return false;
  const uint32_t read = e.type == kTypeJpeg ? e.length - 4 : p;
  log_debug("%s %d -> %d (%d%%)\r\n", e.name, int32_t(read), int32_t(out.length),
            ratio(out.length, read));
  if (writer.position % 4 != 0) log_debug("entry->offset %d\r\n", int32_t(writer.position));
  if (uint64_t(out.length) + 4 > kMaxEntryLength) {
    job_stop(PAKMORA_ERR_TOO_LONG, "entry %s: new length %llu does not fit in 24 bits", e.name,
             static_cast<unsigned long long>(out.length) + 4);
    return false;
  }
  write_entry(record, writer.position, out.length + 4, out.type);
  return output_block(writer, write_pack ? size_record : nullptr, out.bytes, out.length);
}

}  // namespace

void res_pic_compress(const char *in_path, const char *out_path, bool write_pack) {
  if (job_begin("compress", in_path, out_path, true)) {
    const PackHeader header = read_header(g_pack.header);
    OutputWriter writer{out_path, 0, false};
    bool ok =
        !write_pack || (output_write(writer, g_pack.header, kHeaderSize) &&
                        output_write(writer, g_pack.entries, size_t(header.count) * kEntrySize));
    for (uint32_t i = 0; ok && i < header.count; i++)
      ok = compress_entry(g_pack.entries + size_t(i) * kEntrySize,
                          g_pack.sizes + size_t(i) * kSizeRecord, header.tiled, header.tile_method,
                          write_pack, writer);
    g_pack.out_size = int32_t(writer.position);
    if (ok) {
      log_debug("compress: %d -> %d (%d%%)\r\n", g_pack.in_size, g_pack.out_size,
                ratio(uint32_t(g_pack.out_size), uint32_t(g_pack.in_size)));
      if (write_pack) {
        output_table(writer);
      } else if (std::fflush(g_pack.out_file) != 0) {
        job_stop(PAKMORA_ERR_WRITE, "write failed: %s", out_path);
      }
    }
  }
  job_end();
}

}  // namespace pakmora
