// SPDX-License-Identifier: MIT
// The JPEG checks that need the library's marker reader, apart from the
// plain readers, so that the sample maker (which links no library) can read
// PNGs through the builder.
#include <cstring>

#include "image_reader.h"
#include "pakmora_jpeg.h"

namespace pakmora_builder {

bool check_jpeg(const std::vector<uint8_t> &b, uint32_t &width, uint32_t &height,
                std::string &error) {
  width = height = 0;
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8)
    return error = "not a JPEG file (no start-of-image marker)", false;
  pakmora_jpeg_info info;
  if (pakmora_jpeg_inspect(b.data(), b.size(), &info) != 0)
    return error = std::string("a damaged JPEG file: ") + info.reason_text + " at byte " +
                   std::to_string(info.error_offset),
           false;
  if (!info.device_baseline)
    return error = std::string("not a baseline JPEG file (") + info.reason_text +
                   "): a device's decoder cannot take it as a JPEG block; --recode stores its "
                   "pixels instead",
           false;
  width = info.width, height = info.height;
  return true;
}

bool image_size(const std::vector<uint8_t> &bytes, ImageKind kind, uint32_t &width,
                uint32_t &height, std::string &error) {
  width = height = 0;
  if (kind == ImageKind::kJpeg) return check_jpeg(bytes, width, height, error);
  if (kind != ImageKind::kPng) return error = "neither a PNG nor a JPEG file", false;
  return png_size(bytes, width, height, error);
}

}  // namespace pakmora_builder
