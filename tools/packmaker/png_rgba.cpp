// SPDX-License-Identifier: MIT
// PNG reading and the RGBA8888 conversions, through the pack builder's
// readers and layout table.
#include "builder.h"
#include "packmaker.h"

namespace packmaker {

namespace {

// Icons are small; the cap keeps a hostile header from asking for gigabytes.
constexpr uint64_t kMaxPngPixels = uint64_t(1) << 24;

}  // namespace

bool load_png_rgba(const std::string &path, uint32_t &w, uint32_t &h, std::vector<uint8_t> &rgba,
                   std::string &error) {
  rgba.clear();
  w = h = 0;
  std::vector<uint8_t> bytes;
  if (!pakmora_builder::read_file(path, bytes, error)) return false;
  const pakmora_builder::ImageKind kind = pakmora_builder::image_kind(bytes);
  if (kind != pakmora_builder::ImageKind::kPng) return error = path + ": not a PNG file", false;
  uint32_t sw, sh;
  if (!pakmora_builder::png_size(bytes, sw, sh, error)) return error = path + ": " + error, false;
  if (uint64_t(sw) * sh > kMaxPngPixels)
    return error =
               path + ": picture too large (" + std::to_string(sw) + "x" + std::to_string(sh) + ")",
           false;
  if (!pakmora_builder::decode_image(bytes, kind, w, h, rgba, error))
    return error = path + ": " + error, w = h = 0, false;
  return true;
}

bool rgba_to_pixels(const std::vector<uint8_t> &rgba, uint8_t type, std::vector<uint8_t> &out) {
  out.clear();
  if (rgba.size() % 4 != 0) return false;
  if (type != 30 && type != 1 && type != 32 && type != 11) return false;
  using namespace pakmora_builder;
  const PixelLayout layout = default_layout(type_bytes(type));
  // A layout without alpha shows the pixel over white: icons are drawn for a
  // light background, and dropping alpha would leave silhouettes.
  ConvertOptions o;
  o.alpha = layout_channels(layout) % 2 == 0 ? AlphaMode::kKeep : AlphaMode::kFlatten;
  const size_t pixels = rgba.size() / 4;
  out.resize(pixels * layout_bytes(layout));
  rgba_to_pixels(rgba.data(), uint32_t(pixels), 1, layout, o, out.data());
  return true;
}

}  // namespace packmaker
