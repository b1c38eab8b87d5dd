// SPDX-License-Identifier: MIT
#include "codec/rle.h"

#include <cstring>

#include "codec/codec_space.h"
#include "reader/reader_internal.h"

namespace pakmora {

namespace {

constexpr uint32_t kMaxPacketPixels = 127;

// S is the pixel size: a fixed-size compare compiles to one integer compare,
// which matters as every pixel is compared at least once.
template <int S>
inline bool same_pixel(const uint8_t *a, const uint8_t *b) {
  return std::memcmp(a, b, S) == 0;
}

// Word-wide scanning, for pixel sizes that divide 8: K pixels at a time.
template <int S>
constexpr uint32_t kLanes = 8 / S;

inline uint64_t load64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Whether any S-byte lane of x is zero.  Exact as a yes/no (the borrow can
// only mark lanes above the first zero one), and the same on either byte
// order, since each lane is S consecutive bytes in memory.
template <int S>
inline bool has_zero_lane(uint64_t x) {
  constexpr uint64_t kLow = S == 1   ? 0x0101010101010101u
                            : S == 2 ? 0x0001000100010001u
                                     : 0x0000000100000001u;
  constexpr uint64_t kHigh = kLow << (8 * S - 1);
  return ((x - kLow) & ~x & kHigh) != 0;
}

// Pixels covered by the packet that starts at `pixels`, with `left` pixels
// still to encode; *run tells whether it is a run packet.  The word-wide
// steps only skip pixels at which the pixel-by-pixel loops would not stop.
template <int S>
uint32_t next_packet(const uint8_t *pixels, uint32_t left, bool *run) {
  const uint8_t *p0 = pixels;
  const uint32_t run_limit = left < kMaxPacketPixels ? left : kMaxPacketPixels;
  uint32_t count = 1;
  if constexpr (8 % S == 0) {
    if (run_limit >= 1 + kLanes<S> && same_pixel<S>(pixels + S, p0)) {
      uint8_t pattern[8];
      for (uint32_t i = 0; i < kLanes<S>; ++i) std::memcpy(pattern + i * S, p0, S);
      const uint64_t repeated = load64(pattern);
      while (count + kLanes<S> <= run_limit && load64(pixels + count * S) == repeated)
        count += kLanes<S>;
    }
  }
  while (count < run_limit && same_pixel<S>(pixels + count * S, p0)) ++count;
  *run = count >= 3;
  if (*run) return count;

  // Literal: always its first pixel; then further pixels for as long as each
  // differs from the one after it, so that a pair of equal pixels starts the
  // next packet (a run if a third follows).
  if (left == 1) return 1;
  if (same_pixel<S>(pixels + S, p0)) return 1;
  count = 1;
  for (;;) {
    if constexpr (8 % S == 0) {
      // Pixels count .. count + K - 1 against their next ones, when none of
      // them is the 127th pixel or the last but one.
      while (count + kLanes<S> <= kMaxPacketPixels && count + kLanes<S> < left &&
             !has_zero_lane<S>(load64(pixels + count * S) ^ load64(pixels + (count + 1) * S)))
        count += kLanes<S>;
    }
    if (count == kMaxPacketPixels) break;
    if (count == left - 1) {
      ++count;  // the last pixel joins the literal
      break;
    }
    if (same_pixel<S>(pixels + count * S, pixels + (count + 1) * S)) break;
    ++count;
  }
  return count;
}

template <int S>
int32_t encode_pixels(const uint8_t *pixels, uint8_t *output, uint32_t pixel_count,
                      uint32_t capacity, uint32_t *pixels_encoded) {
  uint32_t left = pixel_count;
  uint32_t room = capacity;
  int32_t total = 0;  // at most 2 MiB: 1 MiB of pixels plus one header per pixel
  while (left > 0) {
    bool run = false;
    const uint32_t count = next_packet<S>(pixels, left, &run);
    const uint32_t payload = run ? uint32_t(S) : count * uint32_t(S);
    const uint32_t packet = 1 + payload;
    if (room < packet) break;
    output[0] = uint8_t(run ? 0x80 | count : count);
    std::memcpy(output + 1, pixels, payload);
    output += packet;
    room -= packet;
    total += int32_t(packet);
    pixels += count * uint32_t(S);
    left -= count;
  }
  *pixels_encoded = pixel_count - left;
  return total;
}

}  // namespace

int32_t rle_encode(const uint8_t *pixels, uint8_t *output, uint32_t pixel_count, uint32_t capacity,
                   int pixel_size, uint32_t *pixels_encoded) {
  if (pixels_encoded) *pixels_encoded = 0;
  if (pixel_size < 1 || pixel_size > 4) return 0;
  if (uint64_t(pixel_count) * uint64_t(pixel_size) > kScratchSize) return 0;

  uint32_t encoded = 0;
  int32_t total = 0;
  switch (pixel_size) {
    case 1: total = encode_pixels<1>(pixels, output, pixel_count, capacity, &encoded); break;
    case 2: total = encode_pixels<2>(pixels, output, pixel_count, capacity, &encoded); break;
    case 3: total = encode_pixels<3>(pixels, output, pixel_count, capacity, &encoded); break;
    default: total = encode_pixels<4>(pixels, output, pixel_count, capacity, &encoded); break;
  }
  if (pixels_encoded) *pixels_encoded = encoded;
  return total;
}

// The reader's decoder: one implementation for jobs and region reads.
int32_t rle_decode(const uint8_t *source, int32_t source_length, uint8_t *destination,
                   int32_t pixel_budget, int pixel_size) {
  if (source_length <= 0 || pixel_budget <= 0 || pixel_size < 1) return 0;
  return int32_t(pakmora_rle_decode(source, size_t(source_length), destination,
                                    uint32_t(pixel_budget), uint32_t(pixel_size)));
}

void rle_fill(uint8_t *destination, const uint8_t *pixel, int32_t count, int pixel_size) {
  if (count <= 0 || pixel_size < 1) return;
  pakmora_rle_fill(destination, pixel, uint32_t(count), uint32_t(pixel_size));
}

}  // namespace pakmora
