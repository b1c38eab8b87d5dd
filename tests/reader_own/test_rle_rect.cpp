// SPDX-License-Identifier: MIT
// The run-length decoder straight into a rectangle: against a whole decode
// cropped, for arbitrary streams (whole, cut short, hostile), every pixel
// size, rectangles at the tile's edges and inside it, and strides; nothing
// outside the rectangle's rows is written and nothing past the stream read
// (exactly sized buffers, for ASan).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "reader/reader_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Lcg {
  uint32_t s;
  uint32_t next() { return s = s * 1664525u + 1013904223u, s >> 8; }
  uint32_t below(uint32_t n) { return next() % n; }
};

// A stream of packets covering about `pixels` pixels: runs, literals and
// empty packets of either kind.
Bytes stream_of(Lcg &g, uint32_t pixels, uint32_t bpp) {
  Bytes out;
  uint32_t made = 0;
  while (made < pixels) {
    const uint32_t count = g.below(8) == 0 ? 0 : 1 + g.below(g.below(2) ? 127 : 6);
    const bool run = g.below(2) != 0;
    out.push_back(uint8_t((run ? 0x80u : 0) | count));
    for (uint32_t i = 0; i < (run ? 1 : count) * bpp; ++i) out.push_back(uint8_t(g.next()));
    made += count;
  }
  return out;
}

// The stream format decoded the plainest way: pixel by pixel, at most
// budget pixels, whole pixels only.
uint32_t reference_decode(const Bytes &s, size_t n, uint32_t bpp, uint32_t budget, Bytes &out) {
  uint32_t made = 0;
  size_t i = 0;
  out.assign(size_t(budget) * bpp, 0);
  while (i < n && made < budget) {
    const uint32_t header = s[i++];
    for (uint32_t k = 0; k < (header & 0x7Fu) && made < budget; ++k) {
      const size_t from = header & 0x80u ? i : i + size_t(k) * bpp;
      if (from + bpp > n) return made;
      std::memcpy(&out[size_t(made) * bpp], &s[from], bpp);
      ++made;
    }
    if (header & 0x80u) {
      if (i + bpp > n) return made;
      i += bpp;
    } else {
      i += size_t(header & 0x7Fu) * bpp;
    }
  }
  return made;
}

struct Rect {
  uint32_t tile_w, tile_h, x0, y0, w, h;
};

constexpr uint8_t kGuard = 0xA5;

// Decodes r of the stream straight into a buffer of rows `stride` apart and
// checks it against a whole decode cropped: the pixels, the count, and the
// guard bytes around and between the rows.
void check_rect(const Bytes &stream, size_t n, uint32_t bpp, const Rect &r, size_t stride) {
  SCOPED_TRACE(testing::Message() << "bpp " << bpp << " tile " << r.tile_w << "x" << r.tile_h
                                  << " rect " << r.x0 << "," << r.y0 << " " << r.w << "x" << r.h
                                  << " stride " << stride << " n " << n);
  const Bytes src(stream.begin(), stream.begin() + ptrdiff_t(n));
  const uint32_t last = (r.y0 + r.h - 1) * r.tile_w + r.x0 + r.w;  // stream pixels needed
  Bytes whole(size_t(last) * bpp + 1);
  const uint32_t got_whole = reference_decode(src, n, bpp, last, whole);
  uint32_t expect = 0;
  for (uint32_t row = 0; row < r.h; ++row) {
    const uint32_t start = (r.y0 + row) * r.tile_w + r.x0;
    const uint32_t k = got_whole <= start ? 0 : got_whole - start < r.w ? got_whole - start : r.w;
    expect += k;
    if (k < r.w) break;
  }
  const size_t row_bytes = size_t(r.w) * bpp;
  Bytes out((r.h - 1) * stride + row_bytes, kGuard);
  const uint32_t got = pakmora_rle_decode_rect(src.data(), n, bpp, r.tile_w, r.x0, r.y0, r.w, r.h,
                                               out.data(), stride);
  ASSERT_EQ(got, expect);
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t row = i / stride, col = i % stride;
    const uint64_t pixel = uint64_t(row) * r.w + col / bpp;  // rectangle order
    if (col < row_bytes && pixel < got) {
      const size_t from = (size_t(r.y0 + row) * r.tile_w + r.x0) * bpp + col;
      ASSERT_EQ(out[i], whole[from]) << "byte " << i;
    } else {
      ASSERT_EQ(out[i], kGuard) << "byte " << i << " written outside the pixels made";
    }
  }
}

TEST(RleRect, MatchesAWholeDecodeCropped) {
  Lcg g{7};
  const Rect rects[] = {
      {64, 64, 0, 0, 64, 64},   {64, 64, 0, 0, 1, 1},   {64, 64, 63, 63, 1, 1},
      {64, 64, 5, 9, 30, 17},   {64, 64, 0, 20, 64, 3}, {64, 64, 40, 0, 24, 64},
      {37, 11, 36, 0, 1, 11},   {37, 11, 3, 10, 34, 1}, {1, 300, 0, 7, 1, 250},
      {300, 1, 150, 0, 150, 1}, {200, 3, 1, 1, 198, 2},
  };
  for (uint32_t bpp = 1; bpp <= 5; ++bpp)
    for (const Rect &r : rects)
      for (int trial = 0; trial < 6; ++trial) {
        const Bytes s = stream_of(g, r.tile_w * r.tile_h, bpp);
        const size_t row_bytes = size_t(r.w) * bpp;
        const size_t stride = trial % 3 == 0 ? row_bytes : row_bytes + 1 + g.below(9);
        check_rect(s, s.size(), bpp, r, stride);
        // Cut short anywhere: the pixels up to the cut, whole ones only.
        check_rect(s, g.below(uint32_t(s.size()) + 1), bpp, r, stride);
        check_rect(s, g.below(uint32_t(s.size()) / 8 + 1), bpp, r, stride);
      }
}

// The plain decode (one row of the budget) and the run fill at every
// destination alignment, against the reference: long runs are filled in
// aligned words where unaligned ones are dear.
TEST(RleRect, PlainDecodeAndFillAtEveryAlignment) {
  Lcg g{5};
  for (uint32_t bpp = 1; bpp <= 5; ++bpp)
    for (int trial = 0; trial < 40; ++trial) {
      const uint32_t budget = 1 + g.below(300);
      const Bytes s = stream_of(g, budget + g.below(20), bpp);
      const size_t n = trial % 4 == 0 ? g.below(uint32_t(s.size()) + 1) : s.size();
      Bytes expect;
      const uint32_t made = reference_decode(s, n, bpp, budget, expect);
      const Bytes src(s.begin(), s.begin() + ptrdiff_t(n));
      for (size_t skew = 0; skew < 4; ++skew) {
        Bytes out(skew + size_t(budget) * bpp, kGuard);
        ASSERT_EQ(pakmora_rle_decode(src.data(), n, out.data() + skew, budget, bpp), made);
        for (size_t i = 0; i < out.size(); ++i) {
          const bool made_here = i >= skew && i - skew < size_t(made) * bpp;
          ASSERT_EQ(out[i], made_here ? expect[i - skew] : kGuard)
              << "bpp " << bpp << " skew " << skew << " byte " << i;
        }
      }
    }
  const uint8_t pixel[5] = {1, 2, 3, 4, 5};
  for (uint32_t bpp = 1; bpp <= 5; ++bpp)
    for (uint32_t count = 0; count <= 70; ++count)
      for (size_t skew = 0; skew < 4; ++skew) {
        Bytes out(skew + size_t(count) * bpp + 1, kGuard);
        pakmora_rle_fill(out.data() + skew, pixel, count, bpp);
        for (size_t i = 0; i < out.size(); ++i) {
          const bool filled = i >= skew && i - skew < size_t(count) * bpp;
          ASSERT_EQ(out[i], filled ? pixel[(i - skew) % bpp] : kGuard)
              << "bpp " << bpp << " count " << count << " skew " << skew << " byte " << i;
        }
      }
}

TEST(RleRect, ArbitraryBytesStayInBounds) {
  Lcg g{99};
  for (int trial = 0; trial < 400; ++trial) {
    Bytes s(g.below(600));
    for (auto &b : s) b = uint8_t(g.next());
    const uint32_t bpp = 1 + g.below(4);
    Rect r;
    r.tile_w = 1 + g.below(70);
    r.tile_h = 1 + g.below(70);
    r.x0 = g.below(r.tile_w);
    r.y0 = g.below(r.tile_h);
    r.w = 1 + g.below(r.tile_w - r.x0);
    r.h = 1 + g.below(r.tile_h - r.y0);
    check_rect(s, s.size(), bpp, r, size_t(r.w) * bpp + g.below(3));
  }
}

TEST(RleRect, TheWholeTileIsThePlainDecode) {
  // 4 pixels of 2 bytes, 2 wide: a run of 3, then a literal of 2 (cut by
  // the budget at the last pixel).
  const Bytes s = {0x83, 1, 2, 0x02, 3, 4, 5, 6};
  Bytes out(8, kGuard);
  ASSERT_EQ(pakmora_rle_decode_rect(s.data(), s.size(), 2, 2, 0, 0, 2, 2, out.data(), 4), 4u);
  EXPECT_EQ(out, (Bytes{1, 2, 1, 2, 1, 2, 3, 4}));
}

TEST(RleRect, RefusesEmptyOrOutOfTileRectangles) {
  const Bytes s = {0xFF, 9};
  uint8_t out[4] = {kGuard, kGuard, kGuard, kGuard};
  struct Case {
    uint32_t bpp, tile_w, x0, w, h;
  } cases[] = {{0, 4, 0, 1, 1},
               {1, 4, 0, 0, 1},
               {1, 4, 0, 1, 0},
               {1, 4, 3, 2, 1},
               {1, 4, 5, 1, 1},
               {1, 4, 1, 4, 1},
               {1, 0x10000, 0, 0x10000, 0x10001}};
  for (const Case &c : cases) {
    EXPECT_EQ(
        pakmora_rle_decode_rect(s.data(), s.size(), c.bpp, c.tile_w, c.x0, 0, c.w, c.h, out, 1),
        0u);
    EXPECT_EQ(out[0], kGuard);
  }
  // No stream: nothing made.
  EXPECT_EQ(pakmora_rle_decode_rect(s.data(), 0, 1, 4, 0, 0, 4, 1, out, 4), 0u);
  EXPECT_EQ(out[0], kGuard);
}

}  // namespace
