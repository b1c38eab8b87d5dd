// SPDX-License-Identifier: MIT
// Run-length codec: packet choice, capacity cut, budget cut, cut streams,
// fills and round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "internal.h"

namespace pakmora {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string &text) {
  Bytes out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(uint8_t(std::stoul(byte, nullptr, 16)));
  return out;
}

Bytes repeat(const Bytes &pixel, size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

// count 1-byte pixels, each unlike the next.
Bytes distinct(size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) out.push_back(uint8_t(i));
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Encodes the pixels; the output has a guard zone so a write past the
// returned size shows.
Bytes encode(const Bytes &pixels, int pixel_size, uint32_t capacity = 1u << 20) {
  Bytes out(size_t(capacity) + 64, 0xEE);
  int32_t n = rle_encode(pixels.data(), out.data(), uint32_t(pixels.size() / size_t(pixel_size)),
                         capacity, pixel_size);
  EXPECT_GE(n, 0);
  for (size_t i = size_t(n); i < out.size(); ++i) {
    if (out[i] != 0xEE) {
      ADD_FAILURE() << "byte " << i << " written beyond the result " << n;
      break;
    }
  }
  out.resize(size_t(n));
  return out;
}

struct EncodeCase {
  const char *name;
  int pixel_size;
  Bytes pixels;
  Bytes stream;
};

class RleEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(RleEncode, WritesTheExpectedPackets) {
  const EncodeCase &c = GetParam();
  EXPECT_EQ(encode(c.pixels, c.pixel_size), c.stream);
}

const Bytes p = {0x5A};

INSTANTIATE_TEST_SUITE_P(
    Packets, RleEncode,
    ::testing::Values(
        EncodeCase{"literal_run_literal", 1, hex("41 42 43 43 43 44"), hex("02 41 42 83 43 01 44")},
        EncodeCase{"pairs_become_literals", 1, hex("41 41 42 42"), hex("01 41 01 41 01 42 01 42")},
        EncodeCase{"literal_stops_before_pair", 1, hex("41 42 43 43 44"),
                   hex("02 41 42 01 43 02 43 44")},
        EncodeCase{"long_run_two_byte", 2, repeat(hex("34 12"), 300),
                   hex("FF 34 12 FF 34 12 AE 34 12")},
        EncodeCase{"three_byte_pixels", 3, hex("01 02 03 01 02 03 09 09 09"),
                   hex("01 01 02 03 02 01 02 03 09 09 09")},
        EncodeCase{"empty", 1, {}, {}},
        EncodeCase{"one_pixel", 4, hex("01 02 03 04"), hex("01 01 02 03 04")},
        EncodeCase{"two_equal", 1, repeat(p, 2), hex("01 5A 01 5A")},
        EncodeCase{"three_equal", 1, repeat(p, 3), hex("83 5A")},
        EncodeCase{"run_127", 1, repeat(p, 127), hex("FF 5A")},
        EncodeCase{"run_128", 1, repeat(p, 128), hex("FF 5A 01 5A")},
        EncodeCase{"run_129", 1, repeat(p, 129), hex("FF 5A 01 5A 01 5A")},
        EncodeCase{"run_130", 1, repeat(p, 130), hex("FF 5A 83 5A")},
        EncodeCase{"literal_127", 1, distinct(127), concat({hex("7F"), distinct(127)})},
        EncodeCase{"literal_128", 1, distinct(128),
                   concat({hex("7F"), distinct(127), hex("01 7F")})},
        EncodeCase{"pair_after_first", 1, hex("41 42 42"), hex("01 41 01 42 01 42")},
        // Pixels are compared whole: 41 42 and 41 43 differ in one byte.
        EncodeCase{"pixels_compared_whole", 2, hex("41 42 41 43 41 43 41 43"),
                   hex("01 41 42 83 41 43")}),
    [](const ::testing::TestParamInfo<EncodeCase> &info) { return std::string(info.param.name); });

TEST(RleEncodeCapacity, StopsBeforeTheFirstPacketThatDoesNotFit) {
  const Bytes pixels = hex("41 42 43 43 43 44");
  EXPECT_EQ(encode(pixels, 1, 6), hex("02 41 42 83 43"));
  EXPECT_EQ(encode(pixels, 1, 7), hex("02 41 42 83 43 01 44"));  // exactly the stream's size
  EXPECT_EQ(encode(pixels, 1, 100).size(), 7u);
  EXPECT_EQ(encode(pixels, 1, 2), Bytes{});
  EXPECT_EQ(encode(pixels, 1, 0), Bytes{});
}

TEST(RleEncodeCapacity, ReportsThePixelsTheWrittenPacketsCover) {
  const Bytes pixels = hex("41 42 43 43 43 44");
  uint8_t out[16];
  uint32_t covered = 99;
  EXPECT_EQ(rle_encode(pixels.data(), out, 6, 6, 1, &covered), 5);
  EXPECT_EQ(covered, 5u);
  EXPECT_EQ(rle_encode(pixels.data(), out, 6, 7, 1, &covered), 7);
  EXPECT_EQ(covered, 6u);
  EXPECT_EQ(rle_encode(pixels.data(), out, 6, 1, 1, &covered), 0);
  EXPECT_EQ(covered, 0u);
}

TEST(RleEncodeLimits, RefusesInputBeyondOneTileOrBadPixelSizes) {
  uint8_t out[8] = {0};
  const Bytes pixels(kScratchSize, 7);  // one tile's bytes at most are read
  EXPECT_EQ(rle_encode(pixels.data(), out, kScratchSize / 4 + 1, sizeof out, 4), 0);
  EXPECT_EQ(rle_encode(pixels.data(), out, kScratchSize + 1, sizeof out, 1), 0);
  EXPECT_EQ(rle_encode(pixels.data(), out, 1, sizeof out, 0), 0);
  EXPECT_EQ(rle_encode(pixels.data(), out, 1, sizeof out, 5), 0);
  EXPECT_EQ(out[0], 0);
  // A whole tile's bytes are still allowed.
  EXPECT_GT(rle_encode(pixels.data(), out, kScratchSize, sizeof out, 1), 0);
}

struct DecodeCase {
  const char *name;
  int pixel_size;
  Bytes stream;
  int32_t budget;
  Bytes pixels;  // what lands at the destination's start
};

class RleDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RleDecode, WritesOnlyThePixelsTheStreamAndBudgetAllow) {
  const DecodeCase &c = GetParam();
  Bytes out(512, 0xEE);
  int32_t n =
      rle_decode(c.stream.data(), int32_t(c.stream.size()), out.data(), c.budget, c.pixel_size);
  EXPECT_EQ(size_t(n) * size_t(c.pixel_size), c.pixels.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + long(c.pixels.size())), c.pixels);
  for (size_t i = c.pixels.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "byte " << i;

  // The plain form writes the same.
  Bytes again(512, 0xEE);
  rle_decode(c.stream.data(), int32_t(c.stream.size()), again.data(), c.budget, c.pixel_size);
  EXPECT_EQ(again, out);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RleDecode,
    ::testing::Values(
        DecodeCase{"example", 1, hex("02 41 42 83 43 01 44"), 100, hex("41 42 43 43 43 44")},
        DecodeCase{"budget_cuts_run", 1, hex("02 41 42 83 43 01 44"), 4, hex("41 42 43 43")},
        DecodeCase{"budget_cuts_literal", 2, hex("03 01 01 02 02 03 03 01 09 09"), 2,
                   hex("01 01 02 02")},
        DecodeCase{"zero_budget", 1, hex("83 41"), 0, {}},
        DecodeCase{"literal_zero_is_one_byte", 1, hex("00 81 41"), 10, hex("41")},
        DecodeCase{"run_zero_skips_its_pixel", 2, hex("80 41 41 01 42 42"), 10, hex("42 42")},
        DecodeCase{"run_of_one_and_two", 1, hex("81 41 82 42"), 10, hex("41 42 42")},
        DecodeCase{"run_long", 3, hex("FF 01 02 03"), 200, repeat(hex("01 02 03"), 127)},
        // A stream cut inside its last packet is never read past its end.
        DecodeCase{"cut_literal_keeps_whole_pixels", 2, hex("01 41 41 03 42 42 43 43 44"), 10,
                   hex("41 41 42 42 43 43")},
        DecodeCase{"cut_literal_header_only", 1, hex("81 41 05"), 10, hex("41")},
        DecodeCase{"cut_run_gives_nothing", 4, hex("81 01 02 03 04 85 01 02 03"), 10,
                   hex("01 02 03 04")},
        DecodeCase{"cut_run_header_only", 1, hex("01 41 83"), 10, hex("41")}),
    [](const ::testing::TestParamInfo<DecodeCase> &info) { return std::string(info.param.name); });

TEST(RleDecodeSource, ReadsNothingForAnEmptyOrNegativeLength) {
  uint8_t out[4] = {1, 2, 3, 4};
  EXPECT_EQ(rle_decode(nullptr, 0, out, 4, 1), 0);
  EXPECT_EQ(rle_decode(nullptr, -5, out, 4, 1), 0);
  rle_decode(nullptr, -1, out, 4, 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 4);
}

TEST(RleDecodeSource, ShortStreamLeavesTheRestOfTheDestination) {
  const Bytes stream = hex("83 07");
  Bytes out(8, 0x55);
  EXPECT_EQ(rle_decode(stream.data(), 2, out.data(), 8, 1), 3);
  EXPECT_EQ(out, hex("07 07 07 55 55 55 55 55"));
}

// Every packet length of every pixel size, the packet one byte after another
// in the stream and the destination at every alignment: the copies and fills
// take other paths by length (short, 16-byte steps with an overlapping last
// one, the C library's), and a slip in any shows as a wrong or stray byte.
TEST(RleDecode, EveryPacketLengthAtEveryAlignment) {
  for (int size = 1; size <= 4; ++size) {
    for (uint32_t count = 1; count <= 127; ++count) {
      for (const bool run : {false, true}) {
        Bytes pixels(size_t(count) * size_t(size));
        for (size_t i = 0; i < pixels.size(); ++i)
          pixels[i] = run ? uint8_t(0x30 + i % size_t(size)) : uint8_t(i * 7 + 1);
        const size_t payload = run ? size_t(size) : pixels.size();
        Bytes stream(1, uint8_t(run ? 0x80 | count : count));
        for (size_t i = 0; i < payload; ++i) stream.push_back(pixels[i]);
        for (size_t offset = 0; offset < 4; ++offset) {
          Bytes out(pixels.size() + 40, 0xEE);
          ASSERT_EQ(rle_decode(stream.data(), int32_t(stream.size()), out.data() + offset,
                               int32_t(count), size),
                    int32_t(count));
          for (size_t i = 0; i < out.size(); ++i) {
            const bool inside = i >= offset && i < offset + pixels.size();
            ASSERT_EQ(out[i], inside ? pixels[i - offset] : 0xEE)
                << (run ? "run" : "literal") << " of " << count << " " << size
                << "-byte pixels at offset " << offset << ", byte " << i;
          }
        }
      }
    }
  }
}

TEST(RleFill, WritesTheSameBytesAtEveryAlignment) {
  const uint8_t pixel[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  for (int size = 1; size <= 5; ++size) {
    // Short runs, and long ones around the multiples of the wide stores.
    for (int32_t count : {0,  1,  2,  3,  7,  15, 16, 17, 23, 24, 25, 31, 32,
                          33, 47, 48, 49, 64, 71, 72, 73, 95, 96, 97, 127}) {
      for (size_t offset = 0; offset < 4; ++offset) {
        alignas(8) uint8_t buffer[5 * 127 + 16];
        std::memset(buffer, 0xEE, sizeof buffer);
        rle_fill(buffer + offset, pixel, count, size);
        for (size_t i = 0; i < sizeof buffer; ++i) {
          const bool inside = i >= offset && i < offset + size_t(count) * size_t(size);
          const uint8_t want = inside ? pixel[(i - offset) % size_t(size)] : 0xEE;
          ASSERT_EQ(buffer[i], want)
              << "size " << size << " count " << count << " offset " << offset << " byte " << i;
        }
      }
    }
  }
  uint8_t one = 0xEE;
  rle_fill(&one, pixel, -3, 1);
  EXPECT_EQ(one, 0xEE);
}

TEST(RleRoundTrip, ReproducesPixelsOfEverySize) {
  // Runs of varied lengths (1..300) mixed with noise cover every packet kind
  // and the 127-pixel limits.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int size = 1; size <= 4; ++size) {
    Bytes pixels;
    while (pixels.size() < 6000u * size_t(size)) {
      Bytes pixel(static_cast<size_t>(size));
      for (auto &b : pixel) b = uint8_t(next() % 3);  // few values: accidental pairs
      const size_t run = next() % 4 == 0 ? next() % 300 + 1 : 1;
      const Bytes part = repeat(pixel, run);
      pixels.insert(pixels.end(), part.begin(), part.end());
    }
    const uint32_t count = uint32_t(pixels.size() / size_t(size));
    const Bytes stream = encode(pixels, size);
    EXPECT_LE(stream.size(), size_t(count) * size_t(size + 1));
    Bytes back(pixels.size() + 8, 0xEE);
    EXPECT_EQ(
        rle_decode(stream.data(), int32_t(stream.size()), back.data(), int32_t(count + 2), size),
        int32_t(count));
    back.resize(pixels.size());
    EXPECT_EQ(back, pixels) << "pixel size " << size;
  }
}

TEST(RleRoundTrip, PairsReachTheSizeBound) {
  for (int size = 1; size <= 4; ++size) {
    Bytes pixels;
    for (int i = 0; i < 50; ++i) {
      const Bytes part = repeat(Bytes(size_t(size), uint8_t(i)), 2);
      pixels.insert(pixels.end(), part.begin(), part.end());
    }
    EXPECT_EQ(encode(pixels, size).size(), 100u * size_t(size + 1));
  }
}

// The packet rules applied one pixel at a time: a run of 3 to 127 equal
// pixels; otherwise a literal that takes its first pixel, then each pixel
// that differs from the next one (the last pixel always), up to 127.
Bytes packets_pixel_by_pixel(const Bytes &pixels, int size) {
  const size_t s = size_t(size), n = pixels.size() / s;
  auto same = [&](size_t a, size_t b) {
    return std::memcmp(&pixels[a * s], &pixels[b * s], s) == 0;
  };
  Bytes out;
  for (size_t at = 0; at < n;) {
    size_t count = 1;
    while (count < 127 && at + count < n && same(at + count, at)) ++count;
    if (count >= 3) {
      out.push_back(uint8_t(0x80 | count));
      out.insert(out.end(), &pixels[at * s], &pixels[at * s] + s);
    } else {
      count = 1;
      if (at + 1 < n && !same(at + 1, at)) {
        while (count < 127 && at + count < n &&
               (at + count == n - 1 || !same(at + count, at + count + 1)))
          ++count;
      }
      out.push_back(uint8_t(count));
      out.insert(out.end(), &pixels[at * s], &pixels[at * s] + count * s);
    }
    at += count;
  }
  return out;
}

// Long inputs take the encoder's word-wide steps: runs and literals of every
// length around the 127-pixel limit and the word size, at every phase, and
// inputs ending inside a run or a literal.
TEST(RleEncodeWide, LongInputsGiveThePacketsOfThePixelByPixelRules) {
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int size = 1; size <= 4; ++size) {
    for (int trial = 0; trial < 60; ++trial) {
      Bytes pixels;
      const size_t target = size_t(next() % 3000 + 1);
      uint8_t value = 0;
      while (pixels.size() < target * size_t(size)) {
        // A stretch: a long run, a short run, distinct pixels (a long
        // literal), or pixels of a few values (accidental pairs).
        const uint32_t kind = next() % 4;
        const size_t length = kind == 1 ? next() % 12 + 1 : next() % 300 + 1;
        for (size_t k = 0; k < (kind < 2 ? 1 : length); ++k) {
          value = uint8_t(kind == 3 ? next() % 3 : value + 1 + next() % 200);
          Bytes pixel(size_t(size), value);
          if (size > 1) pixel[size_t(next()) % size_t(size)] ^= uint8_t(next() % 2);
          const Bytes part = repeat(pixel, kind < 2 ? length : 1);
          pixels.insert(pixels.end(), part.begin(), part.end());
        }
      }
      pixels.resize(target * size_t(size));
      SCOPED_TRACE("pixel size " + std::to_string(size) + " trial " + std::to_string(trial));
      // From a buffer of exactly the pixels, so that a word read beyond them
      // shows under AddressSanitizer.
      const Bytes exact(pixels);
      Bytes out(exact.size() * 2 + 8);
      uint32_t encoded = 0;
      const int32_t n = rle_encode(exact.data(), out.data(), uint32_t(target), uint32_t(out.size()),
                                   size, &encoded);
      EXPECT_EQ(encoded, uint32_t(target));
      out.resize(size_t(n > 0 ? n : 0));
      EXPECT_EQ(out, packets_pixel_by_pixel(pixels, size));
    }
  }
}

}  // namespace
}  // namespace pakmora
