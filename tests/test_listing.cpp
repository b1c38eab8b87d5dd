// SPDX-License-Identifier: MIT
// The text listing of a pack.
#include <gtest/gtest.h>

#include "internal.h"
#include "pack_view.h"
#include "packmaker.h"
#include "test_support.h"

using namespace testing_support;
using packmaker::SamplePicture;

namespace {

// Checks the text that res_pic_dump writes for a pack, character by character, along with the
// status and messages it leaves behind. A test builds a pack in memory, sometimes damages its
// table or cuts its end, and passes it to list, which stores it, runs the dump and returns the
// output file as a string. Each test gets fresh paths in its own temporary directory, so a missing
// output file proves that the call created none. The paths come from dir, which must therefore be
// declared before them.
class Listing : public ::testing::Test {
 protected:
  std::string list(const std::vector<uint8_t> &pack) {
    write_file(in, pack);
    host.res_pic_dump(c(in), c(out));
    auto bytes = read_file(out);
    return std::string(bytes.begin(), bytes.end());
  }
  TempDir dir;
  MessageLog log;
  Pakmora host;
  std::string in = dir.file("in.pack"), out = dir.file("list.txt");
};

// Overwrites one table record with raw field values.
void set_entry(std::vector<uint8_t> &pack, int i, uint32_t offset, uint32_t length, uint8_t type) {
  // Records are 16 bytes each behind a 16-byte header, so record 1 starts at byte 32. The index is
  // not checked against the table.
  pakmora::write_entry(pack.data() + 16 + 16 * i, offset, length, type);
}

TEST_F(Listing, LinesAsTheyAreFormatted) {
  std::vector<SamplePicture> pics = {
      {"logo", 30, 100, 50, 0, 0, std::vector<uint8_t>(5000, 7)},
      {"ABCDEFGH", 14, 64, 32, 0, 0, std::vector<uint8_t>(1200, 1)},
      {"photo", 38, 640, 480, 0, 0, packmaker::make_jpeg_block(640, 480, 8, 1)},
      {"empty", 1, 0, 9, 0, 0, {}},
  };
  auto pack = packmaker::build_pack(pics, 0, 0);  // four entries: logo's block at 80
  // length_hi set: the name right before it must still print as its 8 characters.
  set_entry(pack, 1, pakmora::get_u32(pack.data() + 32), 1204 + (1u << 16), 14);
  EXPECT_EQ(
      list(pack),
      "logo type 30, width 100, height 50, offset 0x54, raw_len 5000, len 5000, ratio 100%\r\n"
      "ABCDEFGH type 14, width 64, height 32, offset 0x13e0, raw_len 4096, len 66736, "
      "ratio 1629%\r\n"
      "photo type 38, width 640, height 480, offset 0x1894, raw_len 614400, len 16, "
      "ratio 0%\r\n"
      "empty type 1, width 0, height 9, offset 0x18a8, raw_len 0, len 0, ratio 0%\r\n");
  // One newline belongs to the message, the second is appended by the sender.
  EXPECT_EQ(log.debug.back(), "file size: " + std::to_string(pack.size()) + "\n\n");
  EXPECT_EQ(pakmora_last_status(), PAKMORA_OK);
}

TEST_F(Listing, OffsetsShownBehindTheSizeRecord) {
  // logo's block right behind a two-entry table, at 48; a compressed entry at 64.
  std::vector<SamplePicture> pics = {{"logo", 30, 100, 50, 0, 0, std::vector<uint8_t>(5000, 7)},
                                     {"c", 30, 1, 1, 0, 0, {1}}};
  EXPECT_EQ(
      list(packmaker::build_pack(pics, 0, 0)).substr(0, 85),
      "logo type 30, width 100, height 50, offset 0x34, raw_len 5000, len 5000, ratio 100%\r\n");
  std::vector<SamplePicture> one = {{"c", 14, 64, 32, 0, 0, std::vector<uint8_t>(1200, 1)}};
  // The length 1204 is the 4-byte size record plus 1200 stored bytes; the block at 64 lists as 68,
  // which is 0x44.
  auto moved = relay_blocks(packmaker::build_pack(one, 0, 0), {64}, {1204});
  EXPECT_EQ(list(moved),
            "c type 14, width 64, height 32, offset 0x44, raw_len 4096, len 1200, ratio 29%\r\n");
}

TEST_F(Listing, ArithmeticWrapsIn32Bits) {
  // 32768 x 32768 x 4 is 2^32: raw_len wraps to 0, so the ratio shows 0;
  // a stored length below 4 lists as a negative len.
  std::vector<SamplePicture> pics = {{"wrap", 11, 32768, 32768, 0, 0, {}},
                                     {"neg", 30, 3, 3, 0, 0, {}}};
  auto pack = packmaker::build_pack(pics, 0, 0);
  set_entry(pack, 1, pakmora::get_u32(pack.data() + 32), 2, 30);
  std::string text = list(pack);
  EXPECT_NE(text.find("wrap type 11, width 32768, height 32768, offset 0x"), std::string::npos);
  EXPECT_NE(text.find(", raw_len 0, len 0, ratio 0%\r\n"), std::string::npos);
  EXPECT_NE(text.find("neg type 30, width 3, height 3, "), std::string::npos);
  // The ratio is unsigned: -2 * 100 wraps to 4294967096, and divided by 9 that gives 477218566.
  EXPECT_NE(text.find(", raw_len 9, len -2, ratio 477218566%\r\n"), std::string::npos);
}

TEST_F(Listing, EmptyPackGivesEmptyListing) {
  EXPECT_EQ(list(packmaker::build_pack({}, 0, 0)), "");
  // A pack without entries still succeeds, so its listing exists with no lines, unlike after a
  // failure.
  EXPECT_TRUE(exists(out));
  EXPECT_EQ(log.debug.back(), "file size: 16\n\n");
}

TEST_F(Listing, TruncatedPayloadsDoNotMatter) {
  std::vector<SamplePicture> pics = {{"big", 30, 100, 100, 0, 0, std::vector<uint8_t>(10000, 1)}};
  auto pack = packmaker::build_pack(pics, 0, 0);
  // That leaves 46 bytes: header, one record, size record and 10 of the 10000 payload bytes.
  pack.resize(16 + 16 + 4 + 10);  // the size record is whole, the payload is not
  EXPECT_EQ(list(pack).substr(0, 38), "big type 30, width 100, height 100, of");
  EXPECT_EQ(pakmora_last_status(), PAKMORA_OK);
}

TEST_F(Listing, FailuresCreateNoListing) {
  std::string missing = dir.file("missing.pack");
  host.res_pic_dump(c(missing), c(out));
  EXPECT_FALSE(exists(out));
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_OPEN);
  EXPECT_EQ(std::string(pakmora_last_error()), "cannot open input " + missing);

  // These ten bytes are fewer than a pack's 16-byte header.
  write_file(in, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'a', 'c', 'k'});
  host.res_pic_dump(c(in), c(out));
  EXPECT_FALSE(exists(out));
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_NOT_PACK);
}

TEST_F(Listing, NullPathsDoNothing) {
  write_file(in, packmaker::build_pack({}, 0, 0));
  host.res_pic_dump(nullptr, c(out));
  EXPECT_FALSE(exists(out));
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_ARGUMENT);
  host.res_pic_dump(c(in), nullptr);
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_ARGUMENT);
  // The input is a valid 16-byte pack, yet the last message gives size 0 because a path was null.
  EXPECT_EQ(log.debug.back(), "file size: 0\n\n");
}

TEST_F(Listing, WriteFailureIsReported) {
  std::vector<SamplePicture> pics = {{"a", 30, 1, 1, 0, 0, {1}}};
  write_file(in, packmaker::build_pack(pics, 0, 0));
  // Linux lets this device be opened but fails writes to it with "no space left", so the error
  // comes from writing, not opening.
  std::string full = "/dev/full";
  host.res_pic_dump(c(in), c(full));
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_WRITE);
}

}  // namespace
