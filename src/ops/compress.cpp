// Pack compression: every picture becomes one LZ4-HC block, or, in a tiled
// pack, a tiled picture; JPEG blocks pass through unchanged.
//
// Output with write_pack, front to back:
//   header (as read) | entry table (placeholder) | blocks, each
//   EntrySize | new payload | 0..3 zero bytes
// then the final table is written again at offset 16.  Without write_pack
// the output is the padded payloads alone.
#include <cstdlib>
#include <cstring>

#include "codec/lz4hc_block.h"
#include "codec/tile_encoder.h"
#include "codec/tiled_format.h"
#include "ops/entry_pipeline.h"
#include "ops/job.h"
#include "ops/operations.h"
#include "ops/parallel_tiles.h"
#include "ops/tile_fit.h"
#include "pack/context.h"
#include "pack/messages.h"
#include "pakmora.h"

namespace pakmora {

namespace {

struct CompressJob {
  uint8_t tiled;
  uint8_t tile_method;
  bool write_pack;
};

// Read: a JPEG block's bytes, or a picture's pixels.  In a tiled pack the
// entry's eight size bytes (its sides, then the requested tile sides) are
// read first, into head.
bool read_entry_bytes(const void *job_settings, EntryTask &t) {
  const CompressJob &job = *static_cast<const CompressJob *>(job_settings);
  const PackEntry &e = t.entry;
  if (e.type == kTypeJpeg) {
    if (e.length < 4) {
      job_stop(PAKMORA_ERR_NOT_PACK, "entry %s: stored length %u is below 4", e.name, e.length);
      return false;
    }
    t.read = e.length - 4;
    return read_payload(e, e.offset + 4, t.buf.in, t.read);
  }
  t.read = e.length - 4;  // recomputed: width * height * bytes per pixel
  if (!job.tiled) {
    if (t.read == 0) return true;  // nothing to compress: stored empty
    return read_payload(e, e.offset + 4, t.buf.in, t.read);
  }
  return read_input(e, e.offset, t.head, 8) && read_payload(e, e.offset + 8, t.buf.in, t.read);
}

// Tiled pack, picture entry: the pixels go through the tile encoder, or, when
// it fails, are kept raw in the whole-picture layout every reader takes.
void tiled_picture(const CompressJob &job, EntryTask &t, const ConvertSpace &space) {
  const PackEntry &e = t.entry;
  const uint32_t p = t.read;
  const uint8_t *sizes = t.head;
  const uint8_t *pixels = t.buf.in;
  const uint32_t w = get_u16(sizes), h = get_u16(sizes + 2);
  const TileSize tile = fit_tile_size(w, h, get_u16(sizes + 4), get_u16(sizes + 6));
  const uint8_t format = tile_pixel_format(e.type);

  // Room for the header, every tile record and twice the pixels, so small
  // pictures and fine grids fit as well as large ones.
  TileGrid grid{};
  const bool has_grid = make_tile_grid(w, h, tile.width, tile.height, &grid);
  const uint64_t capacity = 2 * uint64_t(p) + tiled_table_end(grid);
  int32_t r = -1;
  if (has_grid && capacity <= 0x7FFFFFFF) {
    if (!entry_alloc(e, t.buf.out, capacity)) {
      t.ok = false;
      return;
    }
    r = space.pool
            ? encode_tiled_on_pool(*space.pool, space.encode, pixels, t.buf.out, w, h, tile.width,
                                   tile.height, int32_t(capacity), format, job.tile_method)
            : encode_tiled_picture_in(space.encode, pixels, t.buf.out, w, h, tile.width,
                                      tile.height, int32_t(capacity), format, job.tile_method);
  }
  if (r < 0) {
    std::free(t.buf.out);
    t.buf.out = nullptr;
    if (!entry_alloc(e, t.buf.out, uint64_t(kTiledHeaderSize) + p)) {
      t.ok = false;
      return;
    }
    r = write_whole_picture(pixels, t.buf.out, w, h, format, uint8_t(type_bytes_per_pixel(e.type)));
    log_debug("entry %s: tile encoder failed, stored uncompressed\r\n", e.name);
  }
  t.payload = t.buf.out;
  t.length = uint32_t(r);
  t.type = kTypeTiled;
}

// Untiled pack, picture entry: one LZ4-HC block at the highest level.
void whole_picture(EntryTask &t, const ConvertSpace &space) {
  const PackEntry &e = t.entry;
  const uint32_t p = t.read;
  t.type = uint8_t(compress_type(e.type));
  if (p == 0) return;  // stored empty
  // Twice the pixels is above LZ4's bound, so the block always fits.
  if (!entry_alloc(e, t.buf.out, 2 * uint64_t(p))) {
    t.ok = false;
    return;
  }
  const int r = lz4hc_compress_block(*space.encode.lz4, t.buf.in, int(p), t.buf.out, int(2 * p));
  if (r <= 0) {
    job_stop(PAKMORA_ERR_COMPRESS, "entry %s: LZ4 compression of %u bytes failed", e.name, p);
    t.ok = false;
    return;
  }
  t.payload = t.buf.out;
  t.length = uint32_t(r);
}

void convert_entry(const void *job_settings, EntryTask &t, const ConvertSpace &space) {
  const CompressJob &job = *static_cast<const CompressJob *>(job_settings);
  const PackEntry &e = t.entry;
  if (e.type == kTypeJpeg) {
    // Copied as it stands.  Only an untiled pack reports its size.
    if (!job.tiled && t.read >= 8 && get_u32(t.buf.in) == kJpegTag)
      log_debug("entry->name %s len %x  w %d h %d \r\n", e.name, t.read, get_u16(t.buf.in + 4),
                get_u16(t.buf.in + 6));
    t.payload = t.buf.in;
    t.length = t.read;
    t.type = uint8_t(kTypeJpeg);
  } else if (job.tiled) {
    tiled_picture(job, t, space);
  } else {
    whole_picture(t, space);
  }
}

bool write_entry_block(const void *job_settings, EntryTask &t, OutputWriter &writer) {
  const CompressJob &job = *static_cast<const CompressJob *>(job_settings);
  const PackEntry &e = t.entry;
  log_debug("%s %d -> %d (%d%%)\r\n", e.name, int32_t(t.read), int32_t(t.length),
            ratio(t.length, t.read));
  if (writer.position % 4 != 0) log_debug("entry->offset %d\r\n", int32_t(writer.position));
  if (uint64_t(t.length) + 4 > kMaxEntryLength) {
    job_stop(PAKMORA_ERR_TOO_LONG, "entry %s: new length %llu does not fit in 24 bits", e.name,
             static_cast<unsigned long long>(t.length) + 4);
    return false;
  }
  write_entry(t.record, writer.position, t.length + 4, t.type);
  return output_block(writer, job.write_pack ? t.size_record : nullptr, t.payload, t.length);
}

}  // namespace

void res_pic_compress(const char *in_path, const char *out_path, bool write_pack) {
  if (job_begin("compress", in_path, out_path, true)) {
    const PackHeader header = read_header(g_pack.header);
    const CompressJob job{header.tiled, header.tile_method, write_pack};
    const EntryStages stages{&job, read_entry_bytes, convert_entry, write_entry_block, 0};
    OutputWriter writer{out_path, 0, false};
    bool ok =
        !write_pack || (output_write(writer, g_pack.header, kHeaderSize) &&
                        output_write(writer, g_pack.entries, size_t(header.count) * kEntrySize));
    ok = ok && run_entries(stages, writer);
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
