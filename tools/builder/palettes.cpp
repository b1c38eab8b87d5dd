// SPDX-License-Identifier: MIT
#include "palettes.h"

#include <algorithm>

namespace pakmora_builder {

// Pairs pictures with palettes and turns indices into colours. find_palettes walks the entries
// once in order, carrying the latest shared palette, and looks one entry ahead for a palette named
// by own_palette_name; the order of entries therefore decides the result. indices_to_rgba then
// applies the colours of the palette found.
std::string own_palette_name(const std::string &picture) {
  return picture.substr(0, std::min<size_t>(picture.size(), 7)) + "~";
}

bool is_palette(const PaletteProbe &e) {
  return e.bytes_per_pixel == 4 && e.layout == PixelLayout::kBgra8888 && e.height == 1 &&
         e.width >= 1 && e.width <= kPaletteColours;
}

namespace {

// An empty name counts as shared, and the test for it keeps back() off an empty string.
bool shared_name(const std::string &name) { return name.empty() || name.back() != '~'; }

bool indexed(const PaletteProbe &e) {
  return e.bytes_per_pixel == 1 && e.layout == PixelLayout::kI8;
}

}  // namespace

std::vector<int> find_palettes(const std::vector<PaletteProbe> &entries) {
  std::vector<int> out(entries.size(), -1);
  int shared = -1;  // the nearest shared palette so far
  for (size_t i = 0; i < entries.size(); ++i) {
    const PaletteProbe &e = entries[i];
    if (indexed(e)) {
      const PaletteProbe *next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
      // The name alone settles whether the next entry is meant for this picture; its pixels then
      // decide between own, none and shared.
      if (next && next->name == own_palette_name(e.name)) {
        if (is_palette(*next))
          out[i] = int(i + 1);
        else if (next->bytes_per_pixel == 0)
          continue;  // its own, unreadable: none
        else
          out[i] = shared;
      } else {
        // Still -1 when no shared palette has come before this picture.
        out[i] = shared;
      }
    } else if (is_palette(e) && shared_name(e.name)) {
      shared = int(i);
    }
  }
  return out;
}

size_t indices_to_rgba(const uint8_t *indices, size_t count, const uint8_t *palette,
                       uint32_t colours, uint8_t *rgba) {
  size_t beyond = 0;
  for (size_t i = 0; i < count; ++i, rgba += 4) {
    const uint32_t k = indices[i];
    // With 16 colours, index 16 is the first one out of range; the test keeps the read inside the
    // palette.
    if (k >= colours) {
      rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
      ++beyond;
      continue;
    }
    const uint8_t *c = palette + 4 * k;  // B, G, R, A
    rgba[0] = c[2], rgba[1] = c[1], rgba[2] = c[0], rgba[3] = c[3];
  }
  return beyond;
}

}  // namespace pakmora_builder
