// SPDX-License-Identifier: MIT
// Pixels read from a pack: a buffer of height rows of width pixels of
// bytes_per_pixel bytes, seen from Python through the buffer protocol with
// the shape (height, width, bytes_per_pixel).
#ifndef PAKMORA_PYTHON_PIXELS_H
#define PAKMORA_PYTHON_PIXELS_H

#include <cstdint>
#include <string>
#include <vector>

namespace pakmora_py {

struct Pixels {
  int width = 0, height = 0, bytes_per_pixel = 0;
  std::string layout;          // the pack's note of their layout, "" when it has none
  std::vector<uint8_t> bytes;  // width * height * bytes_per_pixel
  // An i8 picture's palette, when it has one: the entry's index and its
  // colours (bgra8888, 4 bytes each).
  int palette_entry = -1;
  std::vector<uint8_t> palette;
};

}  // namespace pakmora_py

#endif
