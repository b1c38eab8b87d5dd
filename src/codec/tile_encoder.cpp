#include "codec/tile_encoder.h"

#include <lz4hc.h>

#include <cstring>

#include "codec/lz4hc_block.h"
#include "codec/rle.h"
#include "codec/scratch_buffer.h"
#include "codec/tiled_format.h"
#include "pack/le.h"
#include "pack/messages.h"

namespace pakmora {

namespace {

constexpr uint32_t kMaxSide = 0xFFFF;  // header fields are 16-bit

}  // namespace

EncodeWorkspace module_workspace() { return EncodeWorkspace{&g_scratch_buffer, &g_lz4_state}; }

void report_failed_tile() { log_console("Failed to compress the data\n"); }

void gather_tile(const uint8_t *source, const TileGrid &grid, const TileRect &tile, uint32_t bpp,
                 uint8_t *to) {
  const size_t row_bytes = size_t(tile.width) * bpp;
  const size_t stride = size_t(grid.width) * bpp;
  const uint8_t *from = source + size_t(tile.y) * stride + size_t(tile.x) * bpp;
  for (uint32_t k = 0; k < tile.height; ++k) {
    std::memcpy(to, from, row_bytes);
    to += row_bytes;
    from += stride;
  }
}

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
  put_u16(output + 14, uint32_t(tile_total & 0xFFFF));
  const TiledHeader h = read_tiled_header(output);
  const uint64_t raw = uint64_t(h.width) * h.height * h.bytes_per_pixel;
  // Only the payloads weigh against the raw pixels; header and table count
  // on neither side, and a tie keeps the tiles.
  if (payload_sum <= raw)
    return int32_t(kTiledHeaderSize + uint64_t(kTileRecordSize) * tile_total + payload_sum);
  return write_whole_picture(source, output, h.width, h.height, h.pixel_format, h.bytes_per_pixel);
}

int32_t begin_tiled_picture(const uint8_t *source, uint8_t *output, uint32_t width, uint32_t height,
                            uint32_t tile_width, uint32_t tile_height, int32_t capacity,
                            uint8_t pixel_format, uint8_t tile_method, TiledPlan *plan) {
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
    report_failed_tile();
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

uint32_t tile_bound(const TiledPlan &plan, uint64_t index) {
  const TileRect t =
      tile_rect(plan.grid, uint32_t(index / plan.grid.across), uint32_t(index % plan.grid.across));
  const uint32_t bytes = t.width * t.height * plan.bpp;  // <= scratch size
  if (plan.tile_method == kTileMethodLz4) return uint32_t(LZ4_compressBound(int(bytes)));
  return bytes + t.width * t.height;  // a one-byte header per pixel at worst
}

uint32_t store_tile(const EncodeWorkspace &ws, const uint8_t *source, const TiledPlan &plan,
                    uint64_t index, uint8_t *to, uint32_t room) {
  const TileRect tile =
      tile_rect(plan.grid, uint32_t(index / plan.grid.across), uint32_t(index % plan.grid.across));
  gather_tile(source, plan.grid, tile, plan.bpp, ws.scratch->bytes);
  const uint32_t pixels = tile.width * tile.height;
  if (plan.tile_method == kTileMethodLz4)
    return uint32_t(lz4hc_compress_block(*ws.lz4, ws.scratch->bytes, int(pixels * plan.bpp), to,
                                         int(room < 0x7FFFFFFF ? room : 0x7FFFFFFF)));
  uint32_t encoded = 0;
  const int32_t n = rle_encode_from(ws.scratch->bytes, to, pixels, room, int(plan.bpp), &encoded);
  return encoded == pixels ? uint32_t(n) : 0;  // a cut stream is never stored
}

int32_t store_tiles_in_place(const EncodeWorkspace &ws, const uint8_t *source, uint8_t *output,
                             const TiledPlan &plan) {
  // Every payload is written once, in place, at its final position; every
  // payload lies within capacity, so positions and sums stay below 2^31.
  uint32_t next = plan.table_end;
  uint64_t sum = 0;
  const uint64_t total = uint64_t(plan.grid.across) * plan.grid.down;
  for (uint64_t index = 0; index < total; ++index) {
    uint8_t *record = output + kTiledHeaderSize + index * kTileRecordSize;
    put_u32(record, next);
    const uint32_t length =
        store_tile(ws, source, plan, index, output + next, plan.capacity - next);
    if (length == 0) {
      report_failed_tile();
      return -1;
    }
    put_u32(record + 4, length);
    next += length;
    sum += length;
  }
  return finish_tiled_picture(source, output, total, sum);
}

int32_t encode_tiled_picture_in(const EncodeWorkspace &ws, const uint8_t *source, uint8_t *output,
                                uint32_t width, uint32_t height, uint32_t tile_width,
                                uint32_t tile_height, int32_t capacity, uint8_t pixel_format,
                                uint8_t tile_method) {
  TiledPlan plan;
  const int32_t begun = begin_tiled_picture(source, output, width, height, tile_width, tile_height,
                                            capacity, pixel_format, tile_method, &plan);
  return begun != 0 ? begun : store_tiles_in_place(ws, source, output, plan);
}

int32_t encode_tiled_picture(const uint8_t *source, uint8_t *output, uint32_t width,
                             uint32_t height, uint32_t tile_width, uint32_t tile_height,
                             int32_t capacity, uint8_t pixel_format, uint8_t tile_method) {
  return encode_tiled_picture_in(module_workspace(), source, output, width, height, tile_width,
                                 tile_height, capacity, pixel_format, tile_method);
}

}  // namespace pakmora
