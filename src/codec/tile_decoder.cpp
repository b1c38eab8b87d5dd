// SPDX-License-Identifier: MIT
#include "codec/tile_decoder.h"

#include <lz4.h>

#include <cstring>

#include "codec/rle.h"
#include "format/tiled_format.h"
#include "pakmora.h"

namespace pakmora {

namespace {

constexpr int32_t kMalformed = PAKMORA_ERR_MALFORMED;
constexpr uint64_t kMaxResult = 0x7FFFFFFF;

// See the header: which layout a "CWAR" picture has.
bool raw_picture_is_tiled(const TiledSource &picture, const TiledHeader &h, uint64_t raw) {
  if (h.tile_width != h.width || h.tile_height != h.height) return true;
  if (uint64_t(picture.size) != kTiledHeaderSize + kTileRecordSize + raw) return false;
  const TileRecord only = read_tile_record(picture.bytes + kTiledHeaderSize);
  return only.payload_offset == kTiledHeaderSize + kTileRecordSize && only.payload_length == raw;
}

// Brings tile `number` into the slot and returns its rows, or null when its
// payload does not decode to the whole tile (the slot is then empty).  An
// LZ4 block must give exactly the tile: more bytes mean the block is not this
// tile's, as when a damaged header gives the pixels another size.  The
// record is known to lie within the picture.  *decoded is set when the tile
// was decoded, left alone on a hit.
const uint8_t *load_tile(TileCache &slot, const TiledSource &picture, uint32_t magic,
                         uint32_t number, const TileRecord &record, uint32_t tile_pixels, int bpp,
                         bool *decoded) {
  if (slot.valid && picture.owner != 0 && slot.owner == picture.owner &&
      slot.tile_number == number) {
    slot.use_count = uint16_t(slot.use_count + 1);
    return slot.pixels;
  }
  *decoded = true;
  slot.valid = 0;
  const uint8_t *payload = picture.bytes + record.payload_offset;
  const int32_t length = int32_t(record.payload_length);  // checked <= 2^31 - 1
  if (magic == kMagicLz4) {
    const int n =
        LZ4_decompress_safe(reinterpret_cast<const char *>(payload),
                            reinterpret_cast<char *>(slot.pixels), length, int(kScratchSize));
    if (n < 0 || uint64_t(n) != uint64_t(tile_pixels) * uint32_t(bpp)) return nullptr;
  } else {
    const int32_t n =
        rle_decode(payload, length, slot.pixels, int32_t(kScratchSize / uint32_t(bpp)), bpp);
    if (uint32_t(n) < tile_pixels) return nullptr;  // more is cut to the tile
  }
  slot.owner = picture.owner;
  slot.tile_index = uint16_t(number);
  slot.tile_number = number;
  slot.stored_length = uint16_t(record.payload_length);
  slot.valid = 1;
  slot.use_count = 1;
  return slot.pixels;
}

// A read of the rectangle [x, x + w) x [y, y + h), as worked out from the
// header and the records before anything is written.
struct RectPlan {
  TiledHeader h;
  int bpp;
  bool whole;  // the whole-picture "CWAR" layout
  TileGrid grid;
  uint32_t x0, y0, rw, rh;
  uint64_t x1, y1, out_row, out_bytes, stride;
  uint32_t first_col, last_col, first_row, last_row;  // the tiles it overlaps
};

// Checks a read and fills *plan.  Returns 0 (plan.out_bytes is 0 for an
// empty rectangle, and nothing else is then set) or a refusal.
int32_t plan_rect(const TiledSource &picture, int32_t x, int32_t y, int32_t width, int32_t height,
                  RectPlan *plan) {
  RectPlan &p = *plan;
  p.out_bytes = 0;
  if (x < 0 || y < 0 || width < 0 || height < 0) return kMalformed;
  if (width == 0 || height == 0) return 0;
  if (!picture.bytes || picture.size < kTiledHeaderSize) return kMalformed;

  const TiledHeader &h = p.h = read_tiled_header(picture.bytes);
  if (h.magic != kMagicLz4 && h.magic != kMagicRle && h.magic != kMagicRaw)
    return PAKMORA_ERR_MAGIC;
  const int bpp = p.bpp = h.bytes_per_pixel;
  if (bpp < 1 || bpp > 4) return kMalformed;
  if (h.tile_width == 0 || h.tile_height == 0) return kMalformed;
  // In 64 bits: x + width cannot wrap.
  p.x0 = uint32_t(x);
  p.y0 = uint32_t(y);
  p.x1 = uint64_t(p.x0) + uint32_t(width);
  p.y1 = uint64_t(p.y0) + uint32_t(height);
  if (p.x1 > h.width || p.y1 > h.height) return kMalformed;
  p.rw = uint32_t(width);
  p.rh = uint32_t(height);
  p.out_row = uint64_t(p.rw) * uint32_t(bpp);
  p.out_bytes = p.out_row * p.rh;
  if (p.out_bytes > kMaxResult) return kMalformed;
  p.stride = uint64_t(h.width) * uint32_t(bpp);
  const uint64_t raw = p.stride * h.height;

  p.whole = h.magic == kMagicRaw && !raw_picture_is_tiled(picture, h, raw);
  // Whole-picture layout: its rows and nothing after them (more would mean
  // the header gives the pixels another size than they were stored with).
  if (p.whole) return kTiledHeaderSize + raw != picture.size ? kMalformed : 0;

  TileGrid &grid = p.grid;
  make_tile_grid(h.width, h.height, h.tile_width, h.tile_height, &grid);  // sides >= 1
  if (largest_tile_pixels(grid) * uint32_t(bpp) > kScratchSize) return kMalformed;
  p.first_col = p.x0 / grid.tile_width;
  p.last_col = uint32_t((p.x1 - 1) / grid.tile_width);
  p.first_row = p.y0 / grid.tile_height;
  p.last_row = uint32_t((p.y1 - 1) / grid.tile_height);

  // Every record the rectangle uses, and its payload, must lie in the
  // picture, and each payload must be long enough to expand to its tile:
  // neither codec makes more than 255 bytes of one (an LZ4 sequence at best
  // adds 255 bytes of match per length byte; a run packet of 1 + B bytes
  // gives 127 pixels).  So a picture that claims much and holds little is
  // refused before its reader takes a buffer for it.
  const uint64_t last = uint64_t(p.last_row) * grid.across + p.last_col;
  if (kTiledHeaderSize + (last + 1) * kTileRecordSize > picture.size) return kMalformed;
  for (uint32_t i = p.first_row; i <= p.last_row; ++i) {
    for (uint32_t j = p.first_col; j <= p.last_col; ++j) {
      const uint64_t number = uint64_t(i) * grid.across + j;
      const TileRecord rec =
          read_tile_record(picture.bytes + kTiledHeaderSize + number * kTileRecordSize);
      if (rec.payload_length > kMaxResult) return kMalformed;
      if (uint64_t(rec.payload_offset) + rec.payload_length > picture.size) return kMalformed;
      const TileRect t = tile_rect(grid, i, j);
      const uint64_t tile_bytes = uint64_t(t.width) * t.height * uint32_t(bpp);
      if (h.magic == kMagicRaw ? rec.payload_length != tile_bytes
                               : tile_bytes > 255 * uint64_t(rec.payload_length))
        return kMalformed;
    }
  }
  return 0;
}

}  // namespace

int32_t decode_tiled_rect(const TiledSource &picture, TileCache &cache, uint8_t *destination,
                          uint32_t destination_capacity, int32_t x, int32_t y, int32_t width,
                          int32_t height, TileCounts *counts) {
  if (counts) *counts = TileCounts{0, 0};
  RectPlan plan;
  const int32_t planned = plan_rect(picture, x, y, width, height, &plan);
  if (planned == PAKMORA_ERR_MAGIC) cache.valid = 0;
  if (planned < 0 || plan.out_bytes == 0) return planned;
  if (plan.out_bytes > destination_capacity) return kMalformed;
  const TiledHeader &h = plan.h;
  const int bpp = plan.bpp;
  const TileGrid &grid = plan.grid;
  const uint32_t x0 = plan.x0, y0 = plan.y0;
  const uint64_t x1 = plan.x1, y1 = plan.y1, out_row = plan.out_row, out_bytes = plan.out_bytes;

  if (plan.whole) {
    // Whole-picture layout: rows of width * B bytes from offset 16.
    const uint8_t *from = picture.bytes + kTiledHeaderSize + uint64_t(x0) * uint32_t(bpp);
    for (uint32_t r = 0; r < plan.rh; ++r)
      std::memcpy(destination + r * out_row, from + (uint64_t(y0) + r) * plan.stride,
                  size_t(out_row));
    return int32_t(out_bytes);
  }

  uint64_t result = 0;
  for (uint32_t i = plan.first_row; i <= plan.last_row; ++i) {
    for (uint32_t j = plan.first_col; j <= plan.last_col; ++j) {
      const uint32_t number = uint32_t(uint64_t(i) * grid.across + j);
      const TileRecord rec =
          read_tile_record(picture.bytes + kTiledHeaderSize + uint64_t(number) * kTileRecordSize);
      const TileRect t = tile_rect(grid, i, j);
      bool decoded = false;
      const uint8_t *rows = h.magic == kMagicRaw ? picture.bytes + rec.payload_offset
                                                 : load_tile(cache, picture, h.magic, number, rec,
                                                             t.width * t.height, bpp, &decoded);
      if (!rows) return kMalformed;
      if (counts) {
        counts->tiles_read++;
        counts->tiles_decoded += decoded ? 1 : 0;
      }

      // The tile lies at (t.x, t.y), its rows t.width * B bytes long; the
      // overlap is [cx0, cx1) x [cy0, cy1), never empty for a touched tile.
      const uint32_t cx0 = t.x > x0 ? t.x : x0, cy0 = t.y > y0 ? t.y : y0;
      const uint32_t cx1 = uint32_t(t.x + t.width < x1 ? t.x + t.width : x1);
      const uint32_t cy1 = uint32_t(t.y + t.height < y1 ? t.y + t.height : y1);
      const size_t tile_row = size_t(t.width) * uint32_t(bpp);
      const size_t span = size_t(cx1 - cx0) * uint32_t(bpp);
      const uint8_t *from = rows + size_t(cy0 - t.y) * tile_row + size_t(cx0 - t.x) * uint32_t(bpp);
      uint8_t *to = destination + (cy0 - y0) * out_row + uint64_t(cx0 - x0) * uint32_t(bpp);
      for (uint32_t r = 0; r < cy1 - cy0; ++r)
        std::memcpy(to + r * out_row, from + r * tile_row, span);
      result += uint64_t(cy1 - cy0) * span;
    }
  }
  return int32_t(result);
}

int64_t tiled_rect_bytes(const TiledSource &picture, int32_t x, int32_t y, int32_t width,
                         int32_t height) {
  RectPlan plan;
  const int32_t planned = plan_rect(picture, x, y, width, height, &plan);
  return planned < 0 ? planned : int64_t(plan.out_bytes);
}

}  // namespace pakmora
