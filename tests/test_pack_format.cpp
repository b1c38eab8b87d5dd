// SPDX-License-Identifier: MIT
// Pack records and the type-code tables.
#include <gtest/gtest.h>

#include <cstring>

#include "internal.h"
#include "pakmora.h"

using namespace pakmora;

namespace {

// `compressed` and `back` are both worked out from `type` itself, not one from the other. Row {34,
// 2, 35, 34} says that compressing 34 gives 35, while decompressing 34 leaves it at 34.
struct TypeCase {
  int type, bytes_per_pixel, compressed, back;
};

// Every named code plus the unnamed ones the tables must leave alone.
const TypeCase kTypes[] = {
    {1, 2, 14, 1},   {5, 3, 5, 5},    {8, 3, 8, 8},       {10, 3, 10, 10}, {11, 4, 15, 11},
    {12, 3, 12, 12}, {13, 4, 13, 13}, {14, 2, 14, 1},     {15, 4, 15, 11}, {30, 1, 31, 30},
    {31, 1, 31, 30}, {32, 3, 33, 32}, {33, 3, 33, 32},    {34, 2, 35, 34}, {35, 2, 35, 35},
    {36, 2, 37, 36}, {37, 2, 37, 37}, {38, 2, 38, 38},    {39, 2, 39, 39}, {0, 2, 0, 0},
    {2, 2, 2, 2},    {6, 2, 6, 6},    {255, 2, 255, 255},
};

TEST(TypeCodes, TablesAgree) {
  Pakmora host;
  for (const auto &t : kTypes) {
    SCOPED_TRACE(t.type);
    EXPECT_EQ(type_bytes_per_pixel(t.type), t.bytes_per_pixel);
    EXPECT_EQ(host.res_pic_compress_type(t.type), t.compressed);
    EXPECT_EQ(host.res_pic_decompress_type(t.type), t.back);
  }
}

TEST(TypeCodes, ValuesOutsideAByteAreReturnedUnchanged) {
  Pakmora host;
  // Comparing with the full int shows up a value cut to a byte on its way through a table: 256
  // would come back as 0, and -1 as 255.
  for (int v : {-1, -300, 256, 300, 1 << 20}) {
    EXPECT_EQ(host.res_pic_compress_type(v), v);
    EXPECT_EQ(host.res_pic_decompress_type(v), v);
  }
}

TEST(TypeCodes, RoundTripsOfTheMappings) {
  Pakmora host;
  for (int t : {1, 11, 30, 32})
    EXPECT_EQ(host.res_pic_decompress_type(host.res_pic_compress_type(t)), t);
  // The compressed forms of 34 and 36 are not mapped back.
  EXPECT_EQ(host.res_pic_decompress_type(host.res_pic_compress_type(34)), 35);
  EXPECT_EQ(host.res_pic_decompress_type(host.res_pic_compress_type(36)), 37);
}

TEST(PackEntry, LengthIsSplitOver24Bits) {
  struct {
    uint32_t length;
    uint16_t lo;
    uint8_t hi;
  } cases[] = {{0, 0, 0}, {65535, 65535, 0}, {65540, 4, 1}, {16777215, 65535, 255}};
  // The length is lo + hi * 65536, so 65540 is stored as 4 in bytes 4 and 5 and as 1 in byte 15,
  // behind the name.
  for (const auto &c : cases) {
    uint8_t record[16];
    // The fill value makes any byte that write_entry does not set recognisable; the name bytes 7
    // to 14 must still hold it afterwards.
    std::memset(record, 0xAB, sizeof record);
    write_entry(record, 0x01020304, c.length, 14);
    EXPECT_EQ(get_u16(record + 4), c.lo);
    EXPECT_EQ(record[15], c.hi);
    EXPECT_EQ(record[6], 14);
    EXPECT_EQ(get_u32(record), 0x01020304u);
    for (int i = 7; i < 15; i++) EXPECT_EQ(record[i], 0xAB) << "name byte " << i;  // untouched
    EXPECT_EQ(read_entry(record).length, c.length);
  }
}

TEST(PackEntry, NamesEndAtNulOrAfterEightBytes) {
  uint8_t record[16] = {};
  std::memcpy(record + 7, "ABCDEFGH", 8);
  record[15] = 7;  // length_hi right behind the name must not leak into it
  EXPECT_STREQ(read_entry(record).name, "ABCDEFGH");
  // The bytes after the NUL are not zero, so a reader that took all eight would not return plain
  // "logo".
  std::memcpy(record + 7, "logo\0XYZ", 8);
  EXPECT_STREQ(read_entry(record).name, "logo");
  record[7] = 0;
  EXPECT_STREQ(read_entry(record).name, "");
}

TEST(PackRecords, PaddingToFourBytes) {
  // Each value is the distance to the next multiple of four: 5 needs 3 bytes to reach 8, while 0,
  // 4 and 8 need none.
  const uint32_t expected[] = {0, 3, 2, 1, 0, 3, 2, 1, 0};
  for (uint32_t n = 0; n < 9; n++) EXPECT_EQ(padding_for(n), expected[n]) << n;
}

TEST(PackRecords, HeaderFieldsAndCarriedBytes) {
  // Bytes 4 and 5 hold the count, low byte first; 13 and 14 hold `tiled` and `tile_method`. The
  // carried bytes are 6 to 12 and then 15, which is why 9 follows 7 in `carried`.
  const uint8_t bytes[16] = {0x52, 0x45, 0x53, 0x19, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 1, 2, 9};
  pakmora_pack_header h;
  ASSERT_EQ(pakmora_read_header(bytes, &h), 1);
  EXPECT_EQ(h.count, 0x1234);
  EXPECT_EQ(h.tiled, 1);
  EXPECT_EQ(h.tile_method, 2);
  const uint8_t carried[8] = {1, 2, 3, 4, 5, 6, 7, 9};
  EXPECT_EQ(std::memcmp(h.carried, carried, 8), 0);
  // Starting from 0xEE, a header byte that the writer skipped would differ from the source in the
  // comparison.
  uint8_t again[16];
  std::memset(again, 0xEE, sizeof again);
  pakmora_write_header(again, &h);
  EXPECT_EQ(std::memcmp(again, bytes, 16), 0);

  uint8_t other[16];
  std::memcpy(other, bytes, 16);
  other[3] = 0x18;  // "RES\x18"
  // The count of 77 serves as a marker: a refused header must leave the caller's struct as it was.
  pakmora_pack_header untouched{};
  untouched.count = 77;
  EXPECT_EQ(pakmora_read_header(other, &untouched), 0);
  EXPECT_EQ(untouched.count, 77);
  EXPECT_EQ(pakmora_is_pack_magic(bytes), 1);
  EXPECT_EQ(pakmora_is_pack_magic(other), 0);
}

TEST(PakmoraClass, HoldsNothing) {
  static_assert(sizeof(Pakmora) == 1, "the handle has no data members");
  Pakmora a, b;
  EXPECT_EQ(&(a = b), &a);
}

}  // namespace
