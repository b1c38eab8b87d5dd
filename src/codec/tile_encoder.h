// Tiled picture encoder: cuts a picture into tiles and stores each one alone
// (run-length stream, LZ4 block or raw rows), or the whole picture raw when
// the tile payloads would outweigh the raw pixels.
#ifndef PAKMORA_CODEC_TILE_ENCODER_H
#define PAKMORA_CODEC_TILE_ENCODER_H

#include <cstdint>

namespace pakmora {

constexpr uint8_t kTileMethodRle = 1;  // "CELR"
constexpr uint8_t kTileMethodLz4 = 2;  // "C4ZL"
constexpr uint8_t kTileMethodRaw = 3;  // "CWAR", always the whole-picture layout

// Writes the TiledPicture of the width x height pixels at source (exactly
// width * height * bytes-per-pixel bytes are read) into output, never past
// capacity bytes.  Tiles are gathered one at a time in g_scratch_buffer.
//
// Methods 1 and 2 write the tiled layout, or fall back to the whole-picture
// "CWAR" layout when the payloads add up to more than the raw size.  Method 3
// always writes the whole-picture layout (16 + raw size bytes) and ignores
// the tile sides.
//
// Returns the bytes written (16 or more), or -1:
//  - silently, with nothing written, for a call outside the limits: a
//    pixel-format code outside 1..7, a width, height or tile side above
//    65535, a tile side of 0, a largest tile above the scratch buffer, a
//    capacity below 16 + 8 * tiles (method 3: below 16 + raw size);
//  - with "Failed to compress the data\n" on the console for an unknown
//    tile method (nothing written), or for a tile that cannot be stored
//    whole in the room left; the output is then not a picture.
int32_t encode_tiled_picture(const uint8_t *source, uint8_t *output, uint32_t width,
                             uint32_t height, uint32_t tile_width, uint32_t tile_height,
                             int32_t capacity, uint8_t pixel_format, uint8_t tile_method);

// Writes the whole-picture "CWAR" layout of a width x height picture of
// bytes_per_pixel-byte pixels: the header (tile sides max(width, 1) and
// max(height, 1), tile_count 1), then the raw pixels copied from source.
// Requires 16 + raw size bytes at output.  Returns 16 + raw size.
int32_t write_whole_picture(const uint8_t *source, uint8_t *output, uint32_t width, uint32_t height,
                            uint8_t pixel_format, uint8_t bytes_per_pixel);

// The last step of the tiled layout, once every tile is stored: writes
// tile_count (low 16 bits of tile_total) into the header at output, then
// keeps the tiles when payload_sum <= the raw size (returns 16 + 8 *
// tile_total + payload_sum), or rewrites output as the whole-picture layout
// from source (returns 16 + raw size).  Width, height and bytes per pixel are
// taken from the header at output.  Requires the header in place and, when
// the payloads outweigh the raw size, 16 + raw size bytes of output (always
// true after the payloads were written within the output).
int32_t finish_tiled_picture(const uint8_t *source, uint8_t *output, uint64_t tile_total,
                             uint64_t payload_sum);

}  // namespace pakmora

#endif
