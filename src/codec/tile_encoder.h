// SPDX-License-Identifier: MIT
// Tiled picture encoder: cuts a picture into tiles and stores each one alone
// (run-length stream, LZ4 block or raw rows), or the whole picture raw when
// the tile payloads would outweigh the raw pixels.  The layouts it writes are
// in docs/format.md ("Tiled picture").
#ifndef PAKMORA_CODEC_TILE_ENCODER_H
#define PAKMORA_CODEC_TILE_ENCODER_H

#include <cstdint>

#include "codec/codec_space.h"
#include "pakmora_format.h"

namespace pakmora {

constexpr uint8_t kTileMethodRle = PAKMORA_METHOD_RLE;  // "CELR"
constexpr uint8_t kTileMethodLz4 = PAKMORA_METHOD_LZ4;  // "C4ZL"
constexpr uint8_t kTileMethodRaw = PAKMORA_METHOD_RAW;  // "CWAR", always the whole-picture layout

// One encoder per thread: the buffer its tiles are gathered in and its LZ4
// state (space.scratch and space.lz4; the cache is not used), and, when a
// large picture may be spread over several threads, the runner that does it.
struct TileEncoder {
  CodecSpace space;
  PartRunner *runner;  // null: every tile on the calling thread
  // Set by each encode: its -1 is a tile that could not be stored whole in
  // the room left, or an unknown tile method (the case a host is told of).
  bool failed_tile;
};

// Writes the TiledPicture of the width x height pixels at source (exactly
// width * height * bytes-per-pixel bytes are read) into output, never past
// capacity bytes.
//
// Methods 1 and 2 write the tiled layout, or fall back to the whole-picture
// "CWAR" layout when the tile records (8 bytes a tile) and payloads add up to
// more than the raw size.  Method 3
// always writes the whole-picture layout (16 + raw size bytes) and ignores
// the tile sides.  With a runner, a picture of kSplitBytes or more has its
// tiles stored in parts on the runner's threads and then placed in order:
// the same bytes and result as one thread, a tile that one thread could not
// have stored in the room left failing the picture as there.
//
// Returns the bytes written (16 or more), or -1:
//  - with failed_tile false and nothing written, for a call outside the
//    limits: a pixel-format code outside 1..7, a width, height or tile side
//    above 65535, a tile side of 0, a largest tile above kScratchSize, a
//    capacity below 16 + 8 * tiles (method 3: below 16 + raw size);
//  - with failed_tile true for an unknown tile method (nothing written), or
//    for a tile that cannot be stored whole in the room left; the output is
//    then not a picture.
int32_t encode_tiled_picture(TileEncoder &encoder, const uint8_t *source, uint8_t *output,
                             uint32_t width, uint32_t height, uint32_t tile_width,
                             uint32_t tile_height, int32_t capacity, uint8_t pixel_format,
                             uint8_t tile_method);

// Writes the whole-picture "CWAR" layout of a width x height picture of
// bytes_per_pixel-byte pixels: the header (tile sides max(width, 1) and
// max(height, 1), tile_count 1), then the raw pixels copied from source.
// Requires 16 + raw size bytes at output.  Returns 16 + raw size.
int32_t write_whole_picture(const uint8_t *source, uint8_t *output, uint32_t width, uint32_t height,
                            uint8_t pixel_format, uint8_t bytes_per_pixel);

// The encoder's last step, once every tile is stored (declared for its tests,
// as LZ4 block sizes cannot be forced): writes tile_count (low 16 bits of
// tile_total) into the header at output, then keeps the tiles when 8 *
// tile_total + payload_sum <= the raw size (returns 16 + 8 * tile_total +
// payload_sum), or
// rewrites output as the whole-picture layout from source (returns 16 + raw
// size).  Width, height and bytes per pixel are taken from the header.
int32_t finish_tiled_picture(const uint8_t *source, uint8_t *output, uint64_t tile_total,
                             uint64_t payload_sum);

}  // namespace pakmora

#endif
