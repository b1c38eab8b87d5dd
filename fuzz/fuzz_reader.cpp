// SPDX-License-Identifier: MIT
// Arbitrary bytes as a pack, read through the reader (pakmora_reader.h) and
// compared with the picture the job's decoders make of the same stored
// bytes.
//
// Input:
//   +0  u8  entry index (taken modulo the count)
//   +1  u16 x, u16 y, u16 width, u16 height   a rectangle (taken modulo the picture)
//   +9  u8  stride slack                      destination bytes past each row
//   +10 u8  flags: bit 0 callback input, bit 1 a cache, bits 2-3 the form,
//               bit 4 a cache of a few hundred bytes only, bit 5 no scratch
//               at all (memory input with a cache: the pack handle's way)
//   +11 the pack
//
// Whatever the bytes: the reader reads nothing outside the pack and writes
// nothing outside the destination rectangle, the scratch or the cache (guard
// zones around each stay as they were); the callback is asked only for
// bytes within the pack; a picture reads whole exactly when the job's
// decoders read it (raw rows copied, one LZ4 block, or the tiled decoder
// cropping to the size record), with the same bytes and status; and then
// any rectangle of it, with or without cache, is its cut.  A read with no
// cache (from memory, the quick way for raw pixels and whole LZ4 pictures)
// answers as the general way (a cache of no slots) does, status and bytes.
#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/tile_cache.h"
#include "codec/tile_decoder.h"
#include "format/le.h"
#include "fuzz_support.h"
#include "pakmora_reader.h"

using namespace pakmora;

namespace {

constexpr size_t kPrefix = 11;
constexpr uint64_t kMaxPicture = 4u << 20;  // pictures read whole, at most
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 32;

struct Source {
  const uint8_t *bytes;
  size_t size;
  static int read(void *user, uint64_t offset, void *buffer, size_t length) {
    const Source *s = static_cast<const Source *>(user);
    FUZZ_CHECK(offset <= s->size && length <= s->size - offset);
    std::memcpy(buffer, s->bytes + offset, length);
    return 0;
  }
};

// A buffer of n bytes between guard zones.
struct Guarded {
  std::vector<uint8_t> all;
  explicit Guarded(size_t n) : all(n + 2 * kGuardBytes, kGuard) {}
  uint8_t *data() { return all.data() + kGuardBytes; }
  size_t size() const { return all.size() - 2 * kGuardBytes; }
  void check_guards() const {
    for (size_t i = 0; i < kGuardBytes; ++i) {
      FUZZ_CHECK(all[i] == kGuard);
      FUZZ_CHECK(all[all.size() - 1 - i] == kGuard);
    }
  }
};

// The picture as the job's decoders make it from the stored bytes, for the
// layout the reader found.  Returns the bytes or a negative status.
int64_t job_view(const uint8_t *pack, const pakmora_entry_info &e, std::vector<uint8_t> &out) {
  const uint64_t raw = uint64_t(e.width) * uint32_t(e.height) * uint32_t(e.bytes_per_pixel);
  out.assign(size_t(raw), 0);
  const uint8_t *payload = pack + e.offset + 4;
  switch (e.layout) {
    case PAKMORA_LAYOUT_RAW:
    case PAKMORA_LAYOUT_RAW_TILE_SIZE:
      if (raw) std::memcpy(out.data(), pack + e.pixels_offset, size_t(raw));
      return int64_t(raw);
    case PAKMORA_LAYOUT_LZ4: {
      if (raw > 0xFFFFFB || raw > uint64_t(e.stored) * 255) return PAKMORA_ERR_MALFORMED;
      const int got =
          LZ4_decompress_safe(reinterpret_cast<const char *>(payload),
                              reinterpret_cast<char *>(out.data()), int(e.stored), int(raw));
      return got >= 0 && uint64_t(got) == raw ? int64_t(raw) : int64_t(PAKMORA_ERR_MALFORMED);
    }
    default: {
      std::vector<uint8_t> slot(sizeof(TileCache), 0);  // zeroed, as a caller's slot comes
      TileCache *cache = reinterpret_cast<TileCache *>(slot.data());
      const int32_t got = decode_tiled_rect(TiledSource{payload, e.stored, 1}, *cache, out.data(),
                                            uint32_t(out.size()), 0, 0, e.width, e.height);
      if (got == PAKMORA_ERR_MAGIC) return got;
      return got < 0 ? PAKMORA_ERR_MALFORMED : got;
    }
  }
}

// The read through a cache of no slots (the general way) gives rc and the
// bytes `out` holds (n of them); for reads without a cache.
void same_as_general(const pakmora_reader &r, int index, int x, int y, int w, int h, size_t stride,
                     void *scratch, size_t scratch_size, int rc, const uint8_t *out, size_t n) {
  pakmora_cache none;
  pakmora_cache_init(&none, nullptr, 0);
  std::vector<uint8_t> again(n ? n : 1, kGuard);
  FUZZ_CHECK(pakmora_reader_read(&r, &none, index, x, y, w, h, again.data(), stride, scratch,
                                 scratch_size) == rc);
  FUZZ_CHECK(rc < 0 || std::memcmp(again.data(), out, n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kPrefix) return 0;
  const uint8_t index_byte = data[0];
  const uint32_t ax = get_u16(data + 1), ay = get_u16(data + 3);
  const uint32_t aw = get_u16(data + 5), ah = get_u16(data + 7);
  const size_t slack = data[9];
  const uint8_t flags = data[10];
  // The pack in a heap block of its exact size, so that a read past it shows.
  const size_t n = size - kPrefix;
  std::unique_ptr<uint8_t[]> pack(new uint8_t[n ? n : 1]);
  std::memcpy(pack.get(), data + kPrefix, n);
  Source source{pack.get(), n};

  pakmora_reader r;
  const int opened = (flags & 1) ? pakmora_reader_open_callback(&r, Source::read, &source, n)
                                 : pakmora_reader_open_memory(&r, pack.get(), n);
  if (opened != 0) {
    FUZZ_CHECK(opened == PAKMORA_ERR_NOT_PACK && pakmora_reader_count(&r) == 0);
    return 0;
  }
  pakmora_reader_set_form(&r, (flags >> 2) & 3);  // 3 is refused, leaving the guess
  const int count = pakmora_reader_count(&r);
  const int index = count > 0 ? index_byte % count : index_byte;
  pakmora_entry_info e;
  const int found = pakmora_reader_entry(&r, index, &e);
  if (found != 0) {
    FUZZ_CHECK(found < 0);
    uint8_t px[4] = {kGuard, kGuard, kGuard, kGuard};
    FUZZ_CHECK(pakmora_reader_read(&r, nullptr, index, 0, 0, 1, 1, px, 4, nullptr, 0) == found);
    same_as_general(r, index, 0, 0, 1, 1, 4, nullptr, 0, found, px, 4);
    return 0;
  }
  FUZZ_CHECK(e.bytes_per_pixel >= 1 && e.bytes_per_pixel <= 4);
  FUZZ_CHECK(uint64_t(e.offset) + 4 + e.stored <= n);
  if (e.layout == PAKMORA_LAYOUT_JPEG) return 0;
  const uint64_t bpp = uint32_t(e.bytes_per_pixel);
  const uint64_t row = uint64_t(e.width) * bpp, whole = row * uint32_t(e.height);
  if (whole == 0 || whole > kMaxPicture) return 0;

  // Scratch of exactly the size asked for, and maybe a cache.
  const size_t need = pakmora_reader_scratch_size(&r, index);
  FUZZ_CHECK(need <= 2 * kMaxPicture + n);
  Guarded scratch(need);
  const bool no_scratch = (flags & 32) && !(flags & 1) && (flags & 2);
  const size_t cache_bytes = !(flags & 2) ? 0 : (flags & 16) ? 300 : size_t(whole) + 4096;
  Guarded cache_memory(cache_bytes);
  pakmora_cache cache;
  pakmora_cache_init(&cache, cache_memory.data(), cache_bytes);
  pakmora_cache *c = (flags & 2) ? &cache : nullptr;

  // The whole picture, against the job's view.
  std::vector<uint8_t> job;
  const int64_t expected = job_view(pack.get(), e, job);
  const size_t stride = size_t(row) + slack;
  Guarded all(stride * uint32_t(e.height));
  uint8_t *const scratch_at = no_scratch ? nullptr : scratch.data();
  const size_t scratch_bytes = no_scratch ? 0 : scratch.size();
  const int got = pakmora_reader_read(&r, c, index, 0, 0, e.width, e.height, all.data(), stride,
                                      scratch_at, scratch_bytes);
  all.check_guards();
  scratch.check_guards();
  cache_memory.check_guards();
  // Without scratch a read needs room in the cache, or says it lacks scratch.
  FUZZ_CHECK(got == expected || (no_scratch && got == PAKMORA_ERR_SCRATCH));
  if (!c)
    same_as_general(r, index, 0, 0, e.width, e.height, stride, scratch_at, scratch_bytes, got,
                    all.data(), all.size());
  if (got < 0) return 0;
  for (int y = 0; y < e.height; ++y) {
    FUZZ_CHECK(std::memcmp(all.data() + size_t(y) * stride, job.data() + size_t(y) * row,
                           size_t(row)) == 0);
    for (size_t k = size_t(row); k < stride; ++k)
      FUZZ_CHECK(all.data()[size_t(y) * stride + k] == kGuard);
  }

  // A rectangle and its right-hand neighbour, twice (the second time from
  // the cache when there is one): each the cut of the whole.
  const uint32_t x = ax % uint32_t(e.width), y = ay % uint32_t(e.height);
  const uint32_t w = 1 + aw % (uint32_t(e.width) - x), h = 1 + ah % (uint32_t(e.height) - y);
  for (int pass = 0; pass < 3; ++pass) {
    const uint32_t px = pass == 2 ? (x + w) % uint32_t(e.width) : x;
    const uint32_t pw = std::min(w, uint32_t(e.width) - px);
    const size_t span = size_t(pw) * bpp, rect_stride = span + slack;
    Guarded rect(rect_stride * h);
    const int rc = pakmora_reader_read(&r, c, index, int(px), int(y), int(pw), int(h), rect.data(),
                                       rect_stride, scratch_at, scratch_bytes);
    rect.check_guards();
    scratch.check_guards();
    cache_memory.check_guards();
    if (!c)
      same_as_general(r, index, int(px), int(y), int(pw), int(h), rect_stride, scratch_at,
                      scratch_bytes, rc, rect.data(), rect.size());
    if (no_scratch && rc == PAKMORA_ERR_SCRATCH) continue;
    FUZZ_CHECK(rc == int(span * h));
    for (uint32_t k = 0; k < h; ++k) {
      FUZZ_CHECK(std::memcmp(rect.data() + k * rect_stride,
                             job.data() + (size_t(y) + k) * row + size_t(px) * bpp, span) == 0);
      for (size_t b = span; b < rect_stride; ++b)
        FUZZ_CHECK(rect.data()[k * rect_stride + b] == kGuard);
    }
  }
  return 0;
}
