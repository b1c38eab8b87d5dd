// SPDX-License-Identifier: MIT
#include "codec/tile_encoder.h"

#include <lz4hc.h>

#include <cstdlib>
#include <cstring>

#include "codec/lz4hc_block.h"
#include "codec/rle.h"
#include "format/le.h"
#include "format/tiled_format.h"

namespace pakmora {

namespace {

constexpr uint32_t kMaxSide = 0xFFFF;  // header fields are 16-bit

// What the steps of one picture share, once the call is checked.
struct TiledPlan {
  TileGrid grid;
  uint32_t table_end;  // 16 + 8 * tiles: where the first payload goes
  uint32_t capacity;
  uint32_t bpp;
  uint8_t tile_method;  // kTileMethodRle or kTileMethodLz4
};

}  // namespace

// The tile sides are the picture's, at least 1 as the grid divides by them.
int32_t write_whole_picture(const uint8_t *source, uint8_t *output, uint32_t width, uint32_t height,
                            uint8_t pixel_format, uint8_t bytes_per_pixel) {
  const uint64_t raw = uint64_t(width) * height * bytes_per_pixel;
  TiledHeader h;
  h.magic = kMagicRaw;
  h.width = uint16_t(width);
  h.height = uint16_t(height);
  h.tile_width = uint16_t(width ? width : 1);
  h.tile_height = uint16_t(height ? height : 1);
  h.pixel_format = pixel_format;
  h.bytes_per_pixel = bytes_per_pixel;
  h.tile_count = 1;
  write_tiled_header(output, h);
  if (raw) std::memcpy(output + kTiledHeaderSize, source, size_t(raw));
  return int32_t(kTiledHeaderSize + raw);
}

int32_t finish_tiled_picture(const uint8_t *source, uint8_t *output, uint64_t tile_total,
                             uint64_t payload_sum) {
  TiledHeader h = read_tiled_header(output);
  h.tile_count = uint16_t(tile_total & 0xFFFF);  // the low 16 bits, as stored
  write_tiled_header(output, h);
  const uint64_t raw = uint64_t(h.width) * h.height * h.bytes_per_pixel;
  // The tiles are kept while they pay: their records and payloads together
  // no larger than the raw pixels (a tie keeps them); the header counts on
  // neither side.  (There is room for the fallback: what was written is
  // already larger than the raw pixels.)
  if (uint64_t(kTileRecordSize) * tile_total + payload_sum <= raw)
    return int32_t(kTiledHeaderSize + uint64_t(kTileRecordSize) * tile_total + payload_sum);
  return write_whole_picture(source, output, h.width, h.height, h.pixel_format, h.bytes_per_pixel);
}

namespace {

// Checks the call and, when tiles are to be stored, writes the header
// (tile_count 0), fills *plan and returns 0.  Otherwise returns the final
// result: -1 for a refusal (*failed_tile for an unknown method), or method
// 3's whole picture.
int32_t begin_tiled_picture(const uint8_t *source, uint8_t *output, uint32_t width, uint32_t height,
                            uint32_t tile_width, uint32_t tile_height, int32_t capacity,
                            uint8_t pixel_format, uint8_t tile_method, TiledPlan *plan,
                            bool *failed_tile) {
  const int bpp = pixel_format_bytes(pixel_format);
  if (bpp == 0) return -1;
  if (capacity < 0) return -1;
  if (width > kMaxSide || height > kMaxSide) return -1;
  const uint64_t raw = uint64_t(width) * height * uint32_t(bpp);

  if (tile_method == kTileMethodRaw) {
    // Raw tiles add up to exactly the raw size, so the whole-picture layout
    // is never larger and is the one every reader reads.
    if (kTiledHeaderSize + raw > uint64_t(capacity)) return -1;
    return write_whole_picture(source, output, width, height, pixel_format, uint8_t(bpp));
  }

  TileGrid grid;
  if (!make_tile_grid(width, height, tile_width, tile_height, &grid)) return -1;
  if (tile_width > kMaxSide || tile_height > kMaxSide) return -1;
  if (largest_tile_pixels(grid) * uint32_t(bpp) > kScratchSize) return -1;
  const uint64_t table_end = tiled_table_end(grid);
  if (table_end > uint64_t(capacity)) return -1;

  uint32_t magic = 0;
  if (tile_method == kTileMethodRle) magic = kMagicRle;
  if (tile_method == kTileMethodLz4) magic = kMagicLz4;
  if (magic == 0) {
    *failed_tile = true;
    return -1;
  }

  TiledHeader h;
  h.magic = magic;
  h.width = uint16_t(width);
  h.height = uint16_t(height);
  h.tile_width = uint16_t(tile_width);
  h.tile_height = uint16_t(tile_height);
  h.pixel_format = pixel_format;
  h.bytes_per_pixel = uint8_t(bpp);
  h.tile_count = 0;  // set once every tile is stored
  write_tiled_header(output, h);
  *plan = TiledPlan{grid, uint32_t(table_end), uint32_t(capacity), uint32_t(bpp), tile_method};
  return 0;
}

// Room enough for tile `index` in any case.
uint32_t tile_bound(const TiledPlan &plan, uint64_t index) {
  const TileRect t =
      tile_rect(plan.grid, uint32_t(index / plan.grid.across), uint32_t(index % plan.grid.across));
  const uint32_t bytes = t.width * t.height * plan.bpp;  // <= scratch size
  if (plan.tile_method == kTileMethodLz4) return uint32_t(LZ4_compressBound(int(bytes)));
  return bytes + t.width * t.height;  // a one-byte header per pixel at worst
}

// Gathers tile `index` (row-major) into the scratch buffer and stores it at
// `to`, writing at most room bytes.  Returns its payload length, or 0 when it
// cannot be stored whole in room.  A tile's bytes do not depend on room as
// long as they fit, so a tile stored with tile_bound() bytes of room is the
// tile one thread writes wherever that many bytes are left.
uint32_t store_tile(const CodecSpace &ws, const uint8_t *source, const TiledPlan &plan,
                    uint64_t index, uint8_t *to, uint32_t room) {
  const TileRect tile =
      tile_rect(plan.grid, uint32_t(index / plan.grid.across), uint32_t(index % plan.grid.across));
  gather_tile(source, plan.grid, tile, plan.bpp, ws.scratch->bytes);
  const uint32_t pixels = tile.width * tile.height;
  if (plan.tile_method == kTileMethodLz4)
    return uint32_t(lz4hc_compress_block(*ws.lz4, ws.scratch->bytes, int(pixels * plan.bpp), to,
                                         int(room < 0x7FFFFFFF ? room : 0x7FFFFFFF)));
  uint32_t encoded = 0;
  const int32_t n = rle_encode(ws.scratch->bytes, to, pixels, room, int(plan.bpp), &encoded);
  return encoded == pixels ? uint32_t(n) : 0;  // a cut stream is never stored
}

int32_t store_tiles_in_place(const CodecSpace &ws, const uint8_t *source, uint8_t *output,
                             const TiledPlan &plan, bool *failed_tile) {
  // Every payload is written once, in place, at its final position; every
  // payload lies within capacity, so positions and sums stay below 2^31.
  uint32_t next = plan.table_end;
  uint64_t sum = 0;
  const uint64_t total = uint64_t(plan.grid.across) * plan.grid.down;
  for (uint64_t index = 0; index < total; ++index) {
    const uint32_t length =
        store_tile(ws, source, plan, index, output + next, plan.capacity - next);
    if (length == 0) {
      *failed_tile = true;
      return -1;
    }
    write_tile_record(output + kTiledHeaderSize + index * kTileRecordSize,
                      TileRecord{next, length});
    next += length;
    sum += length;
  }
  return finish_tiled_picture(source, output, total, sum);
}

// The parallel driver: the tiles are cut into parts stored on the runner's
// threads, each tile at a place of its own with room for its worst case
// (tile_bound()), then moved down into table order, as one thread would have
// stored them.  The places lie in the output past the tile table when the
// worst case fits there (as with room for twice the pixels), so the picture
// takes no buffer of its own and the workers write the output's pages; else
// in one buffer taken for the picture.

struct Spread {
  const TiledPlan *plan;
  const uint8_t *source;
  uint8_t *bytes;     // where the places are
  uint64_t *places;   // each tile's place in bytes, by tile index
  uint32_t *lengths;  // each tile's length (0: not stored), by tile index
  uint64_t total;     // tiles
  uint32_t parts;
};

void store_part(void *arg, uint32_t k, const CodecSpace &space) {
  const Spread &s = *static_cast<const Spread *>(arg);
  const uint64_t end = s.total * (k + 1) / s.parts;
  for (uint64_t i = s.total * k / s.parts; i < end; ++i)
    s.lengths[i] =
        store_tile(space, s.source, *s.plan, i, s.bytes + s.places[i], tile_bound(*s.plan, i));
}

// The tiles in table order, each moved from its place to where one thread
// would have written it: never above its place, as no tile is longer than
// its bound.
int32_t place_tiles(const Spread &s, uint8_t *output, bool *failed_tile) {
  const TiledPlan &plan = *s.plan;
  uint32_t next = plan.table_end;
  uint64_t sum = 0;
  for (uint64_t index = 0; index < s.total; ++index) {
    const uint32_t length = s.lengths[index];
    if (length == 0 || length > plan.capacity - next) {
      *failed_tile = true;
      return -1;
    }
    std::memmove(output + next, s.bytes + s.places[index], length);
    write_tile_record(output + kTiledHeaderSize + index * kTileRecordSize,
                      TileRecord{next, length});
    next += length;
    sum += length;
  }
  return finish_tiled_picture(s.source, output, s.total, sum);
}

int32_t store_tiles_on_runner(TileEncoder &e, const uint8_t *source, uint8_t *output,
                              const TiledPlan &plan) {
  const uint64_t total = uint64_t(plan.grid.across) * plan.grid.down;
  uint64_t parts = uint64_t(e.runner->threads()) * kPartsPerThread;
  if (parts > total) parts = total;
  if (parts < 2) return store_tiles_in_place(e.space, source, output, plan, &e.failed_tile);

  // The places and lengths in one block: (8 + 4) bytes a tile.
  void *table = total <= SIZE_MAX / 12 ? std::malloc(size_t(total) * 12) : nullptr;
  Spread s{&plan, source, output, static_cast<uint64_t *>(table), nullptr, total, uint32_t(parts)};
  uint8_t *own = nullptr;  // the places' buffer when the output has no room for them
  if (table) {
    s.lengths = reinterpret_cast<uint32_t *>(s.places + total);
    uint64_t bounds = 0;
    for (uint64_t i = 0; i < total; ++i) bounds += tile_bound(plan, i);
    uint64_t place = plan.table_end;
    if (plan.table_end + bounds > plan.capacity) {
      own = bounds <= SIZE_MAX ? static_cast<uint8_t *>(std::malloc(size_t(bounds))) : nullptr;
      s.bytes = own;
      place = 0;
    }
    for (uint64_t i = 0; i < total; ++i) {
      s.places[i] = place;
      place += tile_bound(plan, i);
    }
  }

  int32_t result;
  if (!s.bytes || !table) {
    // Short of memory: one thread, in place, needs nothing more.
    result = store_tiles_in_place(e.space, source, output, plan, &e.failed_tile);
  } else {
    e.runner->run_parts(s.parts, store_part, &s, e.space);
    result = place_tiles(s, output, &e.failed_tile);
  }
  std::free(own);
  std::free(table);
  return result;
}

}  // namespace

int32_t encode_tiled_picture(TileEncoder &e, const uint8_t *source, uint8_t *output, uint32_t width,
                             uint32_t height, uint32_t tile_width, uint32_t tile_height,
                             int32_t capacity, uint8_t pixel_format, uint8_t tile_method) {
  e.failed_tile = false;
  TiledPlan plan;
  const int32_t begun =
      begin_tiled_picture(source, output, width, height, tile_width, tile_height, capacity,
                          pixel_format, tile_method, &plan, &e.failed_tile);
  if (begun != 0) return begun;
  const uint64_t raw = uint64_t(width) * height * plan.bpp;
  if (e.runner && e.runner->threads() > 1 && raw >= kSplitBytes)
    return store_tiles_on_runner(e, source, output, plan);
  return store_tiles_in_place(e.space, source, output, plan, &e.failed_tile);
}

}  // namespace pakmora
