// SPDX-License-Identifier: MIT
// Large synthetic pictures for the benchmarks: a desktop-like scene, so that
// LZ4 and the run-length coder meet the mix they meet in real artwork (flat
// areas, smooth ramps, text-like detail and photo-like noise), at sizes of
// several MB.
#include <algorithm>

#include "packmaker.h"

namespace packmaker {

namespace {

struct Rng {
  uint32_t s;
  uint32_t next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;  // the low bits of an LCG repeat quickly
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

enum class Panel { kFlat, kText, kPhoto, kStripes };

}  // namespace

std::vector<uint8_t> make_large_pixels(uint32_t width, uint32_t height, uint32_t bpp,
                                       uint32_t seed) {
  if (bpp < 1 || bpp > 4) return {};
  std::vector<uint8_t> out(size_t(width) * height * bpp);
  Rng rng{seed ^ 0x5BD1E995u};
  const size_t stride = size_t(width) * bpp;

  // Background: a vertical ramp, constant along each row.
  uint8_t base[4];
  for (uint8_t &b : base) b = uint8_t(rng.next());
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t shade = uint8_t(uint64_t(y) * 64 / (height ? height : 1));
    uint8_t *row = out.data() + size_t(y) * stride;
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t k = 0; k < bpp; ++k) row[size_t(x) * bpp + k] = uint8_t(base[k] + shade);
  }

  // Panels of four kinds at random places, later ones over earlier ones.
  const uint64_t panels = uint64_t(width) * height / 30000 + 1;
  for (uint64_t n = 0; n < panels; ++n) {
    const uint32_t pw = std::min(width, 40 + rng.below(360));
    const uint32_t ph = std::min(height, 30 + rng.below(270));
    const uint32_t x0 = rng.below(width - pw + 1), y0 = rng.below(height - ph + 1);
    const Panel kind = Panel(rng.below(4));
    uint8_t fg[4], bg[4];
    for (uint32_t k = 0; k < 4; ++k) {
      fg[k] = uint8_t(rng.next());
      bg[k] = uint8_t(rng.next());
    }
    uint32_t glyphs = 0;  // text: the on/off bits of the current glyph row
    for (uint32_t y = 0; y < ph; ++y) {
      uint8_t *row = out.data() + size_t(y0 + y) * stride + size_t(x0) * bpp;
      for (uint32_t x = 0; x < pw; ++x) {
        const bool border = x == 0 || y == 0 || x == pw - 1 || y == ph - 1;
        bool on = border;
        if (kind == Panel::kText && !border && y % 14 < 10 && x % 64 < 56) {
          if (x % 16 == 0) glyphs = rng.next();
          on = (glyphs >> (x % 16)) & 1;
        }
        if (kind == Panel::kStripes && !border) on = (x / 3 + y / 3) % 2 == 0;
        for (uint32_t k = 0; k < bpp; ++k) {
          uint8_t v = on ? fg[k] : bg[k];
          if (kind == Panel::kPhoto && !border)
            v = uint8_t(bg[k] + (x + 2 * y) / 4 + (k + 1) * x * y / (pw + ph) + (rng.next() & 7));
          row[size_t(x) * bpp + k] = v;
        }
      }
    }
  }
  return out;
}

}  // namespace packmaker
