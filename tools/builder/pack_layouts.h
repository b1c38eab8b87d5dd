// SPDX-License-Identifier: MIT
// The layouts a pack says its pixels hold: its layout note
// (pakmora_layouts.h) in the header bytes the format leaves to the maker.
// Readers take, for pixels of one size: the user's rule (--show, --layouts,
// a manifest's [layouts]) first, then the note, then the default for the
// size; the builder writes the note of what it stored.
#ifndef PAKMORA_BUILDER_PACK_LAYOUTS_H
#define PAKMORA_BUILDER_PACK_LAYOUTS_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "pixel_layout.h"

namespace pakmora_builder {

// The note's value of a layout (PAKMORA_PIXELS_*), and back.  Every layout
// has a value; a value without a layout here (0, unknown) gives nullopt.
int pixels_code(PixelLayout layout);
std::optional<PixelLayout> layout_of_code(int code);

// The layouts a pack's 16 header bytes note, by pixel size (index 0: 1-byte
// pixels).  All nullopt when the pack has no note or a damaged one.
using NotedLayouts = std::array<std::optional<PixelLayout>, 4>;
NotedLayouts noted_layouts(const uint8_t header[16]);

// The layout for pixels of bytes_per_pixel bytes: the first rule of map for
// type, then raw_type, of that pixel size (as layout_for); else the note's
// layout for the size; else the default for the size.
PixelLayout pack_layout_for(const ShowMap &map, const NotedLayouts &noted, uint8_t type,
                            uint8_t raw_type, uint32_t bytes_per_pixel);

// The note of the layouts a pack's pictures were stored in: one layout per
// pixel size.  Returns false (header untouched) when a pixel size has two
// layouts or there is no layout at all; else writes bytes 6..12 and 15.
bool write_layout_note(const std::vector<PixelLayout> &used, uint8_t header[16]);

}  // namespace pakmora_builder

#endif
