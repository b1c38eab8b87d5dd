// SPDX-License-Identifier: MIT
// The reader's own LZ4 block decoder against liblz4: valid blocks of many
// shapes decode to their input in every form (memory, callback windows,
// early stop); hostile blocks get liblz4's verdict, and no form reads or
// writes outside its buffers (the buffers are exactly sized, for ASan).
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reader/lz4_block.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Linear congruential bytes: one seed gives the same bytes on every run. The top byte of the state
// is taken because the low bits of such a generator repeat after short cycles, which would give
// the compressor matches where literal runs are wanted.
Bytes noise(size_t n, uint32_t seed) {
  Bytes out(n);
  for (auto &b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return out;
}

// The factor 37 is odd, so bytes within a period of up to 256 differ and the shortest repeat
// distance is the period itself: period 3 gives 1, 38, 75, 1, 38 and so on. Matches then overlap
// their own output. The period must not be 0.
Bytes periodic(size_t n, size_t period) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i % period * 37 + 1);
  return out;
}

// The result is trimmed to the block's exact length, so a decoder reading past the block leaves
// the allocation. Empty input still gives a block of one zero token.
Bytes compress(const Bytes &in, int level) {
  Bytes out(size_t(LZ4_compressBound(int(in.size()))));
  const char none = 0;  // liblz4 takes no null input, even of 0 bytes
  const int n =
      LZ4_compress_HC(in.empty() ? &none : reinterpret_cast<const char *>(in.data()),
                      reinterpret_cast<char *>(out.data()), int(in.size()), int(out.size()), level);
  EXPECT_GT(n, 0);
  out.resize(size_t(n));
  return out;
}

// Returns liblz4's byte count, or a negative value on refusal. The output keeps its full capacity,
// zero-filled, so callers compare no more than the returned count.
int theirs(const Bytes &block, size_t capacity, Bytes *out) {
  out->assign(capacity, 0);
  return LZ4_decompress_safe(reinterpret_cast<const char *>(block.data()),
                             reinterpret_cast<char *>(out->data()), int(block.size()),
                             int(capacity));
}

// The block behind a callback, counting calls; fails the call numbered
// fail_at (from 1).
struct Source {
  // Borrowed, not copied: the block must outlive the source.
  const Bytes *block;
  // Calls are counted before the comparison with fail_at, so the default 0 matches none and no
  // call fails.
  int calls = 0, fail_at = 0;
  // The two expectations hold the decoder to its side of the callback: no empty reads, and none
  // that run past the block's end.
  static int read(void *user, uint64_t offset, void *buffer, size_t length) {
    auto *s = static_cast<Source *>(user);
    ++s->calls;
    EXPECT_GT(length, 0u);
    EXPECT_LE(offset + length, s->block->size());
    if (s->calls == s->fail_at) return -1;
    std::memcpy(buffer, s->block->data() + offset, length);
    return 0;
  }
};

// Sets the source's block but leaves its call count alone, so a test that checks counts needs a
// fresh Source for each decode. A stop of size_t(-1) lies beyond any capacity and asks for the
// whole block.
int through_window(const Bytes &block, size_t window, Bytes *out, size_t capacity, size_t stop,
                   Source *s) {
  Bytes win(window);
  s->block = &block;
  pakmora_lz4_source src{Source::read, s, 0, block.size(), win.data(), window};
  out->assign(capacity, 0);
  return pakmora_lz4_decode_source(&src, out->data(), capacity, stop);
}

struct Valid {
  const char *label;
  Bytes data;
};

std::vector<Valid> valid_cases() {
  Bytes runs;
  // Run lengths go 1, 8, 15 up to 50, then 7, 14 and so on, with a new byte each time so that
  // neighbours don't merge. They fall on both sides of 4, the shortest match, and of 19, where a
  // match length needs an extra byte.
  for (int k = 0; k < 40; ++k) runs.insert(runs.end(), size_t(k * 7 % 50 + 1), uint8_t(k));
  Bytes mixed = noise(300, 3);
  const Bytes zeros(5000, 0);
  mixed.insert(mixed.end(), zeros.begin(), zeros.end());
  const Bytes tail = noise(40, 4);
  mixed.insert(mixed.end(), tail.begin(), tail.end());
  return {
      {"empty", {}},
      {"one byte", {42}},
      {"twelve bytes", noise(12, 1)},
      {"noise: literals only, 255 extensions", noise(2000, 2)},
      {"runs of one byte (offset 1)", runs},
      {"period 2", periodic(3000, 2)},
      {"period 3", periodic(3000, 3)},
      {"period 5", periodic(900, 5)},
      {"period 9", periodic(900, 9)},
      {"long match: 255 extensions", Bytes(70000, 7)},
      {"noise, zeros, noise", mixed},
  };
}

TEST(Lz4Block, ValidBlocksDecodeInEveryForm) {
  for (const Valid &v : valid_cases()) {
    for (int level : {1, 9, 12}) {
      SCOPED_TRACE(std::string(v.label) + " level " + std::to_string(level));
      const Bytes block = compress(v.data, level);
      const size_t n = v.data.size();
      for (size_t slack : {size_t(0), size_t(1), size_t(64)}) {
        Bytes out(n + slack), ref;
        const int got = pakmora_lz4_decode(block.data(), block.size(), out.data(), n + slack);
        ASSERT_EQ(got, int(n));
        ASSERT_EQ(theirs(block, n + slack, &ref), int(n));
        EXPECT_TRUE(std::equal(v.data.begin(), v.data.end(), out.begin()));
      }
      // Through windows of 1 byte, a few bytes and more than the block.
      for (size_t window : {size_t(1), size_t(7), size_t(256), block.size() + 10}) {
        Bytes out;
        Source s;
        ASSERT_EQ(through_window(block, window, &out, n, size_t(-1), &s), int(n)) << window;
        EXPECT_EQ(out, v.data);
        // Bounds the refills, with an allowance of one extra call per 8 block bytes. A block of
        // 800 bytes through a window of 256 may take 3 + 2 + 100 = 105 calls.
        EXPECT_LE(size_t(s.calls), block.size() / window + 2 + block.size() / 8);
      }
      // Stopping early: at least the bytes asked for, the same bytes.
      for (size_t stop : {n / 3, n / 2, n > 0 ? n - 1 : 0}) {
        Bytes part(n), viacb;
        Source s;
        const int got = pakmora_lz4_decode_until(block.data(), block.size(), part.data(), n, stop);
        ASSERT_GE(got, int(stop));
        ASSERT_LE(got, int(n));
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + got, v.data.begin()));
        // The stopping point must not depend on how the block is split into windows, so the count
        // has to equal the one from memory.
        EXPECT_EQ(through_window(block, 16, &viacb, n, stop, &s), got);
      }
    }
  }
}

// The last capacity is one byte short of the data. Just the sign is checked, since the two
// decoders number their errors differently.
TEST(Lz4Block, TooSmallADestinationFails) {
  const Bytes data = periodic(4000, 3), block = compress(data, 9);
  for (size_t cap : {size_t(0), size_t(1), size_t(100), data.size() - 1}) {
    Bytes out(cap), ref;
    EXPECT_LT(pakmora_lz4_decode(block.data(), block.size(), out.data(), cap), 0) << cap;
    EXPECT_LT(theirs(block, cap, &ref), 0) << cap;
  }
}

// Every cut of a valid block: liblz4's verdict.
TEST(Lz4Block, CutBlocksGetLiblz4sVerdict) {
  Bytes data = noise(200, 5);
  const Bytes p = periodic(300, 3);
  data.insert(data.end(), p.begin(), p.end());
  const Bytes block = compress(data, 9);
  for (size_t k = 0; k < block.size(); ++k) {
    // A copy of its own, so that a read past the cut leaves the allocation instead of finding the
    // rest of the block. Some cuts are valid blocks, such as one right after the first literal
    // run, so both verdicts occur.
    const Bytes cut(block.begin(), block.begin() + long(k));
    for (size_t cap : {data.size(), data.size() + 40}) {
      Bytes out(cap), ref;
      const int got = pakmora_lz4_decode(cut.data(), cut.size(), out.data(), cap);
      const int want = theirs(cut, cap, &ref);
      ASSERT_EQ(got >= 0, want >= 0) << "cut at " << k;
      if (got >= 0) {
        EXPECT_EQ(got, want);
      }
    }
  }
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Stops at the first zero byte and drops the terminator; zeros in a block have to come from brace
// lists.
Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

struct Hostile {
  const char *label;
  Bytes block;
  size_t capacity;
  int want; /* ours: bytes written or a PAKMORA_LZ4_* value */
};

// A token's high nibble counts literals and its low nibble is the match length less 4; 15 in
// either means more length bytes follow. Offsets are two bytes, low byte first. So 0x50, "abcde",
// 5, 0, 0x50, "vwxyz" is 5 literals, a match of 4 from the very start and 5 last literals: 14
// bytes. With 0x5F and a length byte of 0x40 the match is 15 + 4 + 64 = 83 bytes, far past a
// capacity of 30.
TEST(Lz4Block, HostileBlocksAreRefusedAsLiblz4RefusesThem) {
  const Hostile cases[] = {
      {"offset 0", cat({{0x50}, text("abcde"), {0, 0, 0x60}, text("ABCDEF")}), 64,
       PAKMORA_LZ4_OFFSET_ZERO},
      {"offset before the start", cat({{0x50}, text("abcde"), {6, 0, 0x50}, text("vwxyz")}), 64,
       PAKMORA_LZ4_MALFORMED},
      {"offset at the start (ok)", cat({{0x50}, text("abcde"), {5, 0, 0x50}, text("vwxyz")}), 64,
       14},
      {"literal run past the end", cat({{0x90}, text("abc")}), 20, PAKMORA_LZ4_MALFORMED},
      {"literal count past the end", {0xF0, 0xFF, 0xFF}, 1000, PAKMORA_LZ4_MALFORMED},
      {"match past the capacity", cat({{0x5F}, text("abcde"), {1, 0, 0x40, 0x50}, text("vwxyz")}),
       30, PAKMORA_LZ4_MALFORMED},
      {"match into the last 5 bytes", cat({{0x50}, text("abcde"), {1, 0, 0x10}, text("x")}), 10,
       PAKMORA_LZ4_MALFORMED},
      {"match count past the end", cat({{0x5F}, text("abcde"), {1, 0, 0xFF}}), 600,
       PAKMORA_LZ4_MALFORMED},
      {"no last literals", cat({{0x50}, text("abcde"), {1, 0}}), 64, PAKMORA_LZ4_MALFORMED},
      // A short match (under 19 bytes, offset 8 or more) may end anywhere
      // within the capacity, even at its end: the block must still end
      // with a literal run.
      {"a short match filling the capacity, more after",
       cat({{0xEE}, text("abcdefghijklmn"), {8, 0, 0x10}, text("x")}), 32, PAKMORA_LZ4_MALFORMED},
      {"empty block", {}, 10, PAKMORA_LZ4_MALFORMED},
      {"zero token into nothing (ok)", {0}, 0, 0},
      {"other token into nothing", {1}, 0, PAKMORA_LZ4_MALFORMED},
  };
  for (const Hostile &h : cases) {
    SCOPED_TRACE(h.label);
    Bytes out(h.capacity), ref, viacb;
    // The empty block is passed as a null pointer with length 0, which must be refused without
    // being read.
    const int got = pakmora_lz4_decode(h.block.empty() ? nullptr : h.block.data(), h.block.size(),
                                       out.data(), h.capacity);
    EXPECT_EQ(got, h.want);
    if (!h.block.empty()) {  // stopping at the capacity is the whole block
      Bytes part(h.capacity);
      EXPECT_EQ(pakmora_lz4_decode_until(h.block.data(), h.block.size(), part.data(), h.capacity,
                                         h.capacity),
                h.want);
    }
    const int want = theirs(h.block, h.capacity, &ref);
    if (h.want != PAKMORA_LZ4_OFFSET_ZERO) {  // liblz4 takes offset 0 into a large buffer
      EXPECT_EQ(want >= 0, got >= 0);
      if (got > 0) {
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, ref.begin()));
      }
    }
    if (!h.block.empty()) {
      Source s;
      // A window of 3 bytes makes tokens, offsets and literals straddle refills, and the exact
      // error value must still match the one from memory.
      EXPECT_EQ(through_window(h.block, 3, &viacb, h.capacity, size_t(-1), &s), h.want);
    }
  }
}

TEST(Lz4Block, AFailedCallbackIsAReadFailure) {
  Bytes data;
  for (uint32_t k = 0; k < 40; ++k) {  // short literal runs between matches
    const Bytes n = noise(20, k), p = periodic(50, k % 4 + 1);
    data.insert(data.end(), n.begin(), n.end());
    data.insert(data.end(), p.begin(), p.end());
  }
  const Bytes block = compress(data, 9);
  Bytes out;
  Source all;
  // A run without failures first, to learn how many calls this block and window take; the same
  // pair repeats the same calls below.
  ASSERT_EQ(through_window(block, 64, &out, data.size(), size_t(-1), &all), int(data.size()));
  // More than 3 calls keeps the last one distinct from the first and second.
  ASSERT_GT(all.calls, 3);
  // Failing the last call checks that a read error wins even when earlier windows have already
  // been decoded.
  for (int fail_at : {1, 2, all.calls}) {
    Source s;
    s.fail_at = fail_at;
    EXPECT_EQ(through_window(block, 64, &out, data.size(), size_t(-1), &s), PAKMORA_LZ4_READ)
        << fail_at;
  }
}

}  // namespace
