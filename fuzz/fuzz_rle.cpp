// SPDX-License-Identifier: MIT
// Run-length codec: encode -> decode round trip, the capacity cut, and
// decoding of arbitrary streams under a pixel budget, and the same streams
// decoded straight into a rectangle of a tile (against a plain decode
// cropped).
//
// Input: [pixel size selector] [capacity selector] [budget selector] pixels...
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "internal.h"
#include "reader/reader_internal.h"

using namespace pakmora;

namespace {

// The stream decoded pixel by pixel, at most budget pixels, whole ones only.
uint32_t plain_decode(const uint8_t *s, size_t n, uint32_t bpp, uint32_t budget, uint8_t *out) {
  uint32_t made = 0;
  size_t i = 0;
  while (i < n && made < budget) {
    const uint32_t header = s[i++], count = header & 0x7Fu;
    for (uint32_t k = 0; k < count && made < budget; ++k, ++made) {
      const size_t from = header & 0x80u ? i : i + size_t(k) * bpp;
      if (from + bpp > n) return made;
      std::memcpy(out + size_t(made) * bpp, s + from, bpp);
    }
    i += header & 0x80u ? bpp : size_t(count) * bpp;
  }
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const int ps = data[0] % 4 + 1;
  const uint8_t cap_sel = data[1];
  const int32_t budget = data[2];
  const uint8_t *pixels = data + 3;
  size_t bytes = size - 3;
  if (bytes > kScratchSize) bytes = kScratchSize;
  const uint32_t count = uint32_t(bytes / size_t(ps));

  // Whole stream, within its bound.
  const size_t bound = size_t(count) * size_t(ps + 1);
  std::vector<uint8_t> stream(bound);
  uint32_t covered = 0;
  const int32_t n = rle_encode(pixels, stream.data(), count, uint32_t(bound), ps, &covered);
  FUZZ_CHECK(n >= 0 && size_t(n) <= bound && covered == count);
  FUZZ_CHECK((n == 0) == (count == 0));

  // Decodes back to the pixels, also with a budget larger than needed.
  std::vector<uint8_t> back(size_t(count) * size_t(ps));
  FUZZ_CHECK(rle_decode(stream.data(), n, back.data(), int32_t(count), ps) == int32_t(count));
  FUZZ_CHECK(back.empty() || std::memcmp(back.data(), pixels, back.size()) == 0);

  // A smaller capacity writes a prefix of the whole stream, made of whole
  // packets that decode to a prefix of the pixels.
  const uint32_t cap = uint32_t(uint64_t(n) * cap_sel / 255);
  std::vector<uint8_t> cut(cap);
  uint32_t cut_covered = 0;
  const int32_t m = rle_encode(pixels, cut.data(), count, cap, ps, &cut_covered);
  FUZZ_CHECK(m >= 0 && uint32_t(m) <= cap && m <= n && cut_covered <= count);
  FUZZ_CHECK(m == 0 || std::memcmp(cut.data(), stream.data(), size_t(m)) == 0);
  FUZZ_CHECK((m == n) == (cut_covered == count));
  std::vector<uint8_t> part(size_t(cut_covered) * size_t(ps));
  FUZZ_CHECK(rle_decode(cut.data(), m, part.data(), int32_t(cut_covered), ps) ==
             int32_t(cut_covered));
  FUZZ_CHECK(part.empty() || std::memcmp(part.data(), pixels, part.size()) == 0);

  // Arbitrary bytes as a stream: never more than the budget, never a read
  // past the stream (the buffers are exactly sized).
  std::vector<uint8_t> source(data + 3, data + size);
  std::vector<uint8_t> out(size_t(budget) * size_t(ps));
  const int32_t got = rle_decode(source.data(), int32_t(source.size()), out.data(), budget, ps);
  FUZZ_CHECK(got >= 0 && got <= budget);

  // The same bytes into a rectangle of a tile, rows 3 bytes apart more than
  // they need: the cropped plain decode, and nothing written elsewhere.
  const uint32_t bpp = uint32_t(ps);
  const uint32_t tile_w = 1 + cap_sel % 48, x0 = data[2] % tile_w;
  const uint32_t w = 1 + uint32_t(data[2] >> 3) % (tile_w - x0);
  const uint32_t y0 = (data[0] >> 2) % 6, h = 1 + (data[0] >> 5);
  const uint32_t last = (y0 + h - 1) * tile_w + x0 + w;
  std::vector<uint8_t> plain(size_t(last) * bpp);
  const uint32_t plain_made = plain_decode(source.data(), source.size(), bpp, last, plain.data());
  const size_t row_bytes = size_t(w) * bpp, stride = row_bytes + 3;
  std::vector<uint8_t> rect((h - 1) * stride + row_bytes, 0xA5);
  const uint32_t made = pakmora_rle_decode_rect(source.data(), source.size(), bpp, tile_w, x0, y0,
                                                w, h, rect.data(), stride);
  uint32_t expect = 0;
  for (uint32_t r = 0; r < h; ++r) {
    const uint32_t start = (y0 + r) * tile_w + x0;
    const uint32_t k = plain_made <= start ? 0 : std::min(plain_made - start, w);
    expect += k;
    if (k < w) break;
  }
  FUZZ_CHECK(made == expect);
  for (size_t i = 0; i < rect.size(); ++i) {
    const size_t r = i / stride, col = i % stride;
    if (col < row_bytes && uint64_t(r) * w + col / bpp < made)
      FUZZ_CHECK(rect[i] == plain[(size_t(y0 + r) * tile_w + x0) * bpp + col]);
    else
      FUZZ_CHECK(rect[i] == 0xA5);
  }
  return 0;
}
