// SPDX-License-Identifier: MIT
// Arbitrary bytes as a pack file, read through pakmora_find_entry and
// pakmora_read_region, the calls that take a pack straight from a file with
// no job around them.
//
// Input:
//   +0  u8  entry index (taken modulo the count the header gives)
//   +1  u16 x, u16 y, u16 width, u16 height   the rectangle
//   +9  u16 capacity slack                    bytes short of (or beyond) the rectangle
//   +11 the pack file
//
// Whatever the bytes, a call must return a status or exactly the bytes of
// the rectangle, write nothing beyond capacity, take no memory the file
// cannot back, and agree with itself: a rectangle read on its own is the
// same cut of the picture read whole.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "internal.h"
#include "pakmora.h"

using namespace pakmora;

namespace {

constexpr size_t kPrefix = 11;
constexpr uint64_t kMaxPicture = 4u << 20;  // pictures read whole, at most
constexpr uint8_t kGuard = 0xA5;

// The largest buffer this target takes itself, for the allocation check.
size_t g_own_largest = 0;

// Reads the rectangle into a buffer of `capacity` bytes with a guard zone
// after it; checks the guard and the result's size.
int read_checked(const std::string &path, int index, int x, int y, int w, int h, size_t capacity,
                 std::vector<uint8_t> &out) {
  out.assign(capacity + 64, kGuard);
  g_own_largest = std::max(g_own_largest, out.size());
  const int rc =
      pakmora_read_region(path.c_str(), nullptr, index, x, y, w, h, out.data(), capacity);
  for (size_t i = capacity; i < out.size(); ++i) FUZZ_CHECK(out[i] == kGuard);
  FUZZ_CHECK(rc <= int64_t(capacity));
  out.resize(rc > 0 ? size_t(rc) : 0);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kPrefix) return 0;
  // An index the table holds, mostly: modulo the header's count.
  const uint32_t count = size >= kPrefix + 6 ? get_u16(data + kPrefix + 4) : 0;
  const int index = count ? int(data[0] % count) : data[0];
  const int x = get_u16(data + 1), y = get_u16(data + 3);
  const int w = get_u16(data + 5), h = get_u16(data + 7);
  const int slack = int(get_u16(data + 9)) - 32768;
  const std::string path = fuzz::scratch().file("pack");
  fuzz::write_all(path, data + kPrefix, size - kPrefix);
  const size_t file_size = size - kPrefix;

  pakmora_entry e;
  std::memset(&e, 0, sizeof e);
  g_own_largest = 0;
  fuzz::AllocationWatch watch;
  const int found = pakmora_find_entry(path.c_str(), nullptr, index, &e);
  if (found != 0) {
    FUZZ_CHECK(found < 0);
    std::vector<uint8_t> out;
    FUZZ_CHECK(read_checked(path, index, 0, 0, 1, 1, 16, out) == found);
    return 0;
  }
  FUZZ_CHECK(e.index == index && e.bytes_per_pixel >= 1 && e.bytes_per_pixel <= 4);
  FUZZ_CHECK(uint64_t(e.offset) + 4 + e.stored <= file_size);

  // The rectangle, with a capacity near its size.
  const uint64_t bpp = uint64_t(e.bytes_per_pixel);
  const uint64_t want = uint64_t(w) * h * bpp;
  const int64_t asked = std::min<int64_t>(int64_t(want) + slack, int64_t(kMaxPicture));
  const size_t capacity = asked < 0 ? 0 : size_t(asked);
  std::vector<uint8_t> rect;
  const int rc = read_checked(path, index, x, y, w, h, capacity, rect);
  const bool inside = x + w <= e.width && y + h <= e.height;
  if (e.layout == PAKMORA_LAYOUT_JPEG) FUZZ_CHECK(rc == PAKMORA_ERR_JPEG);
  if (!inside || want > capacity) FUZZ_CHECK(rc < 0 || want == 0);
  if (rc >= 0) FUZZ_CHECK(uint64_t(rc) == (inside ? want : 0));

  // The whole picture, when small enough: the rectangle is its cut, and a
  // picture that reads whole reads in any part.
  const uint64_t row = uint64_t(e.width) * bpp, whole = row * uint32_t(e.height);
  if (e.layout != PAKMORA_LAYOUT_JPEG && whole > 0 && whole <= kMaxPicture) {
    std::vector<uint8_t> all;
    const int got = read_checked(path, index, 0, 0, e.width, e.height, size_t(whole), all);
    if (got >= 0) {
      FUZZ_CHECK(uint64_t(got) == whole);
      if (inside && want > 0 && want <= capacity) {
        FUZZ_CHECK(rc == int(want));
        for (int r = 0; r < h; ++r)
          FUZZ_CHECK(std::memcmp(rect.data() + size_t(r) * w * bpp,
                                 all.data() + (size_t(y) + r) * row + size_t(x) * bpp,
                                 size_t(w) * bpp) == 0);
      }
    }
  }
  // The table, one tile slot, the stored payload and at most the picture it
  // can expand to: nothing a small file cannot back.
  FUZZ_CHECK(watch.largest() <= std::max<uint64_t>(g_own_largest, (2u << 20) + 256 * file_size));
  return 0;
}
