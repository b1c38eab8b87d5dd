// SPDX-License-Identifier: MIT
// Pixel layouts: how the bytes of one pixel hold its colour.  A pack gives
// its pixels no colour meaning (a pixel is 1 to 4 bytes whose count the type
// code fixes), so whoever makes or shows a pack says which layout each type
// code holds.  This one table serves build (RGBA to pixels), unpack, preview
// and extract --png (pixels to RGBA), and the type -> layout rules of
// --show, --layouts and a manifest's [layouts] table.
//
// Layouts, by the bytes of one pixel in the order they stand in memory.  A
// 565 pixel is a 16-bit word with R in bits 15..11, G in 10..5 and B in 4..0
// (bgr565: B and R swapped); "LE" stores its low byte first:
//
//   name      bytes  byte 0     byte 1     byte 2   byte 3   shown as
//   --------  -----  ---------  ---------  -------  -------  -----------
//   gray8     1      grey                                    grey
//   a8        1      alpha                                   black, alpha
//   rgb565    2      GGGBBBBB   RRRRRGGG                     RGB (LE)
//   rgb565be  2      RRRRRGGG   GGGBBBBB                     RGB (BE)
//   bgr565    2      GGGRRRRR   BBBBBGGG                     RGB (LE)
//   rgb565a8  3      GGGBBBBB   RRRRRGGG   alpha             RGBA
//   rgb888    3      R          G          B                 RGB
//   bgr888    3      B          G          R                 RGB
//   argb8888  4      A          R          G        B        RGBA
//   rgba8888  4      R          G          B        A        RGBA
//   bgra8888  4      B          G          R        A        RGBA
//   abgr8888  4      A          B          G        R        RGBA
//
// Reading: 5- and 6-bit channels widen to 8 bits by repeating their top bits
// (v << 3 | v >> 2, v << 2 | v >> 4), so 0 stays 0 and the maximum gives 255.
// Writing: 8-bit channels narrow to the nearest 5- or 6-bit value
// ((v * max + 127) / 255), which reads back as the same bits, so every layout
// round-trips its own bytes through RGBA exactly; grey is
// (77 R + 150 G + 29 B) >> 8 (weights summing to 256: grey in, same grey out).
//
// Default layout per pixel size, where no rule names one: the most common
// embedded memory orders, 1 gray8, 2 rgb565, 3 rgb565a8, 4 bgra8888.
#ifndef PAKMORA_BUILDER_PIXEL_LAYOUT_H
#define PAKMORA_BUILDER_PIXEL_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pakmora_format.h"

namespace pakmora_builder {

enum class PixelLayout {
  kGray8,
  kA8,
  kRgb565,
  kRgb565be,
  kBgr565,
  kRgb565a8,
  kRgb888,
  kBgr888,
  kArgb8888,
  kRgba8888,
  kBgra8888,
  kAbgr8888,
  // 8-bit indices into a palette entry of its own (bgra8888, N x 1): what
  // the builder stores for "i8".  Not one of the layouts above for showing
  // or converting: its colours are in another entry (palettes.h), so
  // pixels_to_rgba shows the indices as grey and layout_from_name does not
  // take it (the rules of parse_show do).
  kI8,
};

// The layout's name as the user writes it ("rgb565").
const char *layout_name(PixelLayout layout);

// Looks a name up (exact, lower case).  Returns false for an unknown name.
bool layout_from_name(const std::string &name, PixelLayout &layout);

// layout_from_name, and "i8" (what build and its manifests take).
bool build_layout_from_name(const std::string &name, PixelLayout &layout);

// Every layout name, comma-separated, for messages and help.
std::string layout_names();

// Bytes of one pixel: 1 to 4.
uint32_t layout_bytes(PixelLayout layout);

// What a PNG needs to keep of the pixel: 1 grey, 2 grey + alpha, 3 RGB,
// 4 RGBA.
uint32_t layout_channels(PixelLayout layout);

// The default for a pixel size of 1 to 4 bytes (table above).  Any other
// size gives gray8; callers hold sizes from a type code or a tiled picture,
// which are 1 to 4.
PixelLayout default_layout(uint32_t bytes_per_pixel);

// Converts count pixels of layout at src to 8-bit R, G, B, A at rgba
// (4 * count bytes).  src holds count * layout_bytes(layout) bytes.
void pixels_to_rgba(const uint8_t *src, size_t count, PixelLayout layout, uint8_t *rgba);

// What happens to alpha on the way from RGBA to a layout.
enum class AlphaMode {
  kKeep,         // colours as they stand; alpha stored where the layout has it
  kFlatten,      // the pixel over a background colour, then opaque
  kPremultiply,  // colours multiplied by alpha, alpha stored where the layout has it
};

// How 8-bit channels reach 5- and 6-bit ones.  Every mode is a pure
// function of the picture (no randomness, no state between pictures), so
// the same picture always gives the same bytes.
enum class Dither {
  kNone,       // nearest value
  kBayer4,     // ordered, the 4x4 Bayer matrix
  kBayer8,     // ordered, the 8x8 Bayer matrix
  kDiffusion,  // error diffusion, 7/16 3/16 5/16 1/16, rows left to right
};

struct ConvertOptions {
  AlphaMode alpha = AlphaMode::kKeep;
  uint8_t background[3] = {255, 255, 255};  // R, G, B for kFlatten
  Dither dither = Dither::kNone;
};

// Names as a manifest writes them: "keep", "flatten", "premultiply";
// "none", "bayer4", "bayer8", "diffusion".  The lookups return false for an
// unknown name.
const char *alpha_name(AlphaMode mode);
bool alpha_from_name(const std::string &name, AlphaMode &mode);
const char *dither_name(Dither dither);
bool dither_from_name(const std::string &name, Dither &dither);

// Converts a w x h RGBA picture (rows top to bottom, 4 * w * h bytes) into
// layout at out (w * h * layout_bytes(layout) bytes).  Alpha is treated
// first (options.alpha), then channels narrow with options.dither; layouts
// with only 8-bit channels ignore the dither.
void rgba_to_pixels(const uint8_t *rgba, uint32_t w, uint32_t h, PixelLayout layout,
                    const ConvertOptions &options, uint8_t *out);

// The user's choice of layout per type code.
struct ShowRule {
  uint8_t type;
  PixelLayout layout;
};
using ShowMap = std::vector<ShowRule>;

// Type code 39 (a tiled picture after decompression) fixes no pixel size:
// its pixels have the size stored in the tiled picture.  A rule for 39 is
// taken for any size and used only where the sizes agree.
constexpr uint8_t kTypeTiled = PAKMORA_TYPE_TILED;

// Parses "1=rgb565,11=argb8888,30=gray8" and adds its rules to map (so the
// option may be given more than once).  Type codes are decimal, 0 to 255.
// Returns false with error set, map unchanged, for an empty item, an item
// without "=", a type code that is no number or above 255, type 38 (JPEG
// blocks have no pixels), a type given twice, an unknown layout name, or a
// layout whose pixel size differs from the type's.  Messages start with
// "--show: ".
bool parse_show(const std::string &text, ShowMap &map, std::string &error);

// Adds one rule, checked as parse_show checks an item; error names the rule
// by what (e.g. "[layouts] 32").  Returns false with error set, map unchanged.
bool add_show_rule(const std::string &code, const std::string &layout, const std::string &what,
                   ShowMap &map, std::string &error);

// The rules of map whose type code is not in seen (each code that an entry
// was shown under): "type 5 (rgb888)", ..., for the note that a rule
// matched no entry.
std::vector<std::string> unused_rules(const ShowMap &map, const std::vector<uint8_t> &seen);

// The layout to show pixels of bytes_per_pixel bytes under the given type
// codes, tried in order (the stored type, then the type the pixels had
// before compression, when known; pass the same code twice otherwise): the
// first rule for one of them whose layout has that pixel size, else the
// default for the size.
PixelLayout layout_for(const ShowMap &map, uint8_t type, uint8_t raw_type,
                       uint32_t bytes_per_pixel);

}  // namespace pakmora_builder

#endif
