#include "codec/tile_decoder.h"

#include <lz4.h>

#include <cstring>

#include "codec/rle.h"
#include "codec/scratch_buffer.h"
#include "codec/tiled_format.h"
#include "pakmora.h"

namespace pakmora {

namespace {

constexpr int32_t kMalformed = PAKMORA_ERR_MALFORMED;
constexpr uint64_t kMaxResult = 0x7FFFFFFF;

// The module-wide slot is cleared once, at its first use; a slot that a
// caller owns comes zeroed from its owner (ready is then null).
void prepare_cache(TileCache &cache, uint8_t *ready) {
  if (!ready || *ready) return;
  std::memset(&cache, 0, sizeof cache);
  *ready = 1;
}

// See the header: which layout a "CWAR" picture has.
bool raw_picture_is_tiled(const TiledSource &picture, const TiledHeader &h, uint64_t raw) {
  if (h.tile_width != h.width || h.tile_height != h.height) return true;
  if (uint64_t(picture.size) != kTiledHeaderSize + kTileRecordSize + raw) return false;
  const TileRecord only = read_tile_record(picture.bytes + kTiledHeaderSize);
  return only.payload_offset == kTiledHeaderSize + kTileRecordSize && only.payload_length == raw;
}

// Brings tile `number` into the slot and returns its rows, or null when its
// payload does not decode to the whole tile (the slot is then empty).  The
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
    if (n < 0 || uint64_t(n) < uint64_t(tile_pixels) * uint32_t(bpp)) return nullptr;
  } else {
    const int32_t n =
        rle_decode_count(payload, length, slot.pixels, int32_t(kScratchSize / uint32_t(bpp)), bpp);
    if (uint32_t(n) < tile_pixels) return nullptr;
  }
  slot.owner = picture.owner;
  slot.tile_index = uint16_t(number);
  slot.tile_number = number;
  slot.stored_length = uint16_t(record.payload_length);
  slot.valid = 1;
  slot.use_count = 1;
  return slot.pixels;
}

// The rectangle [x, x + w) x [y, y + h) of the picture; ready is the
// module-wide slot's cleared flag, or null for a slot its caller owns.
int32_t decode_rect(const TiledSource &picture, TileCache &cache, uint8_t *ready,
                    uint8_t *destination, uint32_t destination_capacity, int32_t x, int32_t y,
                    int32_t width, int32_t height, TileCounts *counts) {
  if (counts) *counts = TileCounts{0, 0};
  if (x < 0 || y < 0 || width < 0 || height < 0) return kMalformed;
  if (width == 0 || height == 0) return 0;
  if (!picture.bytes || picture.size < kTiledHeaderSize) return kMalformed;

  const TiledHeader h = read_tiled_header(picture.bytes);
  if (h.magic != kMagicLz4 && h.magic != kMagicRle && h.magic != kMagicRaw) {
    prepare_cache(cache, ready);
    cache.valid = 0;
    return PAKMORA_ERR_MAGIC;
  }
  const int bpp = h.bytes_per_pixel;
  if (bpp < 1 || bpp > 4) return kMalformed;
  if (h.tile_width == 0 || h.tile_height == 0) return kMalformed;
  // In 64 bits: x + width cannot wrap.
  const uint32_t x0 = uint32_t(x), y0 = uint32_t(y);
  const uint64_t x1 = uint64_t(x0) + uint32_t(width), y1 = uint64_t(y0) + uint32_t(height);
  if (x1 > h.width || y1 > h.height) return kMalformed;
  const uint32_t rw = uint32_t(width), rh = uint32_t(height);
  const uint64_t out_row = uint64_t(rw) * uint32_t(bpp);
  const uint64_t out_bytes = out_row * rh;
  if (out_bytes > destination_capacity || out_bytes > kMaxResult) return kMalformed;
  const uint64_t stride = uint64_t(h.width) * uint32_t(bpp);
  const uint64_t raw = stride * h.height;

  if (h.magic == kMagicRaw && !raw_picture_is_tiled(picture, h, raw)) {
    // Whole-picture layout: rows of width * B bytes from offset 16.
    if (kTiledHeaderSize + raw > picture.size) return kMalformed;
    const uint8_t *from = picture.bytes + kTiledHeaderSize + uint64_t(x0) * uint32_t(bpp);
    for (uint32_t r = 0; r < rh; ++r)
      std::memcpy(destination + r * out_row, from + (uint64_t(y0) + r) * stride, size_t(out_row));
    return int32_t(out_bytes);
  }

  TileGrid grid;
  make_tile_grid(h.width, h.height, h.tile_width, h.tile_height, &grid);  // sides >= 1
  if (largest_tile_pixels(grid) * uint32_t(bpp) > kScratchSize) return kMalformed;
  // The tile rows and columns the rectangle overlaps.
  const uint32_t first_col = x0 / grid.tile_width, last_col = uint32_t((x1 - 1) / grid.tile_width);
  const uint32_t first_row = y0 / grid.tile_height;
  const uint32_t last_row = uint32_t((y1 - 1) / grid.tile_height);

  // Every record the rectangle uses, and its payload, must lie in the picture.
  const uint64_t last = uint64_t(last_row) * grid.across + last_col;
  if (kTiledHeaderSize + (last + 1) * kTileRecordSize > picture.size) return kMalformed;
  for (uint32_t i = first_row; i <= last_row; ++i) {
    for (uint32_t j = first_col; j <= last_col; ++j) {
      const uint64_t number = uint64_t(i) * grid.across + j;
      const TileRecord rec =
          read_tile_record(picture.bytes + kTiledHeaderSize + number * kTileRecordSize);
      if (rec.payload_length > kMaxResult) return kMalformed;
      if (uint64_t(rec.payload_offset) + rec.payload_length > picture.size) return kMalformed;
      if (h.magic == kMagicRaw) {
        const TileRect t = tile_rect(grid, i, j);
        if (rec.payload_length != uint64_t(t.width) * t.height * uint32_t(bpp)) return kMalformed;
      }
    }
  }

  if (h.magic != kMagicRaw) prepare_cache(cache, ready);
  uint64_t result = 0;
  for (uint32_t i = first_row; i <= last_row; ++i) {
    for (uint32_t j = first_col; j <= last_col; ++j) {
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

}  // namespace

int32_t decode_tiled_rect(const TiledSource &picture, TileCache &cache, uint8_t *destination,
                          uint32_t destination_capacity, int32_t x, int32_t y, int32_t width,
                          int32_t height, TileCounts *counts) {
  return decode_rect(picture, cache, nullptr, destination, destination_capacity, x, y, width,
                     height, counts);
}

int32_t decode_tiled_region(const TiledSource &picture, uint8_t *destination,
                            uint32_t destination_capacity, int32_t region_width,
                            int32_t region_height) {
  return decode_rect(picture, g_tile_cache, &tile_cache_ready, destination, destination_capacity, 0,
                     0, region_width, region_height, nullptr);
}

}  // namespace pakmora
