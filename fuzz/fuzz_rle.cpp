// SPDX-License-Identifier: MIT
// Run-length codec: encode -> decode round trip, the capacity cut, and
// decoding of arbitrary streams under a pixel budget.
//
// Input: [pixel size selector] [capacity selector] [budget selector] pixels...
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "internal.h"

using namespace pakmora;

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
  return 0;
}
