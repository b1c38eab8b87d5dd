// SPDX-License-Identifier: MIT
// Pack compression: the bytes it writes, its messages and their order, and
// its failures.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>

#include "internal.h"
#include "pack_view.h"
#include "packmaker.h"
#include "test_support.h"

using namespace testing_support;
using packmaker::PixelKind;
using packmaker::SamplePicture;

namespace {

// The buffer has one spare byte so that a block decoding to more than raw bytes is seen as a wrong
// size or a decoding error, not cut to a match. An error returns an empty vector, which differs
// from any payload that has bytes.
std::vector<uint8_t> lz4_decode(const std::vector<uint8_t> &block, size_t raw) {
  std::vector<uint8_t> out(raw + 1);
  int n =
      LZ4_decompress_safe(reinterpret_cast<const char *>(block.data()),
                          reinterpret_cast<char *>(out.data()), int(block.size()), int(out.size()));
  out.resize(n < 0 ? 0 : size_t(n));
  return out;
}

// Runs whole compression jobs through files in a temporary directory and checks the pack written,
// the messages sent and the status left behind. A test builds a pack in memory, compress() stores
// it, runs the job and returns the output bytes, and the entries are then taken apart and decoded.
// Status and error text describe the latest job, so they are read before another one starts. Tests
// that need a different output path or a null one call the host directly.
class Compress : public ::testing::Test {
 protected:
  // The log is cleared before each run, so log.debug[0] is the first message of this job even when
  // a test compresses twice.
  std::vector<uint8_t> compress(const std::vector<uint8_t> &pack, bool write_pack = true) {
    write_file(in, pack);
    log.clear();
    host.res_pic_compress(c(in), c(out), write_pack);
    return read_file(out);
  }
  // Members are initialised in declaration order, and the paths below call dir.file(), so dir has
  // to stay ahead of them.
  TempDir dir;
  MessageLog log;
  Pakmora host;
  std::string in = dir.file("in.pack"), out = dir.file("out.pack");
};

// With one picture the 16-byte pack header and one 16-byte entry put the block at offset 32. The
// block is 4 bytes of picture size, the payload and zero padding.
TEST_F(Compress, RoadOfOnePicture) {
  auto pic = packmaker::make_picture("road", 1, PixelKind::kGradient, 100, 50, 0, 0, 7);
  const auto pack = packmaker::build_pack({pic}, 0, 0);
  const auto result = compress(pack);
  ASSERT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();

  auto entries = entries_of(result);
  ASSERT_EQ(entries.size(), 1u);
  const auto &e = entries[0];
  // An entry's length counts the 4 bytes of picture size but not the padding; r is the payload
  // alone.
  const uint32_t r = e.entry.length - 4;
  EXPECT_EQ(0, std::memcmp(result.data(), pack.data(), 16));  // header as read
  EXPECT_EQ(e.entry.offset, 32u);
  EXPECT_EQ(e.entry.type, 14);
  EXPECT_STREQ(e.entry.name, "road");
  EXPECT_EQ(e.size.width, 100);
  EXPECT_EQ(e.size.height, 50);
  EXPECT_EQ(lz4_decode(e.payload, 10000), pic.payload);
  EXPECT_EQ(result.size(), 32 + 4 + r + pakmora::padding_for(r));
  // The padding starts at 32 + 4 + r and has to be zero, so that equal input gives equal output
  // bytes.
  for (size_t i = 36 + r; i < result.size(); i++) EXPECT_EQ(result[i], 0) << "padding";

  const int in_size = int(pack.size()), out_size = int(result.size());
  // Comparing the whole list fixes the order of the messages as well as their text, and shows that
  // nothing else was sent. Percentages are integer divisions, so they are cut, not rounded.
  EXPECT_EQ(
      log.debug,
      (std::vector<std::string>{
          "road 10000 -> " + std::to_string(r) + " (" + std::to_string(r * 100 / 10000) +
              "%)\r\n\n",
          "compress: " + std::to_string(in_size) + " -> " + std::to_string(out_size) + " (" +
              std::to_string(out_size * 100 / in_size) + "%)\r\n\n",
          "file size: " + std::to_string(in_size) + " -> " + std::to_string(out_size) + "\n\n"}));
}

// A pack without pictures is its 16-byte header, which comes out unchanged at 100%. With
// write_pack false there is no payload to write, so the output is empty and the closing line gives
// the input size alone.
TEST_F(Compress, CountZero) {
  const auto pack = packmaker::build_pack({}, 0, 0);
  EXPECT_EQ(compress(pack), pack);
  EXPECT_TRUE(log.has("compress: 16 -> 16 (100%)\r\n\n"));
  EXPECT_EQ(log.debug.back(), "file size: 16 -> 16\n\n");

  EXPECT_TRUE(compress(pack, false).empty());
  EXPECT_EQ(log.debug.back(), "file size: 16\n\n");
  EXPECT_EQ(pakmora_last_status(), PAKMORA_OK);
}

// With write_pack false the output is the same payloads with the same padding, but without the
// pack header, the entries and the picture sizes.
TEST_F(Compress, PayloadsOnlyAndPackCarryTheSamePayloads) {
  std::vector<SamplePicture> pics;
  for (const auto &p : packmaker::test_pictures())
    if (pics.size() < 6 && p.width * p.height < 5000) pics.push_back(p);
  const auto pack = packmaker::build_pack(pics, 0, 0);
  const auto full = compress(pack, true);
  const auto bare = compress(pack, false);
  auto entries = entries_of(full);
  std::vector<uint8_t> expected;
  // The first block follows the header and the table; with six pictures that is 16 + 16 * 6 = 112.
  // Each later block starts where the padding of the one before ends.
  uint32_t at = 16 + 16 * uint32_t(pics.size());
  for (const auto &e : entries) {
    EXPECT_EQ(e.entry.offset, at);  // blocks back to back, aligned
    EXPECT_EQ(e.entry.offset % 4, 0u);
    at += 4 + uint32_t(e.payload.size()) + pakmora::padding_for(uint32_t(e.payload.size()));
    expected.insert(expected.end(), e.payload.begin(), e.payload.end());
    expected.resize(expected.size() + pakmora::padding_for(uint32_t(e.payload.size())), 0);
  }
  EXPECT_EQ(bare, expected);
  // The two outputs differ by 16 bytes of header plus 16 for the entry and 4 for the size of each
  // picture.
  EXPECT_EQ(full.size(), bare.size() + 16 + 16 * pics.size() + 4 * pics.size());
  EXPECT_FALSE(log.all().find("entry->offset") != std::string::npos);
}

// Each pair is the type read and the type stored. Some codes change, such as 1 to 14, while others
// such as 5 or 200 stay as they are; the payload is an LZ4 block in both cases, so an unchanged
// code does not mean an unchanged payload.
TEST_F(Compress, UntiledTypeCodes) {
  const std::pair<uint8_t, uint8_t> cases[] = {{1, 14},  {11, 15}, {30, 31}, {32, 33},
                                               {34, 35}, {36, 37}, {5, 5},   {8, 8},
                                               {10, 10}, {12, 12}, {13, 13}, {200, 200}};
  std::vector<SamplePicture> pics;
  for (const auto &c : cases)
    pics.push_back(packmaker::make_picture("t" + std::to_string(c.first), c.first,
                                           PixelKind::kNoise, 5, 3, 0, 0, c.first));
  auto entries = entries_of(compress(packmaker::build_pack(pics, 0, 0)));
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); i++) {
    EXPECT_EQ(entries[i].entry.type, cases[i].second);
    EXPECT_EQ(lz4_decode(entries[i].payload, pics[i].payload.size()), pics[i].payload);
  }
}

// Blocks of type 38 are copied byte for byte and keep their type. The entry length is 4660 + 4 =
// 4664, the payload plus the picture size.
TEST_F(Compress, JpegBlocks) {
  auto jpeg = packmaker::make_jpeg_block(640, 480, 4660 - 8, 1);
  std::vector<uint8_t> other = {'J', 'F', 'I', 'F', 1, 2, 3, 4, 5};
  std::vector<SamplePicture> pics = {{"photo", 38, 640, 480, 0, 0, jpeg},
                                     {"odd", 38, 1, 1, 0, 0, other}};
  auto entries = entries_of(compress(packmaker::build_pack(pics, 0, 0)));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].payload, jpeg);
  EXPECT_EQ(entries[0].entry.length, 4664u);
  EXPECT_EQ(entries[0].entry.type, 38);
  EXPECT_EQ(entries[1].payload, other);
  // The length in this line is hexadecimal: 0x1234 is 4660. Width, height and the sizes in the
  // next line are decimal.
  EXPECT_EQ(log.debug[0], "entry->name photo len 1234  w 640 h 480 \r\n\n");
  EXPECT_EQ(log.debug[1], "photo 4660 -> 4660 (100%)\r\n\n");
  EXPECT_EQ(log.debug[2], "odd 9 -> 9 (100%)\r\n\n");  // no JPEG line for it

  // In a tiled pack the line is never sent, and JPEG blocks carry no tile size.
  entries = entries_of(compress(packmaker::build_pack(pics, 1, 2)));
  EXPECT_EQ(entries[0].payload, jpeg);
  EXPECT_EQ(log.debug[0], "photo 4660 -> 4660 (100%)\r\n\n");
}

// The eight extra bytes have distinct values and must reach the output untouched, whether the pack
// is tiled or not.
TEST_F(Compress, HeaderBytesCarriedThrough) {
  const uint8_t extra[8] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x99};
  auto pic = packmaker::make_picture("p", 30, PixelKind::kFlat, 8, 8, 4, 4, 1);
  for (uint8_t tiled : {0, 1}) {
    const auto pack = packmaker::build_pack({pic}, tiled, 3, extra);
    const auto result = compress(pack);
    EXPECT_EQ(0, std::memcmp(result.data(), pack.data(), 16)) << int(tiled);
  }
}

// In a tiled pack these pictures are all stored as type 39, whatever type they came with, so the
// pixel layout has to be read from the tiled header in the payload.
TEST_F(Compress, TiledPackStoresTiledPictures) {
  for (uint8_t method : {1, 2, 3}) {
    SCOPED_TRACE(int(method));
    std::vector<SamplePicture> pics = {
        packmaker::make_picture("wide", 34, PixelKind::kGradient, 100, 50, 64, 64, 1),
        packmaker::make_picture("rgb", 32, PixelKind::kFlat, 40, 20, 64, 64, 2),
        packmaker::make_picture("empty", 30, PixelKind::kFlat, 0, 5, 8, 8, 3),
    };
    auto entries = entries_of(compress(packmaker::build_pack(pics, 1, method)));
    ASSERT_EQ(entries.size(), 3u);
    ASSERT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(entries[i].entry.type, 39);
      EXPECT_EQ(entries[i].size.width, pics[i].width);
      EXPECT_EQ(entries[i].size.height, pics[i].height);
    }
    auto h = pakmora::read_tiled_header(entries[0].payload.data());
    EXPECT_EQ(h.bytes_per_pixel, 2);  // type 34 passes as its own size
    EXPECT_EQ(h.pixel_format, 1);
    // Method 3 stores the pixels raw behind the 16-byte header. The other methods may also fall
    // back to raw, and the header then holds the picture's own size as tile size, so the fitted
    // size is checked just when the tiles were kept.
    if (method == 3) {
      EXPECT_EQ(h.magic, pakmora::kMagicRaw);
      EXPECT_EQ(entries[0].payload.size(), 16u + 10000);
    } else if (h.magic != pakmora::kMagicRaw) {
      // The requested 64 * 64 = 4096 pixels are kept as far as possible: the height is cut to 50,
      // and 4096 / 50 gives a width of 81.
      EXPECT_EQ(h.tile_width, 81);  // 64 x 64 fitted to 100 x 50
      EXPECT_EQ(h.tile_height, 50);
    }
    auto empty = pakmora::read_tiled_header(entries[2].payload.data());
    // Method 3 is left out because a raw header counts one tile even for an empty picture. The
    // tile sides must be at least 1 with all three methods.
    if (method != 3) {
      EXPECT_EQ(entries[2].payload.size(), 16u);
      EXPECT_EQ(empty.tile_count, 0);
    }
    EXPECT_GE(empty.tile_width, 1);
    EXPECT_GE(empty.tile_height, 1);
  }
}

TEST_F(Compress, TileMethodPassedAsFound) {
  // An unknown method fails every tile: each picture is kept raw, the job succeeds.
  auto pic = packmaker::make_picture("pic", 11, PixelKind::kNoise, 9, 7, 4, 4, 1);
  auto entries = entries_of(compress(packmaker::build_pack({pic}, 1, 9)));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(pakmora_last_status(), PAKMORA_OK);
  EXPECT_EQ(log.console, std::vector<std::string>{"Failed to compress the data\n"});
  EXPECT_EQ(log.debug[0], "entry pic: tile encoder failed, stored uncompressed\r\n\n");
  // The raw size is 9 * 7 * 4 = 252 bytes. The 16-byte header makes it 268, so a picture kept raw
  // grows, and 26800 / 252 is cut to 106%.
  EXPECT_EQ(log.debug[1], "pic 252 -> 268 (106%)\r\n\n");
  const auto &p = entries[0].payload;
  ASSERT_EQ(p.size(), 16u + 252);
  auto h = pakmora::read_tiled_header(p.data());
  EXPECT_EQ(h.magic, pakmora::kMagicRaw);
  EXPECT_EQ(h.width, 9);
  EXPECT_EQ(h.tile_width, 9);
  EXPECT_EQ(h.tile_height, 7);
  EXPECT_EQ(h.bytes_per_pixel, 4);
  EXPECT_EQ(h.tile_count, 1);
  EXPECT_TRUE(std::equal(pic.payload.begin(), pic.payload.end(), p.begin() + 16));
}

// Fitting leaves a requested side of 0 at 0, and the encoder refuses such a tile. The picture is
// then stored raw, 16 + 50 * 50 bytes, and the job still succeeds.
TEST_F(Compress, RequestedTileSideOfZeroKeepsThePictureRaw) {
  auto pic = packmaker::make_picture("z", 30, PixelKind::kGradient, 50, 50, 0, 16, 1);
  auto entries = entries_of(compress(packmaker::build_pack({pic}, 1, 2)));
  EXPECT_EQ(pakmora_last_status(), PAKMORA_OK);
  EXPECT_TRUE(log.has("entry z: tile encoder failed, stored uncompressed\r\n\n"));
  EXPECT_EQ(entries[0].payload.size(), 16u + 2500);
}

// An LZ4 block made from no input would still hold one byte, so a length of 4 shows that nothing
// was stored after the picture size. The type changes to 14 all the same, and the percentage is 0
// rather than a division by zero.
TEST_F(Compress, EmptyUntiledPictureIsStoredEmpty) {
  std::vector<SamplePicture> pics = {{"none", 1, 0, 40, 0, 0, {}}};
  auto entries = entries_of(compress(packmaker::build_pack(pics, 0, 0)));
  EXPECT_EQ(entries[0].entry.length, 4u);
  EXPECT_EQ(entries[0].entry.type, 14);
  EXPECT_EQ(log.debug[0], "none 0 -> 0 (0%)\r\n\n");
}

// The blocks are moved to 49 and 67, neither a multiple of 4. Input offsets are followed as found,
// while the output is laid out afresh on 4-byte boundaries.
TEST_F(Compress, MisalignedInputOffsetsAreReadAsUsual) {
  std::vector<SamplePicture> pics = {
      packmaker::make_picture("a", 30, PixelKind::kNoise, 3, 3, 0, 0, 1),
      packmaker::make_picture("b", 1, PixelKind::kNoise, 5, 2, 0, 0, 2)};
  auto pack = packmaker::build_pack(pics, 0, 0);
  auto moved = relay_blocks(pack, {49, 67}, {4 + 9, 4 + 20});
  auto entries = entries_of(compress(moved));
  ASSERT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
  EXPECT_EQ(lz4_decode(entries[0].payload, 9), pics[0].payload);
  EXPECT_EQ(lz4_decode(entries[1].payload, 20), pics[1].payload);
  EXPECT_EQ(entries[1].entry.offset % 4, 0u);
}

// The 100 pixel bytes start at 32 + 4 = 36 and should end at 136, but the file stops at 126. The
// summary line must be absent because the job ends at this entry.
TEST_F(Compress, PayloadCutShortStopsTheJob) {
  auto pic = packmaker::make_picture("cut", 30, PixelKind::kNoise, 10, 10, 0, 0, 1);
  auto pack = packmaker::build_pack({pic}, 0, 0);
  pack.resize(pack.size() - 10);
  compress(pack);
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_READ);
  EXPECT_TRUE(
      log.has("entry cut: 100 bytes at offset 36 run past the end of the input (126 bytes)\n\n"))
      << log.all();
  EXPECT_FALSE(log.all().find("compress:") != std::string::npos);
}

// The length includes the 4 bytes of picture size, so 3 would make the payload length negative, or
// huge once unsigned. The entry is rewritten in place at offset 16, behind the pack header.
TEST_F(Compress, JpegLengthBelowFourStopsTheJob) {
  std::vector<SamplePicture> pics = {{"j", 38, 0, 0, 0, 0, {}}};
  auto pack = packmaker::build_pack(pics, 0, 0);
  pakmora::write_entry(pack.data() + 16, 32, 3, 38);
  compress(pack);
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_NOT_PACK);
  EXPECT_TRUE(log.has("entry j: stored length 3 is below 4\n\n"));
}

TEST_F(Compress, NewLengthAbove24BitsStopsTheJob) {
  // 20336 x 825 one-byte pixels fit an entry (16,777,204 bytes), but stored
  // raw behind the 16-byte picture header they would not.
  SamplePicture big{"big", 30, 20336, 825, 64, 64, std::vector<uint8_t>(20336u * 825u, 5)};
  SamplePicture after = packmaker::make_picture("after", 30, PixelKind::kFlat, 4, 4, 4, 4, 1);
  compress(packmaker::build_pack({big, after}, 1, 3));
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_TOO_LONG);
  // The pixels take 16,777,200 bytes; with 16 for the picture header and 4 for the size that is
  // 16,777,220, above the 24-bit limit of 16,777,215.
  EXPECT_TRUE(log.has("entry big: new length 16777220 does not fit in 24 bits\n\n")) << log.all();
  EXPECT_FALSE(log.all().find("after") != std::string::npos);  // the job stopped there
}

// On Linux /dev/full can be opened but refuses written data as if the disk were full, so the error
// comes from writing, not from opening. Both output modes have to report it.
TEST_F(Compress, WriteFailureStopsTheJob) {
  auto pic = packmaker::make_picture("w", 30, PixelKind::kNoise, 64, 64, 0, 0, 1);
  write_file(in, packmaker::build_pack({pic}, 0, 0));
  for (bool write_pack : {true, false}) {
    std::string full = "/dev/full";
    log.clear();
    host.res_pic_compress(c(in), c(full), write_pack);
    EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_WRITE);
    EXPECT_STREQ(pakmora_last_error(), "write failed: /dev/full");
    EXPECT_TRUE(log.has("write failed: /dev/full\n\n"));
  }
}

// Opening the output for writing would empty it, so the arguments have to be checked first. The
// three bytes put there beforehand show whether that order holds. The closing size line is still
// sent, with 0.
TEST_F(Compress, NullPathsTouchNothing) {
  write_file(out, {1, 2, 3});
  host.res_pic_compress(nullptr, c(out), true);
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_ARGUMENT);
  EXPECT_EQ(read_file(out), (std::vector<uint8_t>{1, 2, 3}));  // not emptied
  EXPECT_EQ(log.debug.back(), "file size: 0\n\n");
}

// A side longer than the picture is cut, and the other grows to keep the pixel count, up to the
// picture's own side. For 1 x 65535 with 16 x 16 tiles the width becomes 1 and the height 256; for
// 40 x 20 with 64 x 64 the height becomes 20 and the width 4096 / 20 = 204, cut to 40. An empty
// picture side counts as 1, but a requested side of 0 stays 0.
TEST(TileFit, Examples) {
  struct {
    uint32_t w, h, tw, th, fw, fh;
  } cases[] = {
      {40, 20, 64, 64, 40, 20},   {100, 50, 64, 64, 81, 50},      {50, 100, 64, 64, 50, 81},
      {300, 200, 64, 64, 64, 64}, {256, 256, 64, 64, 64, 64},     {128, 64, 64, 64, 64, 64},
      {40, 20, 20, 40, 40, 20},   {0, 20, 8, 8, 1, 20},           {0, 0, 8, 8, 1, 1},
      {7, 0, 8, 8, 7, 1},         {50, 50, 0, 16, 0, 16},         {65535, 1, 1, 1, 1, 1},
      {1, 65535, 16, 16, 1, 256}, {65535, 65535, 64, 64, 64, 64},
  };
  for (const auto &c : cases) {
    auto t = pakmora::fit_tile_size(c.w, c.h, c.tw, c.th);
    EXPECT_EQ(t.width, c.fw) << c.w << "x" << c.h << " tile " << c.tw << "x" << c.th;
    EXPECT_EQ(t.height, c.fh) << c.w << "x" << c.h << " tile " << c.tw << "x" << c.th;
  }
}

// Each pair is a picture type and its pixel format code. A type and the one it is stored as after
// compression agree: 30 and 31 both give 5, 11 and 15 both give 4. Types 0 and 39 give 1, a valid
// format of 2 bytes per pixel, so the result does not tell whether a type is known.
TEST(TileFit, PixelFormatHasThePixelsSize) {
  const std::pair<int, int> cases[] = {{1, 1},  {6, 6},  {10, 7}, {11, 4}, {30, 5},
                                       {32, 3}, {36, 6}, {34, 1}, {5, 2},  {13, 4},
                                       {31, 5}, {0, 1},  {39, 1}, {8, 2},  {15, 4}};
  for (const auto &c : cases) EXPECT_EQ(pakmora_type_pixel_format(c.first), c.second) << c.first;
}

}  // namespace
