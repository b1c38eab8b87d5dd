// SPDX-License-Identifier: MIT
// The format layer (pakmora_format.h) against a hand-written oracle: the
// type-code facts written out code by code, record bytes written out byte by
// byte.  The oracle is kept apart from the layer on purpose.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "pakmora_format.h"

namespace {

// ---- oracle: the type codes as documented in docs/format.md ----
struct OracleType {
  int code, bpp, compressed, decompressed, origin, pixel_format;
  bool renamed, form, only_compressed;
};

const OracleType kOracleTypes[] = {
    // code bpp comp back origin pf  renamed form only
    {1, 2, 14, 1, 1, 1, true, false, false},
    {5, 3, 5, 5, 5, 2, false, false, false},
    {6, 2, 6, 6, 6, 6, false, false, false},
    {8, 3, 8, 8, 8, 2, false, false, false},
    {10, 3, 10, 10, 10, 7, false, false, false},
    {11, 4, 15, 11, 11, 4, true, false, false},
    {12, 3, 12, 12, 12, 2, false, false, false},
    {13, 4, 13, 13, 13, 4, false, false, false},
    {14, 2, 14, 1, 1, 1, false, true, true},
    {15, 4, 15, 11, 11, 4, false, true, true},
    {30, 1, 31, 30, 30, 5, true, false, false},
    {31, 1, 31, 30, 30, 5, false, true, true},
    {32, 3, 33, 32, 32, 3, true, false, false},
    {33, 3, 33, 32, 32, 2, false, true, true},
    {34, 2, 35, 34, 34, 1, true, false, false},
    {35, 2, 35, 35, 34, 1, false, true, false},  // not mapped back
    {36, 2, 37, 36, 36, 6, true, false, false},
    {37, 2, 37, 37, 36, 1, false, true, false},  // not mapped back
    {38, 2, 38, 38, 38, 1, false, false, false},
    {39, 2, 39, 39, 39, 1, false, false, false},
};

TEST(FormatLayer, TypeTableAgreesWithTheOracleOverEveryValue) {
  std::set<int> named;
  for (const OracleType &o : kOracleTypes) {
    SCOPED_TRACE(o.code);
    named.insert(o.code);
    EXPECT_EQ(pakmora_type_bytes_per_pixel(o.code), o.bpp);
    EXPECT_EQ(pakmora_type_compressed(o.code), o.compressed);
    EXPECT_EQ(pakmora_type_decompressed(o.code), o.decompressed);
    EXPECT_EQ(pakmora_type_origin(o.code), o.origin);
    EXPECT_EQ(pakmora_type_pixel_format(o.code), o.pixel_format);
    const int f = pakmora_type_flags(o.code);
    EXPECT_EQ((f & PAKMORA_TYPE_RENAMED) != 0, o.renamed);
    EXPECT_EQ((f & PAKMORA_TYPE_COMPRESSED_FORM) != 0, o.form);
    EXPECT_EQ((f & PAKMORA_TYPE_ONLY_COMPRESSED) != 0, o.only_compressed);
    EXPECT_EQ((f & PAKMORA_TYPE_JPEG_BLOCK) != 0, o.code == 38);
    EXPECT_EQ((f & PAKMORA_TYPE_TILED_PICTURE) != 0, o.code == 39);
    // A compressed form has the bytes per pixel of its origin.
    EXPECT_EQ(pakmora_type_bytes_per_pixel(o.compressed), o.bpp);
  }
  // Unnamed values, outside a byte too: 2 bytes, no flag, left alone.
  for (int v = -300; v <= 300; ++v) {
    if (named.count(v)) continue;
    SCOPED_TRACE(v);
    EXPECT_EQ(pakmora_type_bytes_per_pixel(v), 2);
    EXPECT_EQ(pakmora_type_compressed(v), v);
    EXPECT_EQ(pakmora_type_decompressed(v), v);
    EXPECT_EQ(pakmora_type_origin(v), v);
    EXPECT_EQ(pakmora_type_flags(v), 0);
    EXPECT_EQ(pakmora_type_pixel_format(v), 1);
  }
  EXPECT_EQ(pakmora_type_compressed(1 << 20), 1 << 20);
}

TEST(FormatLayer, PixelFormatsBothWays) {
  struct {
    int code, bytes, type;
  } cases[] = {{1, 2, 1},  {2, 3, 34}, {3, 3, 32}, {4, 4, 11}, {5, 1, 30},
               {6, 2, 36}, {7, 3, 10}, {0, 0, 0},  {8, 0, 8},  {-1, 0, -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(pakmora_pixel_format_bytes(c.code), c.bytes);
    EXPECT_EQ(pakmora_pixel_format_type(c.code), c.type);
  }
  // The code compression stores never claims more bytes than the type has.
  for (int t = 0; t < 256; ++t)
    EXPECT_LE(pakmora_pixel_format_bytes(pakmora_type_pixel_format(t)),
              pakmora_type_bytes_per_pixel(t))
        << t;
}

// ---- records against bytes written by hand ----
TEST(FormatLayer, EntryRecordsAndTheTwentyFourBitLength) {
  struct {
    uint32_t length;
    uint8_t lo0, lo1, hi;
  } cases[] = {
      {0, 0, 0, 0}, {65535, 0xFF, 0xFF, 0}, {65540, 4, 0, 1}, {16777215, 0xFF, 0xFF, 0xFF}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    pakmora_entry_record e{};
    e.offset = 0x0A0B0C0D;
    e.length = c.length;
    e.type = 14;
    std::memcpy(e.name, "ABCDEFGH", 8);  // 8 characters, no NUL in the field
    uint8_t bytes[16];
    std::memset(bytes, 0xEE, sizeof bytes);
    ASSERT_EQ(pakmora_write_entry(bytes, &e), 1);
    const uint8_t want[16] = {0x0D, 0x0C, 0x0B, 0x0A, c.lo0, c.lo1, 14,  'A',
                              'B',  'C',  'D',  'E',  'F',   'G',   'H', c.hi};
    EXPECT_EQ(std::memcmp(bytes, want, 16), 0);
    pakmora_entry_record back;
    pakmora_read_entry(bytes, &back);
    EXPECT_EQ(back.offset, e.offset);
    EXPECT_EQ(back.length, c.length);
    EXPECT_EQ(back.type, 14);
    EXPECT_STREQ(back.name, "ABCDEFGH");  // length_hi behind the name stays out of it
  }
  // A length above 24 bits is refused, and nothing is written.
  uint8_t bytes[16];
  std::memset(bytes, 0xEE, sizeof bytes);
  pakmora_entry_record e{};
  e.length = 16777216;
  EXPECT_EQ(pakmora_write_entry(bytes, &e), 0);
  EXPECT_EQ(pakmora_set_entry(bytes, 1, 16777216, 1), 0);
  for (uint8_t b : bytes) EXPECT_EQ(b, 0xEE);
  // set_entry keeps the name bytes, after a NUL too.
  std::memcpy(bytes + 7, "ab\0cdefg", 8);
  ASSERT_EQ(pakmora_set_entry(bytes, 64, 70000, 33), 1);
  EXPECT_EQ(std::memcmp(bytes + 7, "ab\0cdefg", 8), 0);
  pakmora_read_entry(bytes, &e);
  EXPECT_STREQ(e.name, "ab");
  EXPECT_EQ(e.length, 70000u);
}

TEST(FormatLayer, SizeRecordAndPadding) {
  const uint8_t bytes[4] = {0x64, 0x00, 0x32, 0x01};
  pakmora_size_record s;
  pakmora_read_size(bytes, &s);
  EXPECT_EQ(s.width, 100);
  EXPECT_EQ(s.height, 306);
  uint8_t again[4];
  pakmora_write_size(again, &s);
  EXPECT_EQ(std::memcmp(again, bytes, 4), 0);
  EXPECT_EQ(pakmora_padding(5), 3u);
  EXPECT_EQ(pakmora_padding(8), 0u);
  EXPECT_EQ(pakmora_padding(0xFFFFFFFFu), 1u);
}

TEST(FormatLayer, TiledHeaderAndTileRecordRoundTrip) {
  // 100 x 50 at 2 bytes in 64 x 32 tiles, LZ4: four records.
  const uint8_t bytes[16] = {'C', '4', 'Z', 'L', 100, 0, 50, 0, 64, 0, 32, 0, 1, 2, 4, 0};
  pakmora_tiled_header h;
  pakmora_read_tiled_header(bytes, &h);
  EXPECT_EQ(h.magic, PAKMORA_TILED_LZ4);
  EXPECT_EQ(h.width, 100);
  EXPECT_EQ(h.height, 50);
  EXPECT_EQ(h.tile_width, 64);
  EXPECT_EQ(h.tile_height, 32);
  EXPECT_EQ(h.pixel_format, 1);
  EXPECT_EQ(h.bytes_per_pixel, 2);
  EXPECT_EQ(h.tile_count, 4);
  uint8_t again[16];
  pakmora_write_tiled_header(again, &h);
  EXPECT_EQ(std::memcmp(again, bytes, 16), 0);

  const uint8_t rec[8] = {0x30, 0, 0, 0, 0xE8, 0x03, 0, 0};  // offset 48, length 1000
  pakmora_tile_record t;
  pakmora_read_tile_record(rec, &t);
  EXPECT_EQ(t.payload_offset, 48u);
  EXPECT_EQ(t.payload_length, 1000u);
  uint8_t rec_again[8];
  pakmora_write_tile_record(rec_again, &t);
  EXPECT_EQ(std::memcmp(rec_again, rec, 8), 0);

  const struct {
    const char *tag;
    uint32_t magic;
  } magics[] = {
      {"C4ZL", PAKMORA_TILED_LZ4}, {"CELR", PAKMORA_TILED_RLE}, {"CWAR", PAKMORA_TILED_RAW}};
  for (const auto &m : magics) {
    EXPECT_EQ(pakmora_get_u32(reinterpret_cast<const uint8_t *>(m.tag)), m.magic) << m.tag;
    EXPECT_EQ(pakmora_tiled_magic_known(m.magic), 1);
  }
  EXPECT_EQ(pakmora_tiled_magic_known(PAKMORA_PACK_MAGIC), 0);
  EXPECT_EQ(pakmora_get_u32(reinterpret_cast<const uint8_t *>("RES\x19")), PAKMORA_PACK_MAGIC);
  EXPECT_EQ(pakmora_get_u32(reinterpret_cast<const uint8_t *>("JPEG")), PAKMORA_JPEG_TAG);
}

}  // namespace
