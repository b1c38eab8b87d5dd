// SPDX-License-Identifier: MIT
#include "pack_compare.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pakmora.h"
#include "builder.h"

namespace pakmora_cli {

namespace {

// Bytes of one band of rows on each side: small enough to hold two of them
// for any picture, large enough that a tiled picture's tiles are decoded
// few times over (a band edge inside a tile row decodes that row twice).
constexpr uint64_t kBandBytes = 8u << 20;

}  // namespace

bool read_rows(const PictureRef &picture, uint32_t y, uint32_t rows, std::vector<uint8_t> &out,
               std::string &error) {
  if (!picture.pack) return error = "no pack to read from", false;
  if (picture.from == PictureRef::From::kPicture)
    return read_picture_rows(*picture.pack, picture.index, y, rows, out, error);
  // A stored payload is taken as rows packed without gaps, so row y begins at stride * y. At width
  // 100 and 2 bytes a pixel, rows 3 and 4 are the 400 bytes from offset 600.
  const uint64_t stride = uint64_t(picture.width) * picture.bytes_per_pixel;
  return read_stored(*picture.pack, picture.index, uint32_t(stride * y), uint32_t(stride * rows),
                     out, error);
}

bool compare_pixels(const PictureRef &a, const PictureRef &b, PixelMatch &match, std::string &error,
                    const char *side_a, const char *side_b) {
  match = PixelMatch{};
  const uint32_t bpp = a.bytes_per_pixel;
  const uint64_t stride = uint64_t(a.width) * bpp;
  // A picture without pixels matches at once; this also keeps a zero stride out of the divisions
  // below.
  if (stride == 0 || a.height == 0) return true;
  // At least one row a band, or the loop would never advance. A stride of 7680 gives 8388608 /
  // 7680 = 1092 rows.
  const uint64_t band = stride >= kBandBytes ? 1 : kBandBytes / stride;
  std::vector<uint8_t> pa, pb;
  for (uint32_t y = 0; y < a.height;) {
    const uint32_t rows = uint32_t(band < a.height - y ? band : a.height - y);
    if (!read_rows(a, y, rows, pa, error)) return error = std::string(side_a) + ": " + error, false;
    if (!read_rows(b, y, rows, pb, error)) return error = std::string(side_b) + ": " + error, false;
    // The length of pa serves for both sides, which holds because the caller has matched the
    // dimensions. The byte-by-byte search runs only in a band known to differ.
    if (std::memcmp(pa.data(), pb.data(), pa.size()) != 0) {
      const size_t k = first_difference(pa, pb);
      match.same = false;
      // k counts bytes from the start of the band. With stride 400 and 4 bytes a pixel, k = 1210
      // is row 3 of the band and, from the remaining 10 bytes, x = 2.
      match.y = y + uint32_t(k / stride);
      match.x = uint32_t(k % stride / bpp);
      return true;
    }
    y += rows;
  }
  return true;
}

size_t first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t k = 0; k < n; ++k)
    if (a[k] != b[k]) return k;
  return a.size() == b.size() ? SIZE_MAX : n;
}

bool same_kind(int type_a, int type_b) {
  if (type_a == type_b) return true;
  // Must come before the test for 39, which would otherwise pair a JPEG with a tiled entry.
  if (type_a == PAKMORA_TYPE_JPEG || type_b == PAKMORA_TYPE_JPEG) return false;
  if (type_a == PAKMORA_TYPE_TILED || type_b == PAKMORA_TYPE_TILED) return true;
  // Comparing compressed forms makes the order of the sides irrelevant: 1 and 14 match either way
  // round.
  return pakmora_type_compressed(type_a) == pakmora_type_compressed(type_b);
}

std::string quoted_text(const std::string &bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += char(c);
    } else if (c >= 0x20 && c < 0x7f) {
      s += char(c);
    } else {
      pakmora_builder::append_hex_escape(s, c);
    }
  }
  return s;
}

}  // namespace pakmora_cli
