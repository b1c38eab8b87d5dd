// SPDX-License-Identifier: MIT
// The palettes of a pack's i8 pictures as the inspecting commands find them
// (palettes.h), and a picture's indices in its palette's colours.
#ifndef PAKMORA_CLI_PACK_PALETTES_H
#define PAKMORA_CLI_PACK_PALETTES_H

#include <cstdint>
#include <string>
#include <vector>

#include "builder.h"
#include "pack_source.h"

namespace pakmora_cli {

// The layout entry i is shown in: the rules of map, the pack's note, the
// default for its pixel size.
pakmora_builder::PixelLayout shown_layout(const PackSource &pack, size_t i,
                                          const pakmora_builder::ShowMap &map);

// Per entry, the index of its palette for an i8 picture that has one, else
// -1 (find_palettes), with the entries shown as map and the note say.
std::vector<int> pack_palettes(const PackSource &pack, const pakmora_builder::ShowMap &map);

// The count indices at indices in the colours of palette entry `palette`,
// as RGBA in rgba (resized).  beyond: the pixels whose index lies beyond
// the palette (transparent black).  Returns false with error set to the
// status's name when the palette cannot be read.
bool colour_indices(PackSource &pack, int palette, const uint8_t *indices, size_t count,
                    std::vector<uint8_t> &rgba, size_t &beyond, std::string &error);

// The note for i8 pictures shown as grey indices (their names given):
// "2 i8 pictures ("a", "b") have no palette that can be read: shown as grey
// indices".
std::string grey_indices_note(const std::vector<std::string> &names);

}  // namespace pakmora_cli

#endif
