// SPDX-License-Identifier: MIT
// Tiled picture decoder: rebuilds a rectangle of a TiledPicture as plain
// row-major pixels, decoding only the "C4ZL" and "CELR" tiles the rectangle
// overlaps, one at a time, through a tile cache slot.
#ifndef PAKMORA_CODEC_TILE_DECODER_H
#define PAKMORA_CODEC_TILE_DECODER_H

#include <cstdint>

#include "codec/tile_cache.h"

namespace pakmora {

// A stored picture in memory.  size is its exact length in bytes (the pack's
// zero fill after a payload is not part of it); owner is the picture's cache
// identity from tile_cache_new_owner() (0: never matches the cache).
struct TiledSource {
  const uint8_t *bytes;
  uint32_t size;
  uint64_t owner;
};

// How many tiles a call used: tiles_read counts every tile the rectangle
// overlaps (decoded, found in the slot, or raw rows copied straight from the
// picture); tiles_decoded those of them decoded into the slot.
struct TileCounts {
  uint32_t tiles_read;
  uint32_t tiles_decoded;
};

// Writes the width x height pixels whose top-left pixel is (x, y) to
// destination, rows back to back (width * B bytes each), decoding only the
// tiles the rectangle overlaps, each once, through `cache`.  The slot spares
// a decode when it still holds, from an earlier call on the same owner, a
// tile needed.  The cache is the caller's: empty (zero-filled) before its
// first use and used by one call at a time, so each thread or job decodes
// with a slot of its own.  Nothing outside the picture's size bytes, the slot
// or the destination_capacity bytes is read or written.  counts, when not
// null, is set on every return.
//
// Returns the bytes written, width * height * B (0 for an empty rectangle,
// whatever the picture holds), or:
//  - PAKMORA_ERR_MAGIC (-8) when the magic is none of "C4ZL", "CELR", "CWAR"
//    (nothing written, cache slot left empty);
//  - PAKMORA_ERR_MALFORMED (-9) when the call or the picture breaks a limit:
//    a negative x, y or side, a rectangle reaching beyond the picture or
//    above destination_capacity, a header cut short, bytes_per_pixel outside
//    1..4, a tile side of 0, a tile larger than the slot, a record or payload
//    outside the picture (these are found before anything is written); or a
//    tile that does not decode to its whole pixels (an LZ4 tile to exactly
//    them), or a whole-picture layout with bytes after its rows (the
//    destination then holds part of the rectangle, the slot is left empty).
//
// "CWAR" pictures come in two layouts.  One is read as tiled when its tile
// size differs from its picture size, or when it is exactly 24 + raw size
// bytes long and its one record reads (24, raw size); otherwise it is the
// whole-picture layout.  "CWAR" pictures never touch the cache.
int32_t decode_tiled_rect(const TiledSource &picture, TileCache &cache, uint8_t *destination,
                          uint32_t destination_capacity, int32_t x, int32_t y, int32_t width,
                          int32_t height, TileCounts *counts = nullptr);

// decode_tiled_rect of the width x height pixels at the picture's origin,
// with bands of whole tile rows decoded on the runner's threads, each band
// through the slot of the thread that runs it, when the picture is large
// enough to gain from it (otherwise one call through own.cache).  The result
// is the one-call result: a band fails only on a tile that the whole-picture
// call would have failed on, and the faults it can report depend on that
// tile alone, so the first failing band in row order gives the status one
// call would have given.
int32_t decode_tiled_bands(PartRunner &runner, const CodecSpace &own, const TiledSource &picture,
                           uint8_t *destination, uint32_t destination_capacity, int32_t width,
                           int32_t height);

// The bytes decode_tiled_rect would write for the same rectangle, found
// from the header and the records alone, without decoding: width * height *
// B (0 for an empty rectangle), or the refusal decode_tiled_rect gives
// before it writes anything.  Among those is a tile whose payload is too
// short to expand to the tile's pixels (more than 255 bytes out of one), so
// a reader can size its buffer by this before it takes one.
int64_t tiled_rect_bytes(const TiledSource &picture, int32_t x, int32_t y, int32_t width,
                         int32_t height);

}  // namespace pakmora

#endif
