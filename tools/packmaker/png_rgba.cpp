// PNG reading and the RGBA8888 conversions (layouts in packmaker.h).
#include <png.h>

#include <cstring>

#include "format/le.h"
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
  // The simplified API catches libpng's errors itself (no longjmp reaches us)
  // and expands palette, grey, tRNS and 16-bit data to the format asked for.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = path + ": " + image.message;
    return false;
  }
  if (image.width == 0 || image.height == 0 ||
      uint64_t(image.width) * image.height > kMaxPngPixels) {
    error = path + ": picture too large (" + std::to_string(image.width) + "x" +
            std::to_string(image.height) + ")";
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  rgba.resize(size_t(PNG_IMAGE_SIZE(image)));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    error = path + ": " + image.message;
    png_image_free(&image);  // finish_read frees on its own; a second call is harmless
    rgba.clear();
    return false;
  }
  png_image_free(&image);
  w = image.width;
  h = image.height;
  return true;
}

namespace {
uint32_t over_white(uint32_t c, uint32_t a) { return (c * a + 255 * (255 - a) + 127) / 255; }
}  // namespace

bool rgba_to_pixels(const std::vector<uint8_t> &rgba, uint8_t type, std::vector<uint8_t> &out) {
  out.clear();
  if (rgba.size() % 4 != 0) return false;
  if (type != 30 && type != 1 && type != 32 && type != 11) return false;
  const size_t pixels = rgba.size() / 4;
  const int bpp = bytes_per_pixel(type);
  out.resize(pixels * size_t(bpp));
  const uint8_t *s = rgba.data();
  uint8_t *d = out.data();
  for (size_t i = 0; i < pixels; ++i, s += 4, d += bpp) {
    // Without an alpha byte, a pixel is shown over white: icons are drawn
    // for a light background, and dropping alpha would leave silhouettes.
    const uint32_t a = type == 11 ? 255 : s[3];
    const uint32_t r = over_white(s[0], a), g = over_white(s[1], a), b = over_white(s[2], a);
    switch (type) {
      case 30: d[0] = uint8_t((77 * r + 150 * g + 29 * b) >> 8); break;  // weights sum to 256
      case 1: pakmora::put_u16(d, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); break;
      case 32: d[0] = uint8_t(r), d[1] = uint8_t(g), d[2] = uint8_t(b); break;
      case 11: std::memcpy(d, s, 4); break;
    }
  }
  return true;
}

}  // namespace packmaker
