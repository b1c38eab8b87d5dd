// SPDX-License-Identifier: MIT
#include "pack_layouts.h"

#include <cstring>

#include "pakmora_layouts.h"

namespace pakmora_builder {

// Both lists name the layouts in the same words, so the names join them.
int pixels_code(PixelLayout layout) {
  // Starts at 1 because 0 is the unknown value, which is returned when no name matches.
  for (int code = 1; code < PAKMORA_PIXELS_COUNT; ++code)
    if (std::strcmp(pakmora_pixels_name(code), layout_name(layout)) == 0) return code;
  return PAKMORA_PIXELS_UNKNOWN;
}

std::optional<PixelLayout> layout_of_code(int code) {
  PixelLayout layout;
  // The build variant of the lookup also accepts i8, which layout_from_name refuses.
  if (code == PAKMORA_PIXELS_UNKNOWN || !build_layout_from_name(pakmora_pixels_name(code), layout))
    return std::nullopt;
  return layout;
}

NotedLayouts noted_layouts(const uint8_t header[16]) {
  NotedLayouts out;
  uint8_t codes[4];
  if (pakmora_layout_note_read(header, codes))
    for (size_t k = 0; k < 4; ++k) out[k] = layout_of_code(codes[k]);
  return out;
}

PixelLayout pack_layout_for(const ShowMap &map, const NotedLayouts &noted, uint8_t type,
                            uint8_t raw_type, uint32_t bytes_per_pixel) {
  // Every rule is tried for type before raw_type gets a turn, and a rule of another pixel size is
  // passed over, not treated as an error.
  for (uint8_t t : {type, raw_type})
    for (const ShowRule &r : map)
      if (r.type == t && layout_bytes(r.layout) == bytes_per_pixel) return r.layout;
  // The range check comes first because a size of 0 would index before the array.
  if (bytes_per_pixel >= 1 && bytes_per_pixel <= 4 && noted[bytes_per_pixel - 1])
    return *noted[bytes_per_pixel - 1];
  return default_layout(bytes_per_pixel);
}

bool write_layout_note(const std::vector<PixelLayout> &used, uint8_t header[16]) {
  // A 0 marks a pixel size that no layout has claimed yet.
  uint8_t codes[4] = {0, 0, 0, 0};
  for (PixelLayout layout : used) {
    const uint32_t k = layout_bytes(layout) - 1;
    const int code = pixels_code(layout);
    if (k > 3 || code == PAKMORA_PIXELS_UNKNOWN) return false;
    // rgb565 and rgb565be both land in slot 1 with different codes and fail here; rgb565 listed
    // twice passes.
    if (codes[k] != 0 && codes[k] != code) return false;  // two layouts of one size
    codes[k] = uint8_t(code);
  }
  if (!(codes[0] | codes[1] | codes[2] | codes[3])) return false;
  // The header is first handed on for writing here, after all the checks, so the earlier returns
  // leave it as it was.
  return pakmora_layout_note_write(header, codes) == 0;
}

}  // namespace pakmora_builder
