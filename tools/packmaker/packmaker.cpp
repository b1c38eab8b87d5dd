// SPDX-License-Identifier: MIT
#include "packmaker.h"

#include <cstring>

#include "pakmora_format.h"
#include "builder.h"

namespace packmaker {

// Builds the bytes of raw packs and the repeatable synthetic data that goes into them. Pictures
// come from make_picture or make_jpeg_block, which size the payload from the picture's own fields,
// and build_pack then hands them to the pack builder in two passes, first the head and then the
// blocks. Pixel data and JPEG filler come from a small seeded generator, so equal arguments give
// equal bytes. The test table is built from the same helpers on first use and shared from then on.
int bytes_per_pixel(uint8_t type) { return pakmora_type_bytes_per_pixel(type); }

std::vector<uint8_t> build_pack(const std::vector<SamplePicture> &pictures, uint8_t tiled,
                                uint8_t tile_method, const uint8_t header_extra[8]) {
  pakmora_builder::PackHeaderFields header;
  header.tiled = tiled;
  header.tile_method = tile_method;
  if (header_extra) std::memcpy(header.extra, header_extra, 8);
  // The head holds the offset and length of every block, so all the sizes are gathered here before
  // any byte is written.
  std::vector<pakmora_builder::BlockPlan> plans;
  for (const SamplePicture &p : pictures) {
    // Checked before the copy, which would otherwise run past the 8-byte name field.
    if (p.name.size() > 8) return {};
    pakmora_builder::BlockPlan b;
    std::memcpy(b.name, p.name.data(), p.name.size());
    b.type = p.type;
    b.width = p.width, b.height = p.height;
    b.tile_width = p.tile_width, b.tile_height = p.tile_height;
    b.payload_size = p.payload.size();
    plans.push_back(b);
  }
  std::vector<uint8_t> out;
  std::string error;
  if (!pakmora_builder::raw_pack_head(header, plans, out, error)) return {};
  // Blocks are appended in the order of the plans, because the offsets already written in the head
  // count on it.
  for (size_t i = 0; i < pictures.size(); ++i)
    pakmora_builder::raw_pack_block(header, plans[i], pictures[i].payload.data(), out);
  return out;
}

namespace {

// Numerical Recipes LCG; the top byte has the longest period.
struct Lcg {
  uint32_t s;
  uint8_t next() {
    // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
    // platform.
    s = s * 1664525u + 1013904223u;
    return uint8_t(s >> 24);
  }
};

}  // namespace

std::vector<uint8_t> make_pixels(PixelKind kind, uint32_t width, uint32_t height, uint32_t bpp,
                                 uint32_t seed) {
  if (bpp < 1 || bpp > 4) return {};
  // Widened before multiplying, as the product of two 32-bit sides may not fit in 32 bits.
  const uint64_t pixels = uint64_t(width) * height;
  std::vector<uint8_t> out(size_t(pixels * bpp));
  Lcg lcg{seed ^ 0x9E3779B9u};
  // Two colours that differ in every byte, for flat, stripes and pairs.
  uint8_t a[4], b[4];
  // All four bytes are drawn whatever bpp is, so noise starts at the same point of the sequence
  // for every pixel size.
  for (uint32_t k = 0; k < 4; ++k) {
    a[k] = lcg.next();
    b[k] = uint8_t(a[k] ^ 0xFF);
  }
  uint8_t *o = out.data();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Stripes and pairs follow the pixel index, so they also hold across
      // row ends (a run-length stream runs across rows).
      const uint64_t i = uint64_t(y) * width + x;
      for (uint32_t k = 0; k < bpp; ++k) {
        switch (kind) {
          case PixelKind::kFlat: *o = a[k]; break;
          // Each further byte of the pixel climbs half as fast along x and starts 64 higher,
          // wrapping at 256. With seed 2, x 10, y 3 and k 1 the value is 2 + 5 + 6 + 64 = 77.
          case PixelKind::kGradient: *o = uint8_t(seed + (x >> k) + 2 * y + 64 * k); break;
          case PixelKind::kNoise: *o = lcg.next(); break;
          // With an odd width the colours swap from row to row: at width 33, row 1 starts at index
          // 33 and so with b.
          case PixelKind::kStripes: *o = (i & 1) ? b[k] : a[k]; break;
          case PixelKind::kPairs: *o = ((i >> 1) & 1) ? b[k] : a[k]; break;
        }
        ++o;
      }
    }
  }
  return out;
}

std::vector<uint8_t> make_jpeg_block(uint16_t width, uint16_t height, uint32_t extra,
                                     uint32_t seed) {
  std::vector<uint8_t> out(PAKMORA_JPEG_TAG_SIZE + size_t(extra));
  pakmora_put_u32(out.data(), PAKMORA_JPEG_TAG);
  pakmora_put_u16(out.data() + 4, width);
  pakmora_put_u16(out.data() + 6, height);
  Lcg lcg{seed};
  // Only the tag and the size are meaningful; the rest is generator output, not an encoded image.
  for (size_t i = PAKMORA_JPEG_TAG_SIZE; i < out.size(); ++i) out[i] = lcg.next();
  return out;
}

SamplePicture make_picture(const std::string &name, uint8_t type, PixelKind kind, uint16_t width,
                           uint16_t height, uint16_t tile_width, uint16_t tile_height,
                           uint32_t seed) {
  return SamplePicture{name,
                       type,
                       width,
                       height,
                       tile_width,
                       tile_height,
                       make_pixels(kind, width, height, uint32_t(bytes_per_pixel(type)), seed)};
}

const std::vector<SamplePicture> &test_pictures() {
  // One line of the table. For JPEG rows the kind and the tile size are not used.
  struct Row {
    const char *name;
    uint8_t type;
    PixelKind kind;
    uint16_t w, h, tw, th;
  };
  // Seeds are the row numbers.  Several names use all 8 bytes of the field.
  static const Row rows[] = {
      {"flat30", 30, PixelKind::kFlat, 64, 64, 64, 64},        // exactly one tile
      {"grad0001", 1, PixelKind::kGradient, 100, 75, 16, 16},  // width off the grid
      {"noise11", 11, PixelKind::kNoise, 40, 30, 16, 16},
      {"strip36", 36, PixelKind::kStripes, 33, 17, 7, 5},
      {"pairs34", 34, PixelKind::kPairs, 50, 20, 16, 16},
      {"grad10", 10, PixelKind::kGradient, 9, 7, 1, 1},
      {"photo640", kTypeJpeg, PixelKind::kNoise, 640, 480, 0, 0},
      {"pairs030", 30, PixelKind::kPairs, 64, 32, 16, 16},
      {"one1x1", 11, PixelKind::kFlat, 1, 1, 64, 64},
      {"col1x40", 30, PixelKind::kNoise, 1, 40, 16, 16},
      {"row40x1", 32, PixelKind::kGradient, 40, 1, 16, 16},
      {"empty0", 1, PixelKind::kFlat, 0, 12, 16, 16},
      {"odd70x45", 11, PixelKind::kGradient, 70, 45, 32, 32},
      {"strip32", 32, PixelKind::kStripes, 48, 16, 16, 16},
      {"big32", 32, PixelKind::kNoise, 256, 256, 64, 64},
      {"big01", 1, PixelKind::kGradient, 256, 256, 64, 64},
      {"thumb", kTypeJpeg, PixelKind::kNoise, 16, 12, 0, 0},
  };
  // The first call builds the list, and C++ makes that initialisation happen once even with
  // several threads. The returned reference stays valid until the program ends.
  static const std::vector<SamplePicture> pictures = [] {
    std::vector<SamplePicture> v;
    uint32_t seed = 0;
    for (const Row &r : rows) {
      // JPEG rows count too, so a row inserted in the middle changes the seeds, and with them the
      // data, of all rows after it. The seed also sets the JPEG length: row 7 gets 53 + 56 = 109
      // extra bytes.
      ++seed;
      if (r.type == kTypeJpeg) {
        // Odd extra lengths, so the blocks need padding.
        v.push_back(SamplePicture{r.name, r.type, r.w, r.h, 0, 0,
                                  make_jpeg_block(r.w, r.h, 53 + 8 * seed, seed)});
      } else {
        v.push_back(make_picture(r.name, r.type, r.kind, r.w, r.h, r.tw, r.th, seed));
      }
    }
    return v;
  }();
  return pictures;
}

}  // namespace packmaker
