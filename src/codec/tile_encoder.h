// Tiled picture encoder: cuts a picture into tiles and stores each one alone
// (run-length stream, LZ4 block or raw rows), or the whole picture raw when
// the tile payloads would outweigh the raw pixels.
#ifndef PAKMORA_CODEC_TILE_ENCODER_H
#define PAKMORA_CODEC_TILE_ENCODER_H

#include <cstdint>

#include "codec/lz4hc_block.h"
#include "codec/scratch_buffer.h"
#include "codec/tiled_format.h"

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

// What one converting thread encodes with: the buffer tiles are gathered in
// and the LZ4 working state.  Threads never share one.
struct EncodeWorkspace {
  ScratchBuffer *scratch;
  Lz4State *lz4;
};

// The module-wide workspace (g_scratch_buffer, g_lz4_state).
EncodeWorkspace module_workspace();

// encode_tiled_picture on the given workspace; the same bytes and result.
int32_t encode_tiled_picture_in(const EncodeWorkspace &ws, const uint8_t *source, uint8_t *output,
                                uint32_t width, uint32_t height, uint32_t tile_width,
                                uint32_t tile_height, int32_t capacity, uint8_t pixel_format,
                                uint8_t tile_method);

// The steps of encode_tiled_picture, for encoders that store tiles on
// several threads and place them afterwards.
struct TiledPlan {
  TileGrid grid;
  uint32_t table_end;  // 16 + 8 * tiles: where the first payload goes
  uint32_t capacity;
  uint32_t bpp;
  uint8_t tile_method;  // kTileMethodRle or kTileMethodLz4
};

// Checks the call as encode_tiled_picture does and, when tiles are to be
// stored, writes the header (tile_count 0), fills *plan and returns 0.
// Otherwise returns encode_tiled_picture's final result: -1 for a refusal
// (with the console line where it prints one), or method 3's whole picture.
int32_t begin_tiled_picture(const uint8_t *source, uint8_t *output, uint32_t width, uint32_t height,
                            uint32_t tile_width, uint32_t tile_height, int32_t capacity,
                            uint8_t pixel_format, uint8_t tile_method, TiledPlan *plan);

// Stores every tile in place after begin_tiled_picture and finishes the
// picture: encode_tiled_picture's result.
int32_t store_tiles_in_place(const EncodeWorkspace &ws, const uint8_t *source, uint8_t *output,
                             const TiledPlan &plan);

// Gathers tile `index` (row-major) into ws.scratch and stores it at `to`,
// writing at most room bytes.  Returns its payload length, or 0 when it
// cannot be stored whole in room.  A tile's bytes do not depend on room as
// long as they fit, so a tile stored with tile_bound() bytes of room is the
// tile encode_tiled_picture writes wherever that many bytes are left.
uint32_t store_tile(const EncodeWorkspace &ws, const uint8_t *source, const TiledPlan &plan,
                    uint64_t index, uint8_t *to, uint32_t room);

// Room enough for tile `index` in any case.
uint32_t tile_bound(const TiledPlan &plan, uint64_t index);

// Copies a tile's rows out of the picture to `to`, back to back at the
// tile's own row length.
void gather_tile(const uint8_t *source, const TileGrid &grid, const TileRect &tile, uint32_t bpp,
                 uint8_t *to);

// The console line of a tile that cannot be stored.
void report_failed_tile();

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
