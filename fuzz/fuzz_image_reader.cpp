// SPDX-License-Identifier: MIT
// Arbitrary bytes as a picture file the builder reads (PNG through libpng,
// JPEG through libjpeg-turbo and the JPEG block check), then its pixels
// through the layout conversions.
//
// Input:
//   +0  u8  layout (modulo the layouts), +1 u8 bits 0-1 alpha mode, bits 2-3
//           dither, +2 three bytes of background
//   +5  the file
//
// Whatever the bytes: each reader returns a picture or one line of reason;
// the size from the header is the size decoded; a decoded picture is
// 4 x width x height bytes; every layout reads back its own bytes through
// RGBA exactly; and every conversion stays within its buffers.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image_reader.h"
#include "pixel_layout.h"

using namespace pakmora_builder;

namespace {

constexpr size_t kPrefix = 5;
constexpr uint64_t kMaxPixels = 1u << 20;  // decoded at most (a 4 MiB RGBA picture)
constexpr PixelLayout kLayouts[] = {
    PixelLayout::kGray8,    PixelLayout::kA8,       PixelLayout::kRgb565,   PixelLayout::kRgb565be,
    PixelLayout::kBgr565,   PixelLayout::kRgb565a8, PixelLayout::kRgb888,   PixelLayout::kBgr888,
    PixelLayout::kArgb8888, PixelLayout::kRgba8888, PixelLayout::kBgra8888, PixelLayout::kAbgr8888};

bool one_line(const std::string &error) {
  return !error.empty() && error.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kPrefix) return 0;
  const PixelLayout layout = kLayouts[data[0] % (sizeof kLayouts / sizeof kLayouts[0])];
  ConvertOptions convert;
  convert.alpha = AlphaMode(data[1] & 3 ? (data[1] & 3) - 1 : 0);
  convert.dither = Dither((data[1] >> 2) & 3);
  std::memcpy(convert.background, data + 2, 3);
  const std::vector<uint8_t> file(data + kPrefix, data + size);

  const ImageKind kind = image_kind(file);
  std::string error;
  uint32_t w = 0, h = 0;
  if (kind == ImageKind::kJpeg) {
    uint32_t cw = 0, ch = 0;
    std::string why;
    if (!check_jpeg(file, cw, ch, why)) FUZZ_CHECK(one_line(why));
  }
  if (kind == ImageKind::kOther) {
    FUZZ_CHECK(!image_size(file, kind, w, h, error) && one_line(error));
    return 0;
  }
  const bool sized =
      kind == ImageKind::kPng ? png_size(file, w, h, error) : jpeg_size(file, w, h, error);
  if (!sized) {
    FUZZ_CHECK(one_line(error));
    return 0;
  }
  if (uint64_t(w) * h > kMaxPixels) return 0;
  std::vector<uint8_t> rgba;
  uint32_t dw = 0, dh = 0;
  if (!decode_image(file, kind, dw, dh, rgba, error)) {
    FUZZ_CHECK(one_line(error) && rgba.empty());
    return 0;
  }
  FUZZ_CHECK(dw == w && dh == h);
  FUZZ_CHECK(rgba.size() == size_t(4) * w * h);

  // RGBA to the layout (guarded), back to RGBA, and to the layout again
  // with nothing done to alpha and no dither: the same bytes.
  const size_t n = size_t(w) * h, bytes = n * layout_bytes(layout);
  std::vector<uint8_t> pixels(bytes + 8, 0xA5);
  rgba_to_pixels(rgba.data(), w, h, layout, convert, pixels.data());
  for (size_t i = bytes; i < pixels.size(); ++i) FUZZ_CHECK(pixels[i] == 0xA5);
  std::vector<uint8_t> shown(4 * n + 8, 0xA5);
  pixels_to_rgba(pixels.data(), n, layout, shown.data());
  for (size_t i = 4 * n; i < shown.size(); ++i) FUZZ_CHECK(shown[i] == 0xA5);
  std::vector<uint8_t> again(bytes);
  rgba_to_pixels(shown.data(), w, h, layout, ConvertOptions{}, again.data());
  FUZZ_CHECK(std::memcmp(again.data(), pixels.data(), bytes) == 0);
  return 0;
}
