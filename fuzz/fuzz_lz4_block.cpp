// SPDX-License-Identifier: MIT
// The reader's own LZ4 block decoder against liblz4's LZ4_decompress_safe:
// on valid blocks made from the input and on the input itself as a hostile
// block, both give the same verdict and, on success, the same bytes.  The
// callback form and the early stop agree with the memory form.
//
// Input: [level] [capacity selector] [window selector] [stop selector] bytes...
#include <lz4.h>
#include <lz4hc.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "reader/lz4_block.h"

namespace {

struct Span {
  const uint8_t *p;
  size_t n;
  int calls;
};

int read_span(void *user, uint64_t offset, void *buffer, size_t length) {
  Span *s = static_cast<Span *>(user);
  FUZZ_CHECK(length > 0 && offset <= s->n && length <= s->n - offset);
  std::memcpy(buffer, s->p + offset, length);
  ++s->calls;
  return 0;
}

bool same(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, size_t n) {
  return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
}

// Both decoders on block[0, n) into capacity bytes.
void compare(const uint8_t *block, size_t n, size_t capacity, size_t window, size_t stop) {
  std::vector<uint8_t> ours(capacity), theirs(capacity);
  const int got = pakmora_lz4_decode(block, n, ours.data(), capacity);
  const int want =
      LZ4_decompress_safe(reinterpret_cast<const char *>(block),
                          reinterpret_cast<char *>(theirs.data()), int(n), int(capacity));
  FUZZ_CHECK(got >= -3 && got <= int(capacity));
  // A match of offset 0 is refused here; liblz4 may take it and copy
  // whatever its wide copies left, so there is nothing to compare.
  if (got != PAKMORA_LZ4_OFFSET_ZERO) {
    if ((got >= 0) != (want >= 0)) {
      std::fprintf(stderr, "n=%zu cap=%zu got=%d want=%d:", n, capacity, got, want);
      for (size_t i = 0; i < n; ++i) std::fprintf(stderr, " %02x", block[i]);
      std::fprintf(stderr, "\n");
    }
    FUZZ_CHECK((got >= 0) == (want >= 0));
    if (got >= 0) {
      FUZZ_CHECK(got == want);
      FUZZ_CHECK(same(ours, theirs, size_t(got)));
    }
  }

  // Through a callback and a small window: the same verdict and bytes.
  std::vector<uint8_t> win(window), viacb(capacity);
  Span span{block, n, 0};
  pakmora_lz4_source src{read_span, &span, 0, n, win.data(), window};
  const int cb = pakmora_lz4_decode_source(&src, viacb.data(), capacity, size_t(-1));
  FUZZ_CHECK(cb == got || (n == 0 && cb == PAKMORA_LZ4_MALFORMED));
  if (cb > 0) FUZZ_CHECK(same(viacb, ours, size_t(cb)));

  // Stopping early: a prefix of the whole output, up to a sequence's end.
  std::vector<uint8_t> part(capacity);
  const int until = pakmora_lz4_decode_until(block, n, part.data(), capacity, stop);
  if (got >= 0) {
    FUZZ_CHECK(until >= 0 && until <= got);
    FUZZ_CHECK(size_t(until) >= stop || until == got);
    FUZZ_CHECK(same(part, ours, size_t(until)));
  }
  Span span2{block, n, 0};
  pakmora_lz4_source src2{read_span, &span2, 0, n, win.data(), window};
  std::vector<uint8_t> part_cb(capacity);
  FUZZ_CHECK(pakmora_lz4_decode_source(&src2, part_cb.data(), capacity, stop) == until || n == 0);
  if (until > 0) FUZZ_CHECK(same(part_cb, part, size_t(until)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const int level = data[0] % 13;
  const uint8_t cap_sel = data[1];
  const size_t window = size_t(data[2]) % 64 + 1;
  const uint8_t stop_sel = data[3];
  const uint8_t *bytes = data + 4;
  const size_t n = size - 4;
  // A copy of exactly the block's size, so a read past it is caught.
  std::vector<uint8_t> hostile(bytes, bytes + n);

  // A valid block of the bytes: exact capacity, more, and less.
  std::vector<uint8_t> block(size_t(LZ4_compressBound(int(n))) + 1);
  const int made =
      LZ4_compress_HC(reinterpret_cast<const char *>(bytes), reinterpret_cast<char *>(block.data()),
                      int(n), int(block.size()), level);
  FUZZ_CHECK(made > 0);
  block.resize(size_t(made));
  std::vector<uint8_t> out(n);
  FUZZ_CHECK(pakmora_lz4_decode(block.data(), block.size(), out.data(), n) == int(n));
  FUZZ_CHECK(n == 0 || std::memcmp(out.data(), bytes, n) == 0);
  const size_t stop = n * stop_sel / 255;
  compare(block.data(), block.size(), n, window, stop);
  compare(block.data(), block.size(), n + cap_sel % 40, window, stop);
  compare(block.data(), block.size(), n * cap_sel / 256, window, stop);

  // The input as a block, into a capacity the selector gives.
  if (n > 0) {
    const size_t capacity = size_t(cap_sel) * 16 + cap_sel % 17;
    compare(hostile.data(), hostile.size(), capacity, window, size_t(stop_sel) * 8);
  }
  return 0;
}
