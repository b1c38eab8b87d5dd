// SPDX-License-Identifier: MIT
// Pack compression: every picture becomes one LZ4-HC block, or, in a tiled
// pack, a tiled picture; JPEG blocks pass through unchanged.  The output (a
// pack, or the padded payloads alone) is laid out in docs/format.md.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "codec/lz4hc_block.h"
#include "codec/tile_encoder.h"
#include "format/tiled_format.h"
#include "ops/operations.h"
#include "ops/tile_fit.h"
#include "pakmora.h"
#include "runtime/entry_pipeline.h"
#include "runtime/job_io.h"
#include "runtime/pack_open.h"

namespace pakmora {

namespace {

struct CompressJob {
  uint8_t tiled;
  uint8_t tile_method;
  bool write_pack;
  bool auto_tiles;   // each picture by the method that stores it smallest
  uint32_t *chosen;  // auto_tiles: pictures per method 1..3 (index 0 unused), by the writer
};

// Read: a JPEG block's bytes, or a picture's pixels.  In a tiled pack the
// entry's eight size bytes (its sides, then the requested tile sides) are
// read first, into head.
int read_entry_bytes(const void *job_settings, Report to, EntryTask &t) {
  const CompressJob &job = *static_cast<const CompressJob *>(job_settings);
  const PackEntry &e = t.entry;
  if (e.type == kTypeJpeg) {
    if (e.length < 4)
      return fail(to, PAKMORA_ERR_NOT_PACK, "entry %s: stored length %u is below 4", e.name,
                  e.length);
    t.read = e.length - 4;
    return read_payload(to, e, e.offset + 4, t.buf.in, t.read);
  }
  t.read = e.length - 4;  // recomputed: width * height * bytes per pixel
  if (!job.tiled) {
    if (t.read == 0) return 0;  // nothing to compress: stored empty
    return read_payload(to, e, e.offset + 4, t.buf.in, t.read);
  }
  if (int rc = read_input(to, e, e.offset, t.head, 8)) return rc;
  return read_payload(to, e, e.offset + 8, t.buf.in, t.read);
}

// Tiled pack, picture entry, each picture by its smallest method: run-length
// and LZ4 tiles are both made (in out and a second buffer), and the smaller
// kept; raw rows (the whole-picture layout, 16 + p bytes) win when neither is
// smaller.  Ties go to the method that decodes fastest: raw, run-length, LZ4.
// A method whose tiles fail just drops out; raw rows always remain.
int smallest_tiled_picture(Report to, EntryTask &t, const ConvertSpace &space, uint32_t w,
                           uint32_t h, TileSize tile, uint8_t format, uint64_t capacity) {
  const PackEntry &e = t.entry;
  const uint8_t *pixels = t.buf.in;
  uint8_t *lz4 = nullptr;
  if (int rc = entry_alloc(to, e, t.buf.out, capacity)) return rc;
  if (int rc = entry_alloc(to, e, lz4, capacity)) return rc;
  TileEncoder encoder{space.codec, space.runner, false};
  const int32_t rle_size =
      encode_tiled_picture(encoder, pixels, t.buf.out, w, h, tile.width, tile.height,
                           int32_t(capacity), format, kTileMethodRle);
  const int32_t lz4_size = encode_tiled_picture(encoder, pixels, lz4, w, h, tile.width, tile.height,
                                                int32_t(capacity), format, kTileMethodLz4);
  const int64_t raw_size = int64_t(kTiledHeaderSize) + t.read;
  int64_t best = raw_size;
  uint8_t method = kTileMethodRaw;
  if (rle_size >= 0 && rle_size < best) best = rle_size, method = kTileMethodRle;
  if (lz4_size >= 0 && lz4_size < best) best = lz4_size, method = kTileMethodLz4;
  if (method == kTileMethodLz4) std::swap(t.buf.out, lz4);
  std::free(lz4);
  if (method == kTileMethodRaw)
    best =
        write_whole_picture(pixels, t.buf.out, w, h, format, uint8_t(type_bytes_per_pixel(e.type)));
  t.payload = t.buf.out;
  t.length = uint32_t(best);
  t.type = kTypeTiled;
  return 0;
}

// Tiled pack, picture entry: the pixels go through the tile encoder, or, when
// it fails, are kept raw in the whole-picture layout every reader takes.
int tiled_picture(const CompressJob &job, Report to, EntryTask &t, const ConvertSpace &space) {
  const PackEntry &e = t.entry;
  const uint32_t p = t.read;
  const uint8_t *sizes = t.head;
  const uint8_t *pixels = t.buf.in;
  // The size record, then the tile-size fields in the same layout.
  const EntrySize picture = read_size(sizes), asked = read_size(sizes + kSizeRecord);
  const uint32_t w = picture.width, h = picture.height;
  const TileSize tile = fit_tile_size(w, h, asked.width, asked.height);
  const uint8_t format = uint8_t(pakmora_type_pixel_format(e.type));

  // Room for the header, every tile record and twice the pixels, so small
  // pictures and fine grids fit as well as large ones.
  TileGrid grid{};
  const bool has_grid = make_tile_grid(w, h, tile.width, tile.height, &grid);
  const uint64_t capacity = 2 * uint64_t(p) + tiled_table_end(grid);
  if (job.auto_tiles && has_grid && capacity <= 0x7FFFFFFF)
    return smallest_tiled_picture(to, t, space, w, h, tile, format, capacity);
  int32_t r = -1;
  if (has_grid && capacity <= 0x7FFFFFFF) {
    if (int rc = entry_alloc(to, e, t.buf.out, capacity)) return rc;
    TileEncoder encoder{space.codec, space.runner, false};
    r = encode_tiled_picture(encoder, pixels, t.buf.out, w, h, tile.width, tile.height,
                             int32_t(capacity), format, job.tile_method);
    if (encoder.failed_tile) say_console(to, "Failed to compress the data\n");
  }
  if (r < 0) {
    std::free(t.buf.out);
    t.buf.out = nullptr;
    if (int rc = entry_alloc(to, e, t.buf.out, uint64_t(kTiledHeaderSize) + p)) return rc;
    r = write_whole_picture(pixels, t.buf.out, w, h, format, uint8_t(type_bytes_per_pixel(e.type)));
    say(to, "entry %s: tile encoder failed, stored uncompressed\r\n", e.name);
  }
  t.payload = t.buf.out;
  t.length = uint32_t(r);
  t.type = kTypeTiled;
  return 0;
}

// Untiled pack, picture entry: one LZ4-HC block at the highest level.
int whole_picture(Report to, EntryTask &t, const ConvertSpace &space) {
  const PackEntry &e = t.entry;
  const uint32_t p = t.read;
  t.type = uint8_t(compress_type(e.type));
  if (p == 0) return 0;  // stored empty
  // Twice the pixels is above LZ4's bound, so the block always fits.
  if (int rc = entry_alloc(to, e, t.buf.out, 2 * uint64_t(p))) return rc;
  const int r = lz4hc_compress_block(*space.codec.lz4, t.buf.in, int(p), t.buf.out, int(2 * p));
  if (r <= 0)
    return fail(to, PAKMORA_ERR_COMPRESS, "entry %s: LZ4 compression of %u bytes failed", e.name,
                p);
  t.payload = t.buf.out;
  t.length = uint32_t(r);
  return 0;
}

int convert_entry(const void *job_settings, Report to, EntryTask &t, const ConvertSpace &space) {
  const CompressJob &job = *static_cast<const CompressJob *>(job_settings);
  const PackEntry &e = t.entry;
  if (e.type == kTypeJpeg) {
    // Copied as it stands.  Only an untiled pack reports its size.
    pakmora_size_record tag;
    if (!job.tiled && t.read >= PAKMORA_JPEG_TAG_SIZE && pakmora_read_jpeg_tag(t.buf.in, &tag))
      say(to, "entry->name %s len %x  w %d h %d \r\n", e.name, t.read, int(tag.width),
          int(tag.height));
    t.payload = t.buf.in;
    t.length = t.read;
    t.type = uint8_t(kTypeJpeg);
    return 0;
  }
  return job.tiled ? tiled_picture(job, to, t, space) : whole_picture(to, t, space);
}

int write_entry_block(const void *job_settings, Job &j, EntryTask &t, OutputWriter &writer) {
  const CompressJob &job = *static_cast<const CompressJob *>(job_settings);
  const PackEntry &e = t.entry;
  say(now(j), "%s %d -> %d (%d%%)\r\n", e.name, int32_t(t.read), int32_t(t.length),
      ratio(t.length, t.read));
  if (writer.position % 4 != 0) say(now(j), "entry->offset %d\r\n", int32_t(writer.position));
  if (uint64_t(t.length) + 4 > kMaxEntryLength)
    return fail(now(j), PAKMORA_ERR_TOO_LONG, "entry %s: new length %llu does not fit in 24 bits",
                e.name, static_cast<unsigned long long>(t.length) + 4);
  write_entry(t.record, writer.position, t.length + 4, t.type);
  if (job.auto_tiles && t.type == kTypeTiled && t.length >= 4) {
    const uint32_t magic = get_u32(t.payload);
    ++job.chosen[magic == kMagicRle   ? kTileMethodRle
                 : magic == kMagicLz4 ? kTileMethodLz4
                                      : kTileMethodRaw];
  }
  return output_block(writer, job.write_pack ? t.size_record : nullptr, t.payload, t.length);
}

// The method most pictures took (ties: raw, run-length, LZ4, as per picture),
// or `keep` when no picture was tiled.
uint8_t most_used_method(const uint32_t chosen[4], uint8_t keep) {
  uint8_t best = 0;
  for (uint8_t m : {kTileMethodRaw, kTileMethodRle, kTileMethodLz4})
    if (chosen[m] > 0 && (best == 0 || chosen[m] > chosen[best])) best = m;
  return best ? best : keep;
}

// Header byte 14 of the output, once the pictures are written.
int write_tile_method(OutputWriter &out, uint8_t method) {
  if (out.failed) return PAKMORA_ERR_WRITE;
  std::FILE *f = out.job->pack.out_file;
  errno = 0;
  if (std::fseek(f, 14, SEEK_SET) != 0 || std::fwrite(&method, 1, 1, f) != 1) {
    out.failed = true;
    return fail(now(*out.job), PAKMORA_ERR_WRITE, "write failed: %s%s", out.path,
                system_reason(*out.job, errno).c_str());
  }
  return 0;
}

}  // namespace

int compress_one_entry(uint8_t tiled, uint8_t tile_method, bool auto_tiles, Report to, EntryTask &t,
                       const ConvertSpace &space) {
  const CompressJob job{tiled, tile_method, true, auto_tiles && tiled != 0, nullptr};
  return convert_entry(&job, to, t, space);
}

void compress_pack(Job &job, const char *in_path, const char *out_path, bool write_pack,
                   bool auto_tiles) {
  if (job_begin(job, "compress", in_path, out_path, true)) {
    PackContext &pack = job.pack;
    const PackHeader header = read_header(pack.header);
    uint32_t chosen[4] = {0, 0, 0, 0};
    const CompressJob settings{header.tiled, header.tile_method, write_pack,
                               auto_tiles && header.tiled != 0, chosen};
    // LZ4-HC at level 12 takes some milliseconds for 64 KiB.
    const EntryStages stages{&settings,         read_entry_bytes, convert_entry,
                             write_entry_block, 64 * 1024,        false};
    OutputWriter writer{&job, out_path, 0, false};
    int rc = 0;
    if (write_pack) {
      rc = output_write(writer, pack.header, kHeaderSize);
      if (!rc) rc = output_write(writer, pack.entries, size_t(header.count) * kEntrySize);
    }
    if (!rc) rc = run_entries(job, stages, writer);
    pack.out_size = int32_t(writer.position);
    if (!rc) {
      say(now(job), "compress: %d -> %d (%d%%)\r\n", pack.in_size, pack.out_size,
          ratio(uint32_t(pack.out_size), uint32_t(pack.in_size)));
      if (write_pack) {
        if (!settings.auto_tiles ||
            !write_tile_method(writer, most_used_method(chosen, header.tile_method)))
          output_table(writer);
      } else if ((errno = 0, std::fflush(pack.out_file) != 0))
        fail(now(job), PAKMORA_ERR_WRITE, "write failed: %s%s", out_path,
             system_reason(job, errno).c_str());
    }
  }
  job_end(job);
}

}  // namespace pakmora
