#include "codec/tile_decoder.h"

#include <lz4.h>

#include <cstring>

#include "codec/rle.h"
#include "codec/scratch_buffer.h"
#include "codec/tile_cache.h"
#include "codec/tiled_format.h"
#include "pakmora.h"

namespace pakmora {

namespace {

constexpr int32_t kMalformed = PAKMORA_ERR_MALFORMED;
constexpr uint64_t kMaxResult = 0x7FFFFFFF;

void prepare_cache() {
  if (tile_cache_ready) return;
  std::memset(&g_tile_cache, 0, sizeof g_tile_cache);
  tile_cache_ready = 1;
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
// record is known to lie within the picture.
const uint8_t *load_tile(const TiledSource &picture, uint32_t magic, uint32_t number,
                         const TileRecord &record, uint32_t tile_pixels, int bpp) {
  prepare_cache();
  TileCache &slot = g_tile_cache;
  if (slot.valid && picture.owner != 0 && slot.owner == picture.owner &&
      slot.tile_number == number) {
    slot.use_count = uint16_t(slot.use_count + 1);
    return slot.pixels;
  }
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

}  // namespace

int32_t decode_tiled_region(const TiledSource &picture, uint8_t *destination,
                            uint32_t destination_capacity, int32_t region_width,
                            int32_t region_height) {
  if (region_width < 0 || region_height < 0) return kMalformed;
  if (region_width == 0 || region_height == 0) return 0;
  if (!picture.bytes || picture.size < kTiledHeaderSize) return kMalformed;

  const TiledHeader h = read_tiled_header(picture.bytes);
  if (h.magic != kMagicLz4 && h.magic != kMagicRle && h.magic != kMagicRaw) {
    prepare_cache();
    g_tile_cache.valid = 0;
    return PAKMORA_ERR_MAGIC;
  }
  const int bpp = h.bytes_per_pixel;
  if (bpp < 1 || bpp > 4) return kMalformed;
  if (h.tile_width == 0 || h.tile_height == 0) return kMalformed;
  const uint32_t rw = uint32_t(region_width);
  const uint32_t rh = uint32_t(region_height);
  if (rw > h.width || rh > h.height) return kMalformed;
  const uint64_t out_row = uint64_t(rw) * uint32_t(bpp);
  const uint64_t out_bytes = out_row * rh;
  if (out_bytes > destination_capacity || out_bytes > kMaxResult) return kMalformed;
  const uint64_t stride = uint64_t(h.width) * uint32_t(bpp);
  const uint64_t raw = stride * h.height;

  if (h.magic == kMagicRaw && !raw_picture_is_tiled(picture, h, raw)) {
    // Whole-picture layout: rows of width * B bytes from offset 16.
    if (kTiledHeaderSize + raw > picture.size) return kMalformed;
    const uint8_t *from = picture.bytes + kTiledHeaderSize;
    for (uint32_t r = 0; r < rh; ++r)
      std::memcpy(destination + r * out_row, from + r * stride, size_t(out_row));
    return int32_t(out_bytes);
  }

  TileGrid grid;
  make_tile_grid(h.width, h.height, h.tile_width, h.tile_height, &grid);  // sides >= 1
  if (largest_tile_pixels(grid) * uint32_t(bpp) > kScratchSize) return kMalformed;
  const uint32_t region_across = (rw + grid.tile_width - 1) / grid.tile_width;
  const uint32_t region_down = (rh + grid.tile_height - 1) / grid.tile_height;

  // Every record the region uses, and its payload, must lie in the picture.
  const uint64_t last = uint64_t(region_down - 1) * grid.across + (region_across - 1);
  if (kTiledHeaderSize + (last + 1) * kTileRecordSize > picture.size) return kMalformed;
  for (uint32_t i = 0; i < region_down; ++i) {
    for (uint32_t j = 0; j < region_across; ++j) {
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

  uint64_t result = 0;
  for (uint32_t i = 0; i < region_down; ++i) {
    for (uint32_t j = 0; j < region_across; ++j) {
      const uint32_t number = uint32_t(uint64_t(i) * grid.across + j);
      const TileRecord rec =
          read_tile_record(picture.bytes + kTiledHeaderSize + uint64_t(number) * kTileRecordSize);
      const TileRect t = tile_rect(grid, i, j);
      const uint8_t *rows = h.magic == kMagicRaw
                                ? picture.bytes + rec.payload_offset
                                : load_tile(picture, h.magic, number, rec, t.width * t.height, bpp);
      if (!rows) return kMalformed;

      // The tile lies at (t.x, t.y); its rows are t.width * B bytes long in
      // the slot.  The region starts at 0,0, so the overlap is never empty.
      const uint32_t cols = (t.x + t.width < rw ? t.x + t.width : rw) - t.x;
      const uint32_t lines = (t.y + t.height < rh ? t.y + t.height : rh) - t.y;
      const size_t tile_row = size_t(t.width) * uint32_t(bpp);
      const size_t span = size_t(cols) * uint32_t(bpp);
      uint8_t *to = destination + t.y * out_row + uint64_t(t.x) * uint32_t(bpp);
      for (uint32_t r = 0; r < lines; ++r) std::memcpy(to + r * out_row, rows + r * tile_row, span);
      result += uint64_t(lines) * span;
    }
  }
  return int32_t(result);
}

}  // namespace pakmora
