// SPDX-License-Identifier: MIT
// Arbitrary bytes as a pack file, read through the pack handle
// (pakmora_pack_open and friends): its own scratch, grown as entries need
// it, and a cache of a size the input picks; the reader under it sees a
// mapped file with a cache and no scratch of the caller's.
//
// Input:
//   +0  u8  flags: bits 0-1 the cache (none, 300 bytes, 64 KiB, 4 MiB),
//               bits 2-3 the form (3: left to the guess)
//   +1  u16 entry index (taken modulo the count)
//   +3  4 x (u16 x, u16 y, u16 width, u16 height)   rectangles, modulo the picture
//   +35 the pack file
//
// Whatever the bytes: every call returns a status or exactly the bytes of
// the rectangle, writes nothing outside it, and agrees with itself (each
// rectangle, read again from the cache, is the same cut of the whole
// picture); every tile record handed out lies within the entry's payload.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format/le.h"
#include "fuzz_support.h"
#include "pakmora.h"
#include "pakmora_reader.h"

using namespace pakmora;

namespace {

constexpr size_t kPrefix = 35;
constexpr uint64_t kMaxPicture = 4u << 20;  // pictures read whole, at most
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;
const size_t kCacheBytes[] = {0, 300, 64 << 10, 4 << 20};

// Reads the rectangle into rows of stride bytes between guard zones, checks
// the guards and the result, and returns the rows back to back.
int read_rect(pakmora_pack *pack, int index, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
              uint32_t bpp, std::vector<uint8_t> &rows) {
  const size_t span = size_t(w) * bpp, stride = span + 3;
  std::vector<uint8_t> dst(2 * kGuardBytes + stride * h, kGuard);
  const int rc = pakmora_pack_read(pack, index, int(x), int(y), int(w), int(h),
                                   dst.data() + kGuardBytes, stride);
  for (size_t i = 0; i < kGuardBytes; ++i)
    FUZZ_CHECK(dst[i] == kGuard && dst[dst.size() - 1 - i] == kGuard);
  for (uint32_t r = 0; r < h; ++r)
    for (size_t b = span; b < stride; ++b) FUZZ_CHECK(dst[kGuardBytes + r * stride + b] == kGuard);
  FUZZ_CHECK(rc < 0 || uint64_t(rc) == uint64_t(span) * h);
  rows.clear();
  if (rc > 0)
    for (uint32_t r = 0; r < h; ++r) {
      const uint8_t *from = dst.data() + kGuardBytes + r * stride;
      rows.insert(rows.end(), from, from + span);
    }
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kPrefix) return 0;
  const uint8_t flags = data[0];
  const std::string path = fuzz::scratch().file("handle.pack");
  fuzz::write_all(path, data + kPrefix, size - kPrefix);
  const size_t file_size = size - kPrefix;

  int status = 1;
  pakmora_pack *pack = pakmora_pack_open(path.c_str(), kCacheBytes[flags & 3], &status);
  if (!pack) {
    FUZZ_CHECK(status < 0);
    return 0;
  }
  FUZZ_CHECK(status == 0);
  if (((flags >> 2) & 3) != 3) FUZZ_CHECK(pakmora_pack_set_form(pack, (flags >> 2) & 3) == 0);
  const pakmora_reader *r = pakmora_pack_reader(pack);
  const int count = pakmora_reader_count(r);
  FUZZ_CHECK(count >= 0 && uint64_t(count) * 16 + 16 <= file_size);
  if (count == 0) {
    std::vector<uint8_t> rows;
    FUZZ_CHECK(read_rect(pack, 0, 0, 0, 1, 1, 4, rows) == PAKMORA_ERR_NO_ENTRY);
    pakmora_pack_close(pack);
    return 0;
  }
  const int index = int(get_u16(data + 1) % uint32_t(count));
  pakmora_entry_info e;
  const int found = pakmora_reader_entry(r, index, &e);
  if (found != 0) {
    std::vector<uint8_t> rows;
    FUZZ_CHECK(found < 0 && read_rect(pack, index, 0, 0, 1, 1, 4, rows) == found);
    pakmora_pack_close(pack);
    return 0;
  }
  FUZZ_CHECK(uint64_t(e.offset) + 4 + e.stored <= file_size);
  if (e.layout == PAKMORA_LAYOUT_TILED) {
    const uint32_t tiles = std::min<uint32_t>(e.tiles, 64);
    for (uint32_t t = 0; t < tiles; ++t) {
      uint32_t off = 0, len = 0;
      if (pakmora_reader_tile(r, index, t, &off, &len) == 0)
        FUZZ_CHECK(uint64_t(off) + len <= e.stored);
    }
  }
  const uint32_t bpp = uint32_t(e.bytes_per_pixel);
  const uint64_t whole = uint64_t(uint32_t(e.width)) * uint32_t(e.height) * bpp;
  if (e.layout == PAKMORA_LAYOUT_JPEG || whole == 0 || whole > kMaxPicture) {
    std::vector<uint8_t> rows;
    const int rc = read_rect(pack, index, 0, 0, e.width ? 1 : 0, e.height ? 1 : 0, bpp, rows);
    if (e.layout == PAKMORA_LAYOUT_JPEG) FUZZ_CHECK(rc == PAKMORA_ERR_JPEG);
    pakmora_pack_close(pack);
    return 0;
  }

  // Rectangles first (what a viewer asks), then the whole picture: each
  // rectangle read twice gives the same rows, and is the whole one's cut.
  struct Rect {
    uint32_t x, y, w, h;
    std::vector<uint8_t> rows;
    int rc;
  } rects[4];
  const uint32_t pw = uint32_t(e.width), ph = uint32_t(e.height);
  for (int k = 0; k < 4; ++k) {
    const uint8_t *a = data + 3 + 8 * k;
    Rect &q = rects[k];
    q.x = get_u16(a) % pw;
    q.y = get_u16(a + 2) % ph;
    q.w = 1 + get_u16(a + 4) % (pw - q.x);
    q.h = 1 + get_u16(a + 6) % (ph - q.y);
    q.rc = read_rect(pack, index, q.x, q.y, q.w, q.h, bpp, q.rows);
    std::vector<uint8_t> again;
    const int rc = read_rect(pack, index, q.x, q.y, q.w, q.h, bpp, again);
    if (q.rc >= 0) FUZZ_CHECK(rc == q.rc && again == q.rows);
  }
  std::vector<uint8_t> all;
  const int got = read_rect(pack, index, 0, 0, pw, ph, bpp, all);
  if (got >= 0)
    for (const Rect &q : rects) {
      FUZZ_CHECK(q.rc >= 0);  // a picture that reads whole reads in any part
      for (uint32_t y = 0; y < q.h; ++y)
        FUZZ_CHECK(std::memcmp(q.rows.data() + size_t(y) * q.w * bpp,
                               all.data() + (size_t(q.y + y) * pw + q.x) * bpp,
                               size_t(q.w) * bpp) == 0);
    }
  pakmora_pack_close(pack);
  return 0;
}
