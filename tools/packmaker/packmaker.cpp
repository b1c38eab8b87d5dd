#include "packmaker.h"

#include <cstring>

#include "format/le.h"
#include "format/pack_format.h"

namespace packmaker {

int bytes_per_pixel(uint8_t type) { return pakmora::type_bytes_per_pixel(type); }

// Pack header (16 bytes) and entry record (16 bytes):
//
//   header  +0 u32 magic  +4 u16 count  +6..12 extra[0..6]  +13 tiled
//           +14 tile_method  +15 extra[7]
//   entry   +0 u32 offset  +4 u16 length_lo  +6 u8 type  +7 name[8]
//           +15 u8 length_hi
//
// Block: u16 width, u16 height, [u16 tile_width, u16 tile_height], payload,
// zero padding so that the next block starts at a multiple of 4.
std::vector<uint8_t> build_pack(const std::vector<SamplePicture> &pictures, uint8_t tiled,
                                uint8_t tile_method, const uint8_t header_extra[8]) {
  const uint64_t count = pictures.size();
  if (count > 0xFFFF) return {};
  // Sizes are summed in 64 bits and checked before anything is written.
  uint64_t total = uint64_t(pakmora::kHeaderSize) + pakmora::kEntrySize * count;
  for (const SamplePicture &p : pictures) {
    if (p.name.size() > 8) return {};
    if (4 + uint64_t(p.payload.size()) > pakmora::kMaxEntryLength) return {};
    const uint64_t body = (tiled != 0 && p.type != kTypeJpeg ? 4 : 0) + uint64_t(p.payload.size());
    total += pakmora::kSizeRecord + body + (4 - body % 4) % 4;
  }
  if (total > 0xFFFFFFFFu) return {};

  std::vector<uint8_t> out(size_t(total), 0);
  uint8_t *h = out.data();
  pakmora::put_u32(h, pakmora::kPackMagic);
  pakmora::put_u16(h + 4, uint32_t(count));
  if (header_extra) {
    std::memcpy(h + 6, header_extra, 7);
    h[15] = header_extra[7];
  }
  h[13] = tiled;
  h[14] = tile_method;

  uint32_t pos = uint32_t(pakmora::kHeaderSize + pakmora::kEntrySize * count);
  for (size_t i = 0; i < pictures.size(); ++i) {
    const SamplePicture &p = pictures[i];
    const uint32_t length = 4 + uint32_t(p.payload.size());
    uint8_t *e = out.data() + pakmora::kHeaderSize + pakmora::kEntrySize * i;
    pakmora::put_u32(e, pos);
    pakmora::put_u16(e + 4, length & 0xFFFF);
    e[6] = p.type;
    std::memcpy(e + 7, p.name.data(), p.name.size());  // rest of the field stays 0
    e[15] = uint8_t(length >> 16);

    uint8_t *b = out.data() + pos;
    pakmora::put_u16(b, p.width);
    pakmora::put_u16(b + 2, p.height);
    uint32_t body = 0;
    if (tiled != 0 && p.type != kTypeJpeg) {
      pakmora::put_u16(b + 4, p.tile_width);
      pakmora::put_u16(b + 6, p.tile_height);
      body = 4;
    }
    if (!p.payload.empty()) std::memcpy(b + 4 + body, p.payload.data(), p.payload.size());
    body += uint32_t(p.payload.size());
    pos += pakmora::kSizeRecord + body + (4 - body % 4) % 4;
  }
  return out;
}

namespace {

// Numerical Recipes LCG; the top byte has the longest period.
struct Lcg {
  uint32_t s;
  uint8_t next() {
    s = s * 1664525u + 1013904223u;
    return uint8_t(s >> 24);
  }
};

}  // namespace

std::vector<uint8_t> make_pixels(PixelKind kind, uint32_t width, uint32_t height, uint32_t bpp,
                                 uint32_t seed) {
  if (bpp < 1 || bpp > 4) return {};
  const uint64_t pixels = uint64_t(width) * height;
  std::vector<uint8_t> out(size_t(pixels * bpp));
  Lcg lcg{seed ^ 0x9E3779B9u};
  // Two colours that differ in every byte, for flat, stripes and pairs.
  uint8_t a[4], b[4];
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
          case PixelKind::kGradient: *o = uint8_t(seed + (x >> k) + 2 * y + 64 * k); break;
          case PixelKind::kNoise: *o = lcg.next(); break;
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
  std::vector<uint8_t> out(8 + size_t(extra));
  std::memcpy(out.data(), "JPEG", 4);
  pakmora::put_u16(out.data() + 4, width);
  pakmora::put_u16(out.data() + 6, height);
  Lcg lcg{seed};
  for (size_t i = 8; i < out.size(); ++i) out[i] = lcg.next();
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
  static const std::vector<SamplePicture> pictures = [] {
    std::vector<SamplePicture> v;
    uint32_t seed = 0;
    for (const Row &r : rows) {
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
