// SPDX-License-Identifier: MIT
// Edges of the reader's public calls: a read from memory with a cache and no
// scratch at all (what every pack handle does), tile records whose payload
// lies beyond the entry's, and the quick way of a read against the general
// one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format/le.h"
#include "packmaker.h"
#include "pakmora.h"
#include "pakmora_reader.h"
#include "reader_fixtures.h"
#include "test_support.h"

namespace {

using testing_support::c;
using testing_support::read_file;
using testing_support::write_file;

// One 2-byte picture of 48 x 24 in 16 x 8 tiles, packed in `method` (0: one
// LZ4 block, 1 run-length tiles, 2 LZ4 tiles).
struct SmallPack {
  packmaker::SamplePicture picture = blocks();
  std::vector<uint8_t> bytes;

  // Runs of four equal pixels, a different value for every run and row:
  // every tile compresses both ways, and a misplaced byte shows.
  static packmaker::SamplePicture blocks() {
    packmaker::SamplePicture p{"small", 1, 48, 24, 16, 8, {}};
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 48; ++x) {
        p.payload.push_back(uint8_t(x / 4 + 12 * y));
        p.payload.push_back(uint8_t(y));
      }
    return p;
  }

  explicit SmallPack(int method) {
    testing_support::TempDir dir;
    testing_support::MessageLog quiet;
    std::string raw = dir.file("raw"), packed = dir.file("packed");
    write_file(raw, packmaker::build_pack({picture}, method ? 1 : 0, uint8_t(method)));
    Pakmora lib;
    lib.res_pic_compress(c(raw), c(packed), true);
    EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    bytes = read_file(packed);
  }
};

// A rectangle inside the picture read from memory through a cache and a
// null scratch: the cache slot is the only room the decode needs, and the
// rows come out right (under the sanitizers no null pointer takes an
// offset on the way).
TEST(ReaderEdges, MemoryReadWithCacheAndNoScratch) {
  const struct {
    const char *label;
    int method;
  } cases[] = {{"LZ4 picture", 0}, {"run-length tiles", 1}, {"LZ4 tiles", 2}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.label);
    const SmallPack pack(k.method);
    pakmora_reader r;
    ASSERT_EQ(pakmora_reader_open_memory(&r, pack.bytes.data(), pack.bytes.size()), 0);
    pakmora_entry_info info;
    ASSERT_EQ(pakmora_reader_entry(&r, 0, &info), 0);
    if (k.method) {
      ASSERT_GT(info.tiles, 1u);  // tiles kept, no whole-picture fallback
    }
    std::vector<uint8_t> memory(64 * 1024);
    pakmora_cache cache;
    pakmora_cache_init(&cache, memory.data(), memory.size());
    for (int round = 0; round < 2; ++round) {  // a decode, then the cache's copy
      std::vector<uint8_t> out(5 * 6 * 2);
      ASSERT_EQ(pakmora_reader_read(&r, &cache, 0, 13, 5, 5, 6, out.data(), 10, nullptr, 0), 60);
      EXPECT_EQ(out, reader_fixtures::cut(pack.picture, 13, 5, 5, 6));
    }
    // Without a cache the same read needs scratch, and says so.
    std::vector<uint8_t> out(5 * 6 * 2);
    EXPECT_EQ(pakmora_reader_read(&r, nullptr, 0, 13, 5, 5, 6, out.data(), 10, nullptr, 0),
              PAKMORA_ERR_SCRATCH);
  }
}

// The same through the pack handle, which opens every file with a cache and
// reads with no scratch of its own.
TEST(ReaderEdges, PackHandleReadsPartOfASmallLz4Picture) {
  const SmallPack pack(0);
  testing_support::TempDir dir;
  std::string path = dir.file("lz4.pack");
  write_file(path, pack.bytes);
  int status = 0;
  pakmora_pack *handle = pakmora_pack_open(c(path), 1 << 20, &status);
  ASSERT_NE(handle, nullptr) << status;
  std::vector<uint8_t> out(4 * 3 * 2);
  EXPECT_EQ(pakmora_pack_read(handle, 0, 1, 1, 4, 3, out.data(), 8), 24);
  EXPECT_EQ(out, reader_fixtures::cut(pack.picture, 1, 1, 4, 3));
  pakmora_pack_close(handle);
}

// pakmora_reader_tile hands out a record only when the payload it names lies
// within the entry's payload; the outputs stay as they were otherwise.
TEST(ReaderEdges, TileRecordBeyondThePayloadIsRefused) {
  const SmallPack pack(2);
  pakmora_reader r;
  ASSERT_EQ(pakmora_reader_open_memory(&r, pack.bytes.data(), pack.bytes.size()), 0);
  pakmora_entry_info info;
  ASSERT_EQ(pakmora_reader_entry(&r, 0, &info), 0);
  ASSERT_EQ(info.layout, PAKMORA_LAYOUT_TILED);
  ASSERT_GE(info.tiles, 2u);
  const size_t record = size_t(info.offset) + 4 + 16 + 8;  // tile 1's record
  uint32_t offset = 0, length = 0;
  ASSERT_EQ(pakmora_reader_tile(&r, 0, 1, &offset, &length), 0);
  const uint32_t good_offset = offset, good_length = length;
  const struct {
    const char *label;
    uint32_t offset, length;
    int want;
  } cases[] = {
      {"ends at the payload's end", info.stored - good_length, good_length, 0},
      {"one byte past the end", info.stored - good_length + 1, good_length, PAKMORA_ERR_MALFORMED},
      {"starts beyond the end", info.stored + 1, 1, PAKMORA_ERR_MALFORMED},
      {"length that wraps 32 bits", good_offset, 0xFFFFFFFFu, PAKMORA_ERR_MALFORMED},
      {"offset that wraps 32 bits", 0xFFFFFFF0u, 0x20, PAKMORA_ERR_MALFORMED},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.label);
    std::vector<uint8_t> bytes = pack.bytes;
    pakmora::put_u32(bytes.data() + record, k.offset);
    pakmora::put_u32(bytes.data() + record + 4, k.length);
    pakmora_reader bad;
    ASSERT_EQ(pakmora_reader_open_memory(&bad, bytes.data(), bytes.size()), 0);
    uint32_t o = 7, l = 7;
    EXPECT_EQ(pakmora_reader_tile(&bad, 0, 1, &o, &l), k.want);
    if (k.want == 0) {
      EXPECT_EQ(o, k.offset);
      EXPECT_EQ(l, k.length);
    } else {
      EXPECT_EQ(o, 7u);
      EXPECT_EQ(l, 7u);
    }
    EXPECT_EQ(pakmora_reader_tile(&bad, 0, 0, &o, &l), 0);  // its neighbour is whole
  }
}

}  // namespace

// A read of memory input with no cache takes a quick way for raw pixels and
// whole LZ4 pictures; whatever it is asked, it must answer as the general
// way does (taken here through a cache of no slots, which reads as no cache
// does): the same status and the same bytes, for sound entries and for
// entries broken in each field the quick way looks at.
TEST(ReaderEdges, QuickReadsAnswerAsTheGeneralPath) {
  using packmaker::PixelKind;
  // Renamed codes (raw pixels, no guess), codes whose pixels need the
  // guess and an unnamed code.
  std::vector<packmaker::SamplePicture> pictures = {
      {"rgb565", 1, 9, 7, 0, 0, packmaker::make_pixels(PixelKind::kGradient, 9, 7, 2, 1)},
      {"argb", 11, 5, 4, 0, 0, packmaker::make_pixels(PixelKind::kNoise, 5, 4, 4, 2)},
      {"grey", 30, 16, 3, 0, 0, packmaker::make_pixels(PixelKind::kFlat, 16, 3, 1, 3)},
      {"rgb888", 5, 6, 6, 0, 0, packmaker::make_pixels(PixelKind::kGradient, 6, 6, 3, 4)},
      {"unnamed", 99, 4, 4, 0, 0, packmaker::make_pixels(PixelKind::kNoise, 4, 4, 2, 5)},
      {"guessed", 5, 100, 100, 0, 0, {}},
  };
  // Pixels that are also an LZ4 block of their own size: the guess reads
  // them as the block.
  std::vector<uint8_t> unused;
  pictures.back().payload = reader_fixtures::exact_block(unused);
  testing_support::TempDir dir;
  testing_support::MessageLog quiet;
  std::string raw = dir.file("raw"), packed = dir.file("packed");
  write_file(raw, packmaker::build_pack(pictures, 0, 0));
  Pakmora lib;
  lib.res_pic_compress(c(raw), c(packed), true);
  ASSERT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();

  // Breaks of entry `i` of a pack: its table record or its size record.
  using Break = void (*)(std::vector<uint8_t> & pack, size_t i);
  const struct {
    const char *label;
    Break apply;
  } breaks[] = {
      {"sound", [](std::vector<uint8_t> &, size_t) {}},
      {"length 3",
       [](std::vector<uint8_t> &p, size_t i) {
         pakmora::put_u16(p.data() + 16 + 16 * i + 4, 3), p[16 + 16 * i + 15] = 0;
       }},
      {"length 4",
       [](std::vector<uint8_t> &p, size_t i) {
         pakmora::put_u16(p.data() + 16 + 16 * i + 4, 4), p[16 + 16 * i + 15] = 0;
       }},
      {"length one byte short",
       [](std::vector<uint8_t> &p, size_t i) {
         uint8_t *e = p.data() + 16 + 16 * i;
         pakmora::put_u16(e + 4, pakmora::get_u16(e + 4) - 1);
       }},
      {"length past the pack",
       [](std::vector<uint8_t> &p, size_t i) { p[16 + 16 * i + 15] = 0x7F; }},
      {"offset past the pack",
       [](std::vector<uint8_t> &p, size_t i) {
         pakmora::put_u32(p.data() + 16 + 16 * i, uint32_t(p.size()) - 2);
       }},
      {"offset at the end",
       [](std::vector<uint8_t> &p, size_t i) {
         pakmora::put_u32(p.data() + 16 + 16 * i, uint32_t(p.size()));
       }},
      {"JPEG code", [](std::vector<uint8_t> &p, size_t i) { p[16 + 16 * i + 6] = 38; }},
      {"tiled code", [](std::vector<uint8_t> &p, size_t i) { p[16 + 16 * i + 6] = 39; }},
      {"code compression writes",
       [](std::vector<uint8_t> &p, size_t i) { p[16 + 16 * i + 6] = 31; }},
      {"width 0",
       [](std::vector<uint8_t> &p, size_t i) {
         pakmora::put_u16(p.data() + pakmora::get_u32(p.data() + 16 + 16 * i), 0);
       }},
      {"height doubled",
       [](std::vector<uint8_t> &p, size_t i) {
         uint8_t *s = p.data() + pakmora::get_u32(p.data() + 16 + 16 * i);
         pakmora::put_u16(s + 2, pakmora::get_u16(s + 2) * 2);
       }},
      {"sides of 65535",
       [](std::vector<uint8_t> &p, size_t i) {
         uint8_t *s = p.data() + pakmora::get_u32(p.data() + 16 + 16 * i);
         pakmora::put_u16(s, 65535), pakmora::put_u16(s + 2, 65535);
       }},
      {"block's last byte changed",
       [](std::vector<uint8_t> &p, size_t i) {
         const uint8_t *e = p.data() + 16 + 16 * i;
         p[pakmora::get_u32(e) + pakmora::get_u16(e + 4) + (size_t(e[15]) << 16) - 1] ^= 0x5A;
       }},
  };
  // Reads: (x, y, width, height), the stride as the row's bytes plus a
  // slack (-1: one byte short), and whether there is a destination.
  const struct {
    int x, y, w, h, slack;
    bool dst;
  } reads[] = {{0, 0, -1, -1, 0, true}, {0, 0, -1, -1, 3, true}, {0, 0, -1, -1, -1, true},
               {1, 2, 3, 2, 0, true},   {1, 2, 3, 2, 5, true},   {1, 2, 3, 1, -1, true},
               {0, 0, -1, 1, 0, true},  {-1, 0, 2, 2, 0, true},  {0, 0, 0, 3, 0, true},
               {2, 0, -1, -1, 0, true}, {0, 0, -1, -1, 0, false}};
  pakmora_cache none;
  pakmora_cache_init(&none, nullptr, 0);
  for (const std::string &path : {raw, packed}) {
    const std::vector<uint8_t> sound = read_file(path);
    for (const auto &b : breaks)
      for (size_t i = 0; i < pictures.size(); ++i) {
        std::vector<uint8_t> pack = sound;
        b.apply(pack, i);
        for (int form : {PAKMORA_FORM_AUTO, PAKMORA_FORM_RAW, PAKMORA_FORM_COMPRESSED}) {
          pakmora_reader r;
          ASSERT_EQ(pakmora_reader_open_memory(&r, pack.data(), pack.size()), 0);
          ASSERT_EQ(pakmora_reader_set_form(&r, form), 0);
          // The sides the entry now says (the picture's where it says none).
          pakmora_entry_info info;
          const bool told = pakmora_reader_entry(&r, int(i), &info) == 0;
          const int width = told ? info.width : pictures[i].width;
          const int height = told ? info.height : pictures[i].height;
          const size_t bpp = told ? size_t(info.bytes_per_pixel) : 2;
          for (const auto &k : reads) {
            SCOPED_TRACE(path + ", " + b.label + ", entry " + std::to_string(i) + ", form " +
                         std::to_string(form) + ", read " + std::to_string(k.x) + "," +
                         std::to_string(k.y) + " " + std::to_string(k.w) + "x" +
                         std::to_string(k.h) + " slack " + std::to_string(k.slack));
            const int w = k.w < 0 ? width - k.x : k.w, h = k.h < 0 ? height - k.y : k.h;
            const size_t stride =
                size_t(std::max(w, 0)) * bpp + size_t(std::max(k.slack, 0)) - (k.slack < 0 ? 1 : 0);
            std::vector<uint8_t> scratch(1 << 16);
            // (Reads of more than a MiB fail before they write: the packs are small.)
            const size_t room = std::min(stride * size_t(std::max(h, 1)), size_t(1) << 20);
            std::vector<uint8_t> quick(room + 64, 0xA5);
            std::vector<uint8_t> general = quick;
            const int a = pakmora_reader_read(&r, nullptr, int(i), k.x, k.y, w, h,
                                              k.dst ? quick.data() : nullptr, stride,
                                              scratch.data(), scratch.size());
            const int g = pakmora_reader_read(&r, &none, int(i), k.x, k.y, w, h,
                                              k.dst ? general.data() : nullptr, stride,
                                              scratch.data(), scratch.size());
            EXPECT_EQ(a, g);
            if (a >= 0) {
              EXPECT_EQ(quick, general);
            }
          }
        }
      }
  }
}
