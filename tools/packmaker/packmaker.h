// SPDX-License-Identifier: MIT
// The sample pack maker: builds raw packs from pictures, makes deterministic
// synthetic pixels, holds the one table of test pictures shared by the tests
// and the benchmarks, and reads PNG icons into the pixel layouts of the type
// codes.  Not part of the library, which never builds packs.
//
// Pixel layouts the maker writes when it converts RGBA8888: the builder's
// defaults by pixel size (alpha is kept by the forms that have it; the
// others show the pixel over white, c' = (c * a + 255 * (255 - a) + 127) / 255,
// before the conversion):
//
//   type 30  1 byte   gray8: grey = (77 R + 150 G + 29 B) >> 8
//   type 1   2 bytes  rgb565: a little-endian u16, R in bits 11..15, G in
//                     5..10, B in 0..4, each rounded to nearest
//   type 32  3 bytes  rgb565a8: the rgb565 word, then alpha
//   type 11  4 bytes  bgra8888: B, G, R, A
#ifndef PAKMORA_TOOLS_PACKMAKER_H
#define PAKMORA_TOOLS_PACKMAKER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pakmora_format.h"

namespace packmaker {

constexpr uint8_t kTypeJpeg = PAKMORA_TYPE_JPEG;

// One picture of a raw pack.  payload is the raw pixels (width * height *
// bytes_per_pixel(type) bytes, rows top to bottom) or, for type 38, a whole
// JPEG block.  tile_width/tile_height are the tile size asked of the tile
// encoder; they are written only into tiled packs and never for type 38.
// build_pack stores the payload as given and does not check it against the
// size, so tests can make inconsistent entries on purpose.
struct SamplePicture {
  std::string name;  // at most 8 bytes; stored NUL-padded, or full when 8
  uint8_t type;
  uint16_t width, height;
  uint16_t tile_width, tile_height;
  std::vector<uint8_t> payload;
};

// Bytes per pixel of a type code: 1 for 30, 31; 3 for 5, 8, 10, 12, 32, 33;
// 4 for 11, 13, 15; 2 for every other code (38 included).
int bytes_per_pixel(uint8_t type);

// A raw pack, laid out as the library reads it:
//
//   +0   "RES" 0x19, u16 count, header_extra[0..6] at 6..12, tiled at 13,
//        tile_method at 14, header_extra[7] at 15 (all zero without extra)
//   +16  count entries: u32 offset, u16 length_lo, u8 type, 8-byte name,
//        u8 length_hi; length = 4 + payload size (tile-size fields not counted)
//   then one block per entry in table order, from 16 + 16 * count, each at a
//   multiple of 4: u16 width, u16 height, [u16 tile_width, u16 tile_height
//   when tiled != 0 and type != 38], payload, zero bytes to a multiple of 4.
//
// Returns the whole file, or an empty vector when the pack cannot be stored:
// more than 65,535 pictures, a name over 8 bytes, an entry length over 24 bits,
// or a file over 4 GiB.  A valid pack is never empty (16 bytes at least).
std::vector<uint8_t> build_pack(const std::vector<SamplePicture> &pictures, uint8_t tiled,
                                uint8_t tile_method, const uint8_t header_extra[8] = nullptr);

// Kinds of synthetic pixels.
enum class PixelKind {
  kFlat,      // every pixel the same
  kGradient,  // smooth ramps over x, y and the byte within the pixel
  kNoise,     // LCG bytes: nothing to compress
  kStripes,   // one-pixel vertical stripes of two colours: no runs in a row
  kPairs,     // pairs of equal pixels, A A B B A A ...: the run-length worst case
};

// width * height * bpp bytes of the given kind, a pure function of its
// arguments (same arguments, same bytes on every platform).  bpp is 1 to 4;
// any other value gives an empty vector.
std::vector<uint8_t> make_pixels(PixelKind kind, uint32_t width, uint32_t height, uint32_t bpp,
                                 uint32_t seed);

// A desktop-like scene of width * height * bpp bytes for the benchmarks: a
// vertical ramp behind panels that are flat, text-like, photo-like (smooth
// with noise in the low bits) or striped.  A pure function of its arguments;
// bpp outside 1 to 4 gives an empty vector.
std::vector<uint8_t> make_large_pixels(uint32_t width, uint32_t height, uint32_t bpp,
                                       uint32_t seed);

// A JPEG block: "JPEG", u16 width, u16 height, then extra deterministic bytes.
std::vector<uint8_t> make_jpeg_block(uint16_t width, uint16_t height, uint32_t extra,
                                     uint32_t seed);

// A picture of the given kind whose payload fits its size and type.
SamplePicture make_picture(const std::string &name, uint8_t type, PixelKind kind, uint16_t width,
                           uint16_t height, uint16_t tile_width, uint16_t tile_height,
                           uint32_t seed);

// The shared test pictures: every type code 30, 1, 36, 34, 32, 10, 11, each
// pixel kind, odd shapes (1x1, 1xN, Nx1, 0xN, widths off the tile grid), two
// 256x256 pictures for benchmarks, and two JPEG blocks (one 640x480).  Built
// once, never changed; a few hundred KB in all.
const std::vector<SamplePicture> &test_pictures();

// Reads a PNG file of any colour type and bit depth (palette, grey, 16-bit and
// transparency are converted) into 8-bit RGBA, rows top to bottom.  Returns
// true with w, h, rgba (w * h * 4 bytes) set; false with error set and rgba
// cleared for a missing, broken or oversized file (over 16,777,216 pixels).
// Never aborts.
bool load_png_rgba(const std::string &path, uint32_t &w, uint32_t &h, std::vector<uint8_t> &rgba,
                   std::string &error);

// Converts RGBA8888 pixels (rgba.size() / 4 of them) to the layout of type
// 30, 1, 32 or 11 (table at the top).  Returns false, out cleared, for any
// other type or an rgba size that is not a multiple of 4.
bool rgba_to_pixels(const std::vector<uint8_t> &rgba, uint8_t type, std::vector<uint8_t> &out);

}  // namespace packmaker

#endif
