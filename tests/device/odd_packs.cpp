// SPDX-License-Identifier: MIT
// pakmora-device-odd-packs DIR: writes damaged and unusual packs for the
// device test, aimed at what a 32-bit device computes differently from a
// 64-bit host: sizes and offsets whose 32-bit arithmetic wraps to small
// values, records pointing past the end, cut tables, a tiled picture cropped
// to its size record.  The firmware and the host must answer each alike.
// Exit status: 0, 1 when a file cannot be written, 2 for a usage error.
#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "packmaker.h"

namespace {

using Bytes = std::vector<uint8_t>;
using packmaker::SamplePicture;

void put16(Bytes &b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

Bytes lz4_block(const Bytes &raw) {
  Bytes out(size_t(LZ4_compressBound(int(raw.size()))));
  out.resize(size_t(LZ4_compress_default(reinterpret_cast<const char *>(raw.data()),
                                         reinterpret_cast<char *>(out.data()), int(raw.size()),
                                         int(out.size()))));
  return out;
}

// A "C4ZL" tiled picture of w x h at bpp bytes, tw x th tiles, from noise
// pixels; records as the encoder writes them.
Bytes lz4_tiled(uint16_t w, uint16_t h, uint16_t tw, uint16_t th, uint8_t bpp, uint32_t seed) {
  const Bytes pixels = packmaker::make_pixels(packmaker::PixelKind::kNoise, w, h, bpp, seed);
  const uint32_t across = (w + tw - 1u) / tw, down = (h + th - 1u) / th;
  Bytes out(16 + 8 * size_t(across) * down);
  put32(out, 0, 0x4C5A3443u);
  put16(out, 4, w);
  put16(out, 6, h);
  put16(out, 8, tw);
  put16(out, 10, th);
  out[12] = 5;
  out[13] = bpp;
  put16(out, 14, (across * down) & 0xFFFF);
  for (uint32_t r = 0, n = 0; r < down; ++r) {
    for (uint32_t c = 0; c < across; ++c, ++n) {
      const uint32_t x = c * tw, y = r * th;
      const uint32_t cw = std::min<uint32_t>(tw, w - x), ch = std::min<uint32_t>(th, h - y);
      Bytes rows;
      for (uint32_t k = 0; k < ch; ++k) {
        const auto at = pixels.begin() + long((size_t(y + k) * w + x) * bpp);
        rows.insert(rows.end(), at, at + long(cw * bpp));
      }
      const Bytes block = lz4_block(rows);
      put32(out, 16 + 8 * n, uint32_t(out.size()));
      put32(out, 20 + 8 * n, uint32_t(block.size()));
      out.insert(out.end(), block.begin(), block.end());
    }
  }
  return out;
}

SamplePicture picture(const std::string &name, uint8_t type, uint16_t w, uint16_t h,
                      Bytes payload) {
  return SamplePicture{name, type, w, h, 0, 0, std::move(payload)};
}

// An untiled pack, then marked tiled with LZ4 tiles when asked: the form of
// a compressed tiled pack (no tile-size fields).
Bytes pack_of(const std::vector<SamplePicture> &pictures, bool tiled) {
  Bytes pack = packmaker::build_pack(pictures, 0, 0);
  if (tiled) {
    pack[13] = 1;
    pack[14] = 2;
  }
  return pack;
}

constexpr size_t kEntry = 16;  // table entries from byte 16, 16 bytes each

std::vector<std::pair<std::string, Bytes>> odd_packs() {
  std::vector<std::pair<std::string, Bytes>> packs;
  const Bytes zeros(4096, 0);

  // LZ4 blocks against their size records.  65535 x 32769 x 4 bytes wraps
  // to 261,868 in 32 bits; the others decode to too few or too many bytes.
  packs.emplace_back(
      "odd-lz4.pack",
      pack_of({picture("wrap", 15, 65535, 32769, lz4_block(zeros)),
               picture("short", 15, 16, 16, lz4_block(Bytes(512, 7))),
               picture("long", 15, 8, 8, lz4_block(zeros)),
               picture("junk", 15, 8, 8, Bytes{0xF0, 1, 2, 3}),
               picture("good", 30, 5, 3,
                       packmaker::make_pixels(packmaker::PixelKind::kNoise, 5, 3, 1, 9))},
              false));

  // Tiled pictures: records pointing past the payload and wrapping in 32
  // bits, or of length 0; a picture larger than its size record; an unknown
  // magic.
  Bytes wrap = lz4_tiled(32, 32, 16, 16, 2, 3);
  put32(wrap, 16 + 8 * 1, 0xFFFFFFF0u);  // tile 1: offset + length wraps to 16
  put32(wrap, 20 + 8 * 1, 0x20);
  put32(wrap, 20 + 8 * 2, 0);  // tile 2: no payload
  Bytes magic = lz4_tiled(8, 8, 4, 4, 2, 5);
  put32(magic, 0, 0x4B4E554Au);
  packs.emplace_back("odd-tiled.pack",
                     pack_of({picture("recwrap", 39, 32, 32, wrap),
                              picture("crop", 39, 20, 10, lz4_tiled(32, 32, 16, 16, 3, 4)),
                              picture("magic", 39, 8, 8, magic),
                              picture("good", 39, 40, 24, lz4_tiled(40, 24, 16, 16, 4, 6))},
                             true));

  // A header claiming far more tiles (16384 x 32769 of 1 x 1) than its
  // payload has records for: only the records there are looked at.
  Bytes claims(16 + 8 * 16392);
  put32(claims, 0, 0x4C5A3443u);
  put16(claims, 4, 16384);
  put16(claims, 6, 32769);
  put16(claims, 8, 1);
  put16(claims, 10, 1);
  claims[12] = 5;
  claims[13] = 1;
  for (size_t n = 0; n < 16392; ++n) {
    put32(claims, 16 + 8 * n, 16);
    put32(claims, 20 + 8 * n, 2);
  }
  packs.emplace_back("odd-claims.pack",
                     pack_of({picture("claims", 39, 16384, 32769, claims),
                              picture("good", 39, 40, 24, lz4_tiled(40, 24, 16, 16, 4, 7))},
                             true));

  // Entry records: an offset whose data block would wrap past 4 GiB, a size
  // record cut by the end of the file, a length below the size record's 4.
  Bytes offsets =
      pack_of({picture("offwrap", 1, 16, 16, Bytes(512, 1)), picture("cut", 1, 4, 4, Bytes(32, 2)),
               picture("short", 1, 4, 4, Bytes(32, 3)), picture("good", 1, 4, 4, Bytes(32, 4))},
              false);
  put32(offsets, 16 + kEntry * 0, 0xFFFFFF00u);
  put32(offsets, 16 + kEntry * 1, uint32_t(offsets.size() - 2));
  put16(offsets, 16 + kEntry * 2 + 4, 2);
  offsets[16 + kEntry * 2 + 15] = 0;
  packs.emplace_back("odd-entries.pack", offsets);

  // A table cut short, and a pack of no entries.
  Bytes cut =
      pack_of({picture("a", 30, 2, 2, Bytes(4, 1)), picture("b", 30, 2, 2, Bytes(4, 2))}, false);
  put16(cut, 4, 5);
  cut.resize(16 + kEntry * 2 + 8);
  packs.emplace_back("odd-cut-table.pack", cut);
  packs.emplace_back("odd-empty.pack", pack_of({}, false));
  return packs;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pakmora-device-odd-packs DIR\n");
    return 2;
  }
  for (const auto &p : odd_packs()) {
    const std::string path = std::string(argv[1]) + "/" + p.first;
    FILE *f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(p.second.data(), 1, p.second.size(), f) == p.second.size();
    if (!f || std::fclose(f) != 0 || !ok) {
      std::fprintf(stderr, "pakmora-device-odd-packs: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
