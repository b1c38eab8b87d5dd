// SPDX-License-Identifier: MIT
// Comparing pictures of two packs, shared by diff and verify.
//
// A picture is read in bands of rows, so that two pictures of any size are
// compared in bounded memory.
//
// Type codes: compression renames some codes (1 -> 14, 34 -> 35, ...) and
// stores every picture of a tiled pack under 39, so a code and the code it
// compresses to are one kind of picture, and 39 stands for any picture
// kind.  The mapping is the format layer's (pakmora_type_compressed).
#ifndef PAKMORA_CLI_PACK_COMPARE_H
#define PAKMORA_CLI_PACK_COMPARE_H

#include <cstdint>
#include <string>
#include <vector>

#include "pack_source.h"

namespace pakmora_cli {

// Where one picture's pixels come from: read through the reader (which
// decodes an LZ4 block or the tiles of a tiled picture on the fly), or the
// entry's stored payload when the caller knows it holds the pixels raw.
struct PictureRef {
  enum class From { kPicture, kStored };
  From from = From::kPicture;
  PackSource *pack = nullptr;
  int index = 0;  // the entry's place in the table
  uint32_t width = 0, height = 0, bytes_per_pixel = 0;
};

// The outcome of comparing two pictures of one width, height and pixel size.
struct PixelMatch {
  bool same = true;
  uint32_t x = 0, y = 0;  // the first differing pixel, in row order, when !same
};

// Reads rows [y, y + rows) of the picture into out (resized to fit).
// Returns false with error set when the read fails.
bool read_rows(const PictureRef &picture, uint32_t y, uint32_t rows, std::vector<uint8_t> &out,
               std::string &error);

// Compares two pictures band by band.  Their width, height and
// bytes_per_pixel must agree (callers report a difference there first).
// Returns false when a read fails, with error set to the failing side's
// name (side_a or side_b), ": " and what failed.
bool compare_pixels(const PictureRef &a, const PictureRef &b, PixelMatch &match, std::string &error,
                    const char *side_a = "A", const char *side_b = "B");

// The first byte at which two byte strings differ, or the length of the
// shorter when one is the other's start; SIZE_MAX when they are equal.
size_t first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

// True when two stored type codes name one kind of picture: equal, one the
// compressed form of the other, or either 39 (a tiled picture keeps no code
// of its own).  38 (a JPEG block) matches only itself.
bool same_kind(int type_a, int type_b);

// A name or path as text to print inside double quotes: printable ASCII as
// it stands, '"' and '\' escaped, every other byte as \xNN.
std::string quoted_text(const std::string &bytes);

}  // namespace pakmora_cli

#endif
