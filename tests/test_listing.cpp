// The text listing of a pack.
#include <gtest/gtest.h>

#include "pack/format.h"
#include "packmaker.h"
#include "test_support.h"

using namespace testing_support;
using packmaker::SamplePicture;

namespace {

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
  pakmora::write_entry(pack.data() + 16 + 16 * i, offset, length, type);
}

TEST_F(Listing, LinesAsTheyAreFormatted) {
  std::vector<SamplePicture> pics = {
      {"logo", 30, 100, 50, 0, 0, std::vector<uint8_t>(5000, 7)},
      {"ABCDEFGH", 14, 64, 32, 0, 0, std::vector<uint8_t>(1200, 1)},
      {"photo", 38, 0, 0, 0, 0, packmaker::make_jpeg_block(640, 480, 8, 1)},
      {"empty", 1, 0, 9, 0, 0, {}},
  };
  auto pack = packmaker::build_pack(pics, 0, 0);
  set_entry(pack, 0, 48, 5004, 30);  // the offsets of the worked examples
  set_entry(pack, 1, 64, 1204 + (1u << 16), 14);  // length_hi set: the name must still print whole
  uint32_t jpeg_offset = pakmora::get_u32(pack.data() + 16 + 32);
  std::string text = list(pack);
  // The JPEG's "width" and "height" are the bytes "JPEG": 0x504A and 0x4745.
  std::string jpeg_hex;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", jpeg_offset + 4);
  jpeg_hex = buf;
  EXPECT_EQ(text,
            "logo type 30, width 100, height 50, offset 0x34, raw_len 5000, len 5000, ratio 100%\r\n"
            "ABCDEFGH type 14, width 64, height 32, offset 0x44, raw_len 4096, len 66736, ratio 1629%\r\n"
            "photo type 38, width 20554, height 18245, offset 0x" + jpeg_hex +
                ", raw_len 750015460, len 24, ratio 0%\r\n"
            "empty type 1, width 0, height 9, offset 0x" +
                [&] {
                  std::snprintf(buf, sizeof buf, "%x", pakmora::get_u32(pack.data() + 16 + 48) + 4);
                  return std::string(buf);
                }() +
                ", raw_len 0, len 0, ratio 0%\r\n");
  EXPECT_EQ(log.debug.back(), "file size: " + std::to_string(pack.size()) + "\n\n");
  EXPECT_EQ(pakmora_last_status(), PAKMORA_OK);
}

TEST_F(Listing, CompressedPackRatio) {
  std::vector<SamplePicture> pics = {{"c", 14, 64, 32, 0, 0, std::vector<uint8_t>(1200, 1)}};
  auto pack = packmaker::build_pack(pics, 0, 0);
  set_entry(pack, 0, 64, 1204, 14);
  EXPECT_EQ(list(pack), "c type 14, width 64, height 32, offset 0x44, raw_len 4096, len 1200, ratio 29%\r\n");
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
  EXPECT_NE(text.find(", raw_len 9, len -2, ratio 477218566%\r\n"), std::string::npos);
}

TEST_F(Listing, EmptyPackGivesEmptyListing) {
  EXPECT_EQ(list(packmaker::build_pack({}, 0, 0)), "");
  EXPECT_TRUE(exists(out));
  EXPECT_EQ(log.debug.back(), "file size: 16\n\n");
}

TEST_F(Listing, TruncatedPayloadsDoNotMatter) {
  std::vector<SamplePicture> pics = {{"big", 30, 100, 100, 0, 0, std::vector<uint8_t>(10000, 1)}};
  auto pack = packmaker::build_pack(pics, 0, 0);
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
  EXPECT_EQ(log.debug.back(), "file size: 0\n\n");
}

TEST_F(Listing, WriteFailureIsReported) {
  std::vector<SamplePicture> pics = {{"a", 30, 1, 1, 0, 0, {1}}};
  write_file(in, packmaker::build_pack(pics, 0, 0));
  std::string full = "/dev/full";
  host.res_pic_dump(c(in), c(full));
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_WRITE);
}

}  // namespace
