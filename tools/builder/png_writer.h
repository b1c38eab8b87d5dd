// SPDX-License-Identifier: MIT
// Writing a picture's pixels as a PNG file, through libpng.
//
// The PNG is 8 bits per channel, non-interlaced, with as many channels as the
// layout carries (gray8: grey; a8: grey + alpha, grey 0; rgb565a8 and the
// 8888 layouts: RGBA; the other 565 and 888 layouts: RGB), so that reading it back gives the pixels
// of pixels_to_rgba exactly.  It holds two tEXt chunks ahead of the pixels:
//
//   keyword         text
//   --------------  -------------------------------------
//   "pixel-layout"  the layout's name, e.g. "rgb565"
//   "Software"      "pakmora " and the library's version
//
// since nothing in the pack says how its pixels were meant, and whoever looks
// at the PNG later should know what was assumed.
#ifndef PAKMORA_BUILDER_PNG_WRITER_H
#define PAKMORA_BUILDER_PNG_WRITER_H

#include <cstdint>
#include <string>

#include "pixel_layout.h"

namespace pakmora_builder {

// The tEXt keyword that names the layout.
constexpr const char *kPngLayoutKey = "pixel-layout";

// Writes the w x h pixels at pixels (rows top to bottom, w * h *
// layout_bytes(layout) bytes, no gap between rows) as a PNG at path, creating
// or truncating the file.  Returns true on success; false with *error set
// (when error is not null) to the reason alone, without the path (callers
// name the file the user knows, not a temporary): w or h is 0, the system's
// reason the file cannot be created or written ("No space left on device"),
// or libpng's text.  A file left half-written by a failure is removed.
// Writes to path directly: callers wanting a safe replace pass a temporary
// file.
bool write_png(const std::string &path, const uint8_t *pixels, uint32_t w, uint32_t h,
               PixelLayout layout, std::string *error);

}  // namespace pakmora_builder

#endif
