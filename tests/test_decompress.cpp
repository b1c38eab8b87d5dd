// SPDX-License-Identifier: MIT
// Pack decompression, and round trips of whole packs through both
// operations.
#include <gtest/gtest.h>
#include <lz4hc.h>

#include <cstring>

#include "internal.h"
#include "pack_view.h"
#include "packmaker.h"
#include "test_support.h"

using namespace testing_support;
using packmaker::PixelKind;
using packmaker::SamplePicture;

namespace {

// Builds packs in memory, sends them through res_pic_decompress and checks the entries, payloads,
// messages and last status that result. Packs that are already compressed get their payloads from
// lz4_block and go through run, while round_trip starts from raw packs and compresses them first.
// Both helpers clear the log just before decompressing, so index 0 of the messages is the first
// one from that step. Damage inside one payload leaves that entry as stored and the job continues,
// whereas a bad stored length or a payload missing from the file ends the job with an error.
std::vector<uint8_t> lz4_block(const std::vector<uint8_t> &raw) {
  // Twice the input plus 16 exceeds LZ4's worst case of n + n/255 + 16, so incompressible noise
  // fits too.
  std::vector<uint8_t> out(raw.size() * 2 + 16);
  int n =
      LZ4_compress_HC(reinterpret_cast<const char *>(raw.data()),
                      reinterpret_cast<char *>(out.data()), int(raw.size()), int(out.size()), 12);
  // Trims to the bytes written; spare bytes left at the end would become part of the payload and
  // break the block.
  out.resize(size_t(n));
  return out;
}

class Decompress : public ::testing::Test {
 protected:
  // Leaves the status unchecked so that tests of failing packs can use it too; they read
  // pakmora_last_status() afterwards.
  std::vector<uint8_t> run(const std::vector<uint8_t> &pack) {
    write_file(in, pack);
    log.clear();
    host.res_pic_decompress(c(in), c(back));
    return read_file(back);
  }
  // Checks the status after each step, since the second job replaces the outcome of the first.
  // EXPECT is needed because gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  std::vector<uint8_t> round_trip(const std::vector<uint8_t> &pack) {
    write_file(in, pack);
    host.res_pic_compress(c(in), c(mid), true);
    EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    log.clear();
    host.res_pic_decompress(c(mid), c(back));
    EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    return read_file(back);
  }
  TempDir dir;
  MessageLog log;
  Pakmora host;
  std::string in = dir.file("in.pack"), mid = dir.file("mid.pack"), back = dir.file("back.pack");
};

TEST_F(Decompress, RoadOfOnePictureBack) {
  auto pixels = packmaker::make_pixels(PixelKind::kGradient, 100, 50, 2, 3);
  // Type 14 is the compressed form of type 1, which has 2 bytes per pixel: 100 x 50 x 2 = 10000
  // bytes of pixels.
  std::vector<SamplePicture> pics = {{"road", 14, 100, 50, 0, 0, lz4_block(pixels)}};
  const auto pack = packmaker::build_pack(pics, 0, 0);
  const auto result = run(pack);
  auto entries = entries_of(result);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].entry.type, 1);
  // The entry length counts the 4-byte size record in front of the pixels.
  EXPECT_EQ(entries[0].entry.length, 10004u);
  // The first block follows the header and one table record: 16 + 16 = 32.
  EXPECT_EQ(entries[0].entry.offset, 32u);
  EXPECT_EQ(entries[0].payload, pixels);
  EXPECT_EQ(result.size(), 32u + 4 + 10000);  // no padding
  // Percentages are output x 100 / input in whole numbers, so 10000 x 100 gives the 1000000 and
  // 10036 x 100 the 1003600 below. The LZ4 size is taken from the block so that the test does not
  // depend on the library's exact output.
  const int p = int(pics[0].payload.size()), in_size = int(pack.size());
  EXPECT_EQ(log.debug,
            (std::vector<std::string>{"road " + std::to_string(p) + " -> 10000 (" +
                                          std::to_string(1000000 / p) + "%)\r\n\n",
                                      "decompress: " + std::to_string(in_size) + " -> 10036 (" +
                                          std::to_string(1003600 / in_size) + "%)\r\n\n",
                                      "file size: " + std::to_string(in_size) + " -> 10036\n\n"}));
}

TEST_F(Decompress, TypeCodesBack) {
  // Pairs of stored type and type after decompression. Types 35, 37 and 5 keep their code although
  // their payloads are LZ4 blocks like the rest.
  const std::pair<uint8_t, uint8_t> cases[] = {{15, 11}, {31, 30}, {33, 32}, {35, 35},
                                               {37, 37}, {5, 5},   {14, 1}};
  std::vector<SamplePicture> pics;
  for (const auto &c : cases) {
    // The pixel size comes from the type after decompression, so that the block holds exactly the
    // 4 x 4 picture expected.
    auto raw = packmaker::make_pixels(PixelKind::kNoise, 4, 4,
                                      uint32_t(packmaker::bytes_per_pixel(c.second)), c.first);
    pics.push_back({"t", c.first, 4, 4, 0, 0, lz4_block(raw)});
  }
  auto entries = entries_of(run(packmaker::build_pack(pics, 0, 0)));
  for (size_t i = 0; i < entries.size(); i++) EXPECT_EQ(entries[i].entry.type, cases[i].second);
}

// With no entries the output is the header alone, byte for byte, including its tile settings.
TEST_F(Decompress, CountZero) {
  const auto pack = packmaker::build_pack({}, 1, 2);
  EXPECT_EQ(run(pack), pack);
  EXPECT_TRUE(log.has("decompress: 16 -> 16 (100%)\r\n\n"));
}

TEST_F(Decompress, JpegBlocksAndMisalignedOffsets) {
  auto jpeg = packmaker::make_jpeg_block(640, 480, 30, 1);
  // Bytes 4 to 7 are 78 56 34 12, which read as a little-endian number give the 12345678 expected
  // in the message. The block need not be a real JPEG to be copied.
  std::vector<uint8_t> other = {'x', 'y', 'z', 'w', 0x78, 0x56, 0x34, 0x12, 9};
  std::vector<SamplePicture> pics = {{"photo", 38, 1, 1, 0, 0, jpeg},
                                     {"raw", 38, 1, 1, 0, 0, other}};
  auto pack = packmaker::build_pack(pics, 0, 0);
  // Neither 1042 nor 1090 is a multiple of 4. The lengths are the size record plus the payload, so
  // 4 + 9 for the second block.
  auto moved = relay_blocks(pack, {1042, 1090}, {uint32_t(4 + jpeg.size()), 4 + 9});
  auto entries = entries_of(run(moved));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].payload, jpeg);
  EXPECT_EQ(entries[0].entry.length, 4 + jpeg.size());
  // The output is laid out afresh: the first block follows the header and two records, 16 + 2 x 16
  // = 48, wherever it stood in the input.
  EXPECT_EQ(entries[0].entry.offset, 48u);
  EXPECT_EQ(entries[1].payload, other);
  EXPECT_EQ(log.debug[0], "entry->offset 1042\r\n\n");
  // 0x01e0 is 480 and 0x0280 is 640, so height is the upper half and width the lower; the leading
  // zero is not printed.
  EXPECT_EQ(log.debug[1], "jpeg_head: 1e00280 \n\n");
  EXPECT_EQ(log.debug[3], "entry->offset 1090\r\n\n");
  EXPECT_EQ(log.debug[4], "jpeg_head: 12345678 \n\n");
}

TEST_F(Decompress, HeaderBytesCarriedThrough) {
  const uint8_t extra[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  auto pic = packmaker::make_picture("p", 11, PixelKind::kGradient, 9, 9, 4, 4, 1);
  for (uint8_t tiled : {0, 1}) {
    const auto pack = packmaker::build_pack({pic}, tiled, 2, extra);
    const auto back = round_trip(pack);
    // Guards the comparison below, which would otherwise read past the end of a short result.
    ASSERT_GE(back.size(), 16u);
    EXPECT_EQ(0, std::memcmp(back.data(), pack.data(), 16)) << int(tiled);
  }
}

// The second run starts with the job state and output file left by the first, and neither may show
// in the result.
TEST_F(Decompress, SamePackTwiceGivesTheSameBytes) {
  auto pack = packmaker::build_pack(packmaker::test_pictures(), 1, 1);
  write_file(in, pack);
  host.res_pic_compress(c(in), c(mid), true);
  host.res_pic_decompress(c(mid), c(back));
  auto first = read_file(back);
  host.res_pic_decompress(c(mid), c(back));
  EXPECT_EQ(read_file(back), first);
}

TEST_F(Decompress, BrokenEntriesAreKeptAsStoredAndTheJobGoesOn) {
  auto good = packmaker::make_pixels(PixelKind::kGradient, 8, 8, 1, 1);
  // The token 0xF0 starts a literal length of 15 and the next byte adds 1, so 16 literals are
  // announced while only 4 bytes remain.
  std::vector<uint8_t> junk = {0xF0, 1, 2, 3, 4, 5};  // announces literals it does not hold
  std::vector<SamplePicture> pics = {{"bad", 31, 8, 8, 0, 0, junk},
                                     {"good", 31, 8, 8, 0, 0, lz4_block(good)}};
  auto entries = entries_of(run(packmaker::build_pack(pics, 0, 0)));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].payload, junk);
  EXPECT_EQ(entries[0].entry.type, 31);  // still marked compressed
  EXPECT_EQ(entries[1].payload, good);
  EXPECT_EQ(entries[1].entry.type, 30);
  // The status keeps the failure even though a later entry succeeded.
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_MALFORMED);
  EXPECT_STREQ(pakmora_last_error(),
               "entry bad: LZ4 block is malformed or larger than the picture");
  EXPECT_EQ(log.debug[0],
            "entry bad: LZ4 block is malformed or larger than the picture; kept as stored\r\n\n");
  // An entry kept as stored counts with its stored size on both sides, hence 100%.
  EXPECT_EQ(log.debug[1], "bad 6 -> 6 (100%)\r\n\n");
}

TEST_F(Decompress, BrokenTiledPictures) {
  // A valid tiled picture of 4 x 4, then damaged copies of it.
  auto pic = packmaker::make_picture("t", 30, PixelKind::kFlat, 16, 16, 8, 8, 1);
  // The source is 16 x 16 pixels in 8 x 8 tiles, so four tiles are compressed.
  write_file(in, packmaker::build_pack({pic}, 1, 2));
  host.res_pic_compress(c(in), c(mid), true);
  auto good = entries_of(read_file(mid))[0].payload;
  // Makes sure the payload begins with a tiled header; otherwise the damage below would test
  // something else.
  ASSERT_EQ(pakmora::read_tiled_header(good.data()).magic, pakmora::kMagicLz4);

  struct Case {
    const char *name;
    std::vector<uint8_t> payload;
    uint16_t w, h;
    int status;
  };
  auto bad_magic = good;
  bad_magic[0] = 'X';
  auto cut = good;
  // The tiled header takes 16 bytes, so this cut leaves it whole and loses data behind it.
  cut.resize(20);
  Case cases[] = {
      {"magic", bad_magic, 16, 16, PAKMORA_ERR_MAGIC},
      {"cut", cut, 16, 16, PAKMORA_ERR_MALFORMED},
      {"small", good, 17, 16, PAKMORA_ERR_MALFORMED},  // the size record asks for more
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SamplePicture> pics = {{c.name, 39, c.w, c.h, 0, 0, c.payload}};
    auto pack = packmaker::build_pack(pics, 0, 2);  // a compressed pack has no tile sizes...
    pack[13] = 1;                                   // ...but keeps the tiled flag
    auto entries = entries_of(run(pack));
    EXPECT_EQ(pakmora_last_status(), c.status);
    ASSERT_EQ(entries.size(), 1u);
    // The damaged payload must come out unchanged, so a failed decode may leave no partial pixels
    // in the output.
    EXPECT_EQ(entries[0].payload, c.payload);
    EXPECT_NE(log.debug[0].find("kept as stored"), std::string::npos) << log.debug[0];
  }
}

TEST_F(Decompress, StoredLengthBelowFourStopsTheJob) {
  std::vector<SamplePicture> pics = {{"z", 31, 1, 1, 0, 0, {}}};
  auto pack = packmaker::build_pack(pics, 0, 0);
  // The offset stays right at 32; only the length is wrong, as 2 bytes cannot hold even the 4-byte
  // size record.
  pakmora::write_entry(pack.data() + 16, 32, 2, 31);
  run(pack);
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_NOT_PACK);
  EXPECT_TRUE(log.has("entry z: stored length 2 is below 4\n\n"));
}

TEST_F(Decompress, PayloadBeyondTheEndStopsTheJob) {
  auto pixels = packmaker::make_pixels(PixelKind::kNoise, 16, 16, 1, 1);
  std::vector<SamplePicture> pics = {{"end", 31, 16, 16, 0, 0, lz4_block(pixels)}};
  auto pack = packmaker::build_pack(pics, 0, 0);
  // The cut falls in the payload and leaves the size record whole, so the pack opens and the
  // failure appears only when the payload is read.
  pack.resize(pack.size() - 8);
  run(pack);
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_READ);
}

TEST_F(Decompress, WriteFailure) {
  auto pixels = packmaker::make_pixels(PixelKind::kNoise, 16, 16, 1, 1);
  std::vector<SamplePicture> pics = {{"w", 31, 16, 16, 0, 0, lz4_block(pixels)}};
  write_file(in, packmaker::build_pack(pics, 0, 0));
  // On Linux this device opens normally but fails writes as if the disk were full, so the error
  // comes from writing and not from opening.
  std::string full = "/dev/full";
  host.res_pic_decompress(c(in), c(full));
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_WRITE);
}

// A picture with no pixels needs no LZ4 block: its type is still converted, its length is the
// 4-byte size record alone, and the percentage is given as 0 where the division would be by zero.
TEST_F(Decompress, EmptyPayload) {
  std::vector<SamplePicture> pics = {{"e", 14, 0, 3, 0, 0, {}}, {"t", 39, 0, 0, 0, 0, {}}};
  auto entries = entries_of(run(packmaker::build_pack(pics, 0, 0)));
  EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
  EXPECT_EQ(entries[0].entry.length, 4u);
  EXPECT_EQ(entries[0].entry.type, 1);
  EXPECT_EQ(log.debug[0], "e 0 -> 0 (0%)\r\n\n");
}

// Whole packs through compression and back, over both kinds of pack, every
// tile method, every pixel size and odd shapes.
struct RoundTripCase {
  uint8_t tiled, method;
};

// Reuses the fixture's files and round_trip, and adds only the parameter.
class PackRoundTrip : public Decompress, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(PackRoundTrip, EveryPictureComesBack) {
  const auto param = GetParam();
  const auto &pics = packmaker::test_pictures();
  auto entries = entries_of(round_trip(packmaker::build_pack(pics, param.tiled, param.method)));
  // Must be fatal, because the loop indexes entries by the number of pictures.
  ASSERT_EQ(entries.size(), pics.size());
  for (size_t i = 0; i < pics.size(); i++) {
    SCOPED_TRACE(pics[i].name);
    const auto &e = entries[i];
    EXPECT_EQ(e.payload, pics[i].payload);
    EXPECT_EQ(e.size.width, pics[i].width);
    EXPECT_EQ(e.size.height, pics[i].height);
    EXPECT_STREQ(e.entry.name, pics[i].name.c_str());
    // Type 38 passes through unchanged. In a tiled pack the other pictures come back as 39, not as
    // their original type; in an untiled pack the code is sent through both of the library's type
    // mappings.
    uint8_t expected_type = pics[i].type;
    if (pics[i].type != 38)
      expected_type =
          param.tiled
              ? 39
              : uint8_t(host.res_pic_decompress_type(host.res_pic_compress_type(pics[i].type)));
    EXPECT_EQ(e.entry.type, expected_type);
  }
}

INSTANTIATE_TEST_SUITE_P(Packs, PackRoundTrip,
                         ::testing::Values(RoundTripCase{0, 0}, RoundTripCase{1, 1},
                                           RoundTripCase{1, 2}, RoundTripCase{1, 3},
                                           RoundTripCase{1, 7}),
                         [](const auto &info) {
                           // Test names must be unique and hold only letters, digits and
                           // underscores, so the method number tells the tiled cases apart.
                           return info.param.tiled
                                      ? "tiled_method" + std::to_string(info.param.method)
                                      : std::string("untiled");
                         });

// Tiles that do not divide the picture leave narrow edge tiles: 65 x 33 in tiles of 64 x 32 gives
// 2 x 2 tiles, the last only 1 x 1 pixel. Other shapes are smaller than their tile in one
// direction or give a tile size of 0.
TEST_F(Decompress, OddShapesAndTileSizes) {
  struct Shape {
    uint16_t w, h, tw, th;
  } shapes[] = {{1, 1, 1, 1},   {1, 37, 4, 4},    {37, 1, 4, 4},
                {13, 11, 1, 1}, {65, 33, 64, 32}, {100, 50, 64, 32},
                {9, 200, 7, 5}, {200, 9, 16, 16}, {31, 29, 0, 0}};
  const uint8_t types[] = {30, 1, 32, 11};
  for (uint8_t method : {1, 2, 3}) {
    std::vector<SamplePicture> pics;
    int n = 0;
    for (const auto &s : shapes)
      for (uint8_t t : types) {
        // Nine shapes by four types give s1 to s36. As four is even, the parity of n ties pattern
        // to type: 30 and 32 get kPairs, 1 and 11 get kGradient. Adding or removing a type changes
        // that pairing.
        n++;
        pics.push_back(packmaker::make_picture("s" + std::to_string(n), t,
                                               n % 2 ? PixelKind::kPairs : PixelKind::kGradient,
                                               s.w, s.h, s.tw, s.th, uint32_t(n)));
      }
    auto entries = entries_of(round_trip(packmaker::build_pack(pics, 1, method)));
    ASSERT_EQ(entries.size(), pics.size());
    for (size_t i = 0; i < pics.size(); i++)
      EXPECT_EQ(entries[i].payload, pics[i].payload)
          << "method " << int(method) << " " << pics[i].name;
  }
}

}  // namespace
