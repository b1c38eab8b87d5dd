// SPDX-License-Identifier: MIT
#include "pack_palettes.h"

#include "pack_facts.h"

namespace pakmora_cli {

using namespace pakmora_builder;

// Matches i8 pictures with their palettes and turns their indices into RGBA. Each entry becomes a
// probe carrying its name and, where its pixels can be used, its size and shown layout;
// find_palettes works from these probes, and an index it finds is what colour_indices takes as
// palette.
PixelLayout shown_layout(const PackSource &pack, size_t i, const ShowMap &map) {
  const pakmora_entry_info &e = pack.entries[i];
  return pack_layout_for(map, noted_layouts(pack.header), uint8_t(e.type), origin_type(e, map),
                         uint32_t(e.bytes_per_pixel));
}

std::vector<int> pack_palettes(const PackSource &pack, const ShowMap &map) {
  std::vector<PaletteProbe> probes(pack.entries.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    const pakmora_entry_info &e = pack.entries[i];
    PaletteProbe &p = probes[i];
    p.name = e.name;
    // The probe stays in place with only its name set, so probe i is still entry i.
    if (pack.status[i] != 0 || e.layout == PAKMORA_LAYOUT_JPEG) continue;
    p.bytes_per_pixel = uint32_t(e.bytes_per_pixel);
    p.width = uint32_t(e.width), p.height = uint32_t(e.height);
    p.layout = shown_layout(pack, i, map);
  }
  return find_palettes(probes);
}

bool colour_indices(PackSource &pack, int palette, const uint8_t *indices, size_t count,
                    std::vector<uint8_t> &rgba, size_t &beyond, std::string &error) {
  std::vector<uint8_t> colours;
  // Row 0 holds the colours, 4 bytes each: a palette 256 wide gives 1024 bytes and 256 colours.
  if (!read_picture_rows(pack, palette, 0, 1, colours, error)) return false;
  rgba.resize(4 * count);
  beyond =
      indices_to_rgba(indices, count, colours.data(), uint32_t(colours.size() / 4), rgba.data());
  return true;
}

std::string grey_indices_note(const std::vector<std::string> &names) {
  std::string list;
  // Five names a to e give: 5 i8 pictures ("a", "b", "c" and 2 more) have ...
  for (size_t i = 0; i < names.size() && i < 3; ++i) list += (i ? ", \"" : "\"") + names[i] + "\"";
  if (names.size() > 3) list += " and " + std::to_string(names.size() - 3) + " more";
  const bool one = names.size() == 1;
  return std::to_string(names.size()) + " i8 picture" + (one ? " (" : "s (") + list + ") ha" +
         (one ? "s" : "ve") + " no palette that can be read: shown as grey indices";
}

}  // namespace pakmora_cli
