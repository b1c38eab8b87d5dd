// SPDX-License-Identifier: MIT
// What the reader's tests share: cutting a rectangle out of a raw picture,
// and an LZ4 block of exactly a picture's raw size.
#ifndef PAKMORA_TESTS_READER_FIXTURES_H
#define PAKMORA_TESTS_READER_FIXTURES_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "packmaker.h"

namespace reader_fixtures {

// The rectangle (x, y, w, h) of a raw picture, rows back to back.
inline std::vector<uint8_t> cut(const packmaker::SamplePicture &p, int x, int y, int w, int h) {
  const size_t bpp = size_t(packmaker::bytes_per_pixel(p.type));
  std::vector<uint8_t> out;
  for (int r = 0; r < h; ++r) {
    const auto from = p.payload.begin() + long((size_t(y + r) * p.width + size_t(x)) * bpp);
    out.insert(out.end(), from, from + long(size_t(w) * bpp));
  }
  return out;
}

// An LZ4 block of exactly the raw size: 100 x 100 pixels of type 5 (which
// compression keeps) of noise and a zero tail of 129 bytes.  One sequence of
// 29,872 literals and a 123-byte match, then 5 literals: 1 + 118 + 29,872 +
// 2 + 1 + 1 + 5 = 30,000 bytes, the raw size.
inline std::vector<uint8_t> exact_block(std::vector<uint8_t> &pixels) {
  pixels = packmaker::make_pixels(packmaker::PixelKind::kNoise, 100, 100, 3, 11);
  std::fill(pixels.end() - 129, pixels.end(), uint8_t(0));
  std::vector<uint8_t> block;
  const size_t literals = 30000 - 128;
  block.push_back(0xFF);  // 15 literals and more; a match of 15 + 4 and more
  for (size_t n = literals - 15;; n -= 255) {
    block.push_back(uint8_t(n >= 255 ? 255 : n));
    if (n < 255) break;
  }
  block.insert(block.end(), pixels.begin(), pixels.begin() + long(literals));
  block.push_back(1);  // offset 1: the zero before
  block.push_back(0);
  block.push_back(uint8_t(123 - 4 - 15));
  block.push_back(0x50);  // the last 5 literals
  block.insert(block.end(), pixels.end() - 5, pixels.end());
  return block;
}

}  // namespace reader_fixtures

#endif
