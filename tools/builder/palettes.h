// SPDX-License-Identifier: MIT
// Which entry of a pack is an i8 picture's palette, and the picture in its
// colours: what preview, extract and the Python module show.
//
// A palette is an entry of 4-byte pixels shown as bgra8888, 1 to 256 wide
// and 1 high.  An i8 picture's palette is its own, the entry right after
// it when that is a palette named as the builder names own palettes (the
// picture's name's first 7 bytes and '~'); otherwise the nearest palette
// before it whose name does not end in '~' (a shared one).  The builder
// places palettes so that this finds the one each picture was made with.
#ifndef PAKMORA_BUILDER_PALETTES_H
#define PAKMORA_BUILDER_PALETTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pixel_layout.h"

namespace pakmora_builder {

// The most colours a palette holds.
constexpr uint32_t kPaletteColours = 256;

// What finding palettes needs of one entry, as a tool shows it.
struct PaletteProbe {
  std::string name;                          // as stored, up to its first NUL (at most 8 bytes)
  PixelLayout layout = PixelLayout::kGray8;  // the layout its pixels are shown in
  uint32_t bytes_per_pixel = 0;  // 0: no pixels (a JPEG block, an entry that cannot be read)
  uint32_t width = 0, height = 0;
};

// The name of the palette a picture of this name gets of its own: its first
// 7 bytes and '~'.
std::string own_palette_name(const std::string &picture);

// Whether an entry is a palette (above).
bool is_palette(const PaletteProbe &entry);

// Per entry, its palette's index for an i8 picture (layout kI8, 1-byte
// pixels) that has one; -1 for every other entry and for an i8 picture
// without a palette.  An entry after an i8 picture named as its own palette
// but that cannot be read (no pixels) leaves the picture without one.
std::vector<int> find_palettes(const std::vector<PaletteProbe> &entries);

// The count indices at indices as RGBA (4 bytes each) at rgba, from the
// palette's colours (colours x 4 bytes of bgra8888).  An index at or beyond
// colours gives transparent black.  Returns the count of such pixels.
size_t indices_to_rgba(const uint8_t *indices, size_t count, const uint8_t *palette,
                       uint32_t colours, uint8_t *rgba);

}  // namespace pakmora_builder

#endif
