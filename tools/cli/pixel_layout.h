// How to show a pixel.  A pack gives its pixels no colour meaning: a pixel is
// 1 to 4 bytes whose count the type code fixes.  To draw a picture the user
// says which colour layout each type code holds; this file names the layouts,
// reads the user's choice (--show TYPE=LAYOUT,...) and turns pixels into
// 8-bit RGBA.
//
// Layouts, by the bytes of one pixel in the order they stand in the pack
// (a 565 pixel is one little-endian 16-bit word, bits counted from 0):
//
//   name      bytes  pixel                                   shown as
//   --------  -----  --------------------------------------  --------------
//   gray8     1      [0] grey                                grey, opaque
//   a8        1      [0] alpha                               black, alpha
//   rgb565    2      word: R bits 11..15, G 5..10, B 0..4    RGB, opaque
//   bgr565    2      word: B bits 11..15, G 5..10, R 0..4    RGB, opaque
//   rgb888    3      [0] R  [1] G  [2] B                     RGB, opaque
//   bgr888    3      [0] B  [1] G  [2] R                     RGB, opaque
//   argb8888  4      [0] A  [1] R  [2] G  [3] B              RGBA
//   rgba8888  4      [0] R  [1] G  [2] B  [3] A              RGBA
//   bgra8888  4      [0] B  [1] G  [2] R  [3] A              RGBA
//   abgr8888  4      [0] A  [1] B  [2] G  [3] R              RGBA
//
// 5- and 6-bit channels widen to 8 bits by repeating their top bits
// (v << 3 | v >> 2, v << 2 | v >> 4), so 0 stays 0 and the maximum gives 255.
//
// Default layout per pixel size, when --show names none for a type: the
// layouts the sample pack maker writes (1 gray8, 2 rgb565, 3 rgb888,
// 4 rgba8888).
#ifndef PAKMORA_CLI_PIXEL_LAYOUT_H
#define PAKMORA_CLI_PIXEL_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pakmora_cli {

enum class PixelLayout {
  kGray8,
  kA8,
  kRgb565,
  kBgr565,
  kRgb888,
  kBgr888,
  kArgb8888,
  kRgba8888,
  kBgra8888,
  kAbgr8888,
};

// The layout's name as the user writes it ("rgb565").
const char *layout_name(PixelLayout layout);

// Looks a name up (exact, lower case).  Returns false for an unknown name.
bool layout_from_name(const std::string &name, PixelLayout &layout);

// Every layout name, comma-separated, for messages and help.
std::string layout_names();

// Bytes of one pixel: 1 to 4.
uint32_t layout_bytes(PixelLayout layout);

// What the PNG needs to keep of the pixel: 1 grey, 2 grey + alpha, 3 RGB,
// 4 RGBA.
uint32_t layout_channels(PixelLayout layout);

// The default for a pixel size of 1 to 4 bytes (table above).  Any other
// size gives gray8; callers hold sizes from a type code or a tiled picture,
// which are 1 to 4.
PixelLayout default_layout(uint32_t bytes_per_pixel);

// Converts count pixels of layout at src to 8-bit R, G, B, A at rgba
// (4 * count bytes).  src holds count * layout_bytes(layout) bytes.
void pixels_to_rgba(const uint8_t *src, size_t count, PixelLayout layout, uint8_t *rgba);

// The user's choice of layout per type code.
struct ShowRule {
  uint8_t type;
  PixelLayout layout;
};
using ShowMap = std::vector<ShowRule>;

// Type code 39 (a tiled picture after decompression) fixes no pixel size:
// its pixels have the size stored in the tiled picture.  A rule for 39 is
// taken for any size and used only where the sizes agree.
constexpr uint8_t kTypeTiled = 39;

// Parses "1=rgb565,11=argb8888,30=gray8" and adds its rules to map (so the
// option may be given more than once).  Type codes are decimal, 0 to 255.
// Returns false with error set, map unchanged, for an empty item, an item
// without "=", a type code that is no number or above 255, type 38 (JPEG
// blocks have no pixels), a type given twice, an unknown layout name, or a
// layout whose pixel size differs from the type's.
bool parse_show(const std::string &text, ShowMap &map, std::string &error);

// The layout to show pixels of bytes_per_pixel bytes under the given type
// codes, tried in order (the stored type, then the type the pixels had
// before compression, when known; pass the same code twice otherwise): the
// first rule for one of them whose layout has that pixel size, else the
// default for the size.
PixelLayout layout_for(const ShowMap &map, uint8_t type, uint8_t raw_type,
                       uint32_t bytes_per_pixel);

}  // namespace pakmora_cli

#endif
