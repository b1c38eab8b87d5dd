// SPDX-License-Identifier: MIT
// The sample pack maker: pack layout, synthetic data, PNG reading, pixel
// conversions and the pakmora-mkpack tool.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "internal.h"
#include "packmaker.h"

#if defined(PAKMORA_MKPACK_PATH) && !defined(_WIN32)
#include <sys/wait.h>
// The tool tests are built only when the build supplies the tool's path and the platform is not
// Windows, because run_mkpack relies on shell quoting, /dev/null and the wait status macros.
#define PAKMORA_TEST_MKPACK 1
#endif

namespace {

namespace fs = std::filesystem;
using packmaker::SamplePicture;
using pakmora::get_u16;
using pakmora::get_u32;

// A folder of its own for each test, removed afterwards; parallel runs of the
// suite (plain and sanitized) never share one.
class TempDir {
 public:
  // GoogleTest returns a null test info when no test is running, so a TempDir may only be created
  // inside a test. The random number keeps two processes running the same test apart.
  TempDir() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / ("pakmora_mk_" + std::string(info->name()) + "_" +
                                         std::to_string(std::random_device{}()));
    fs::create_directories(path_);
  }
  // The error_code overload reports a failed removal without throwing, which matters in a
  // destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string &name) const { return (path_ / name).string(); }
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as an empty vector, just like an empty file.
std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// `format` tells libpng how to interpret `pixels`; for a palette format they are indices into
// `colormap`. The zero arguments keep 16-bit input at 16 bits and mean that rows follow each other
// without gaps.
bool write_png(const std::string &path, uint32_t w, uint32_t h, uint32_t format, const void *pixels,
               const void *colormap = nullptr, uint32_t colormap_entries = 0) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = format;
  image.colormap_entries = colormap_entries;
  return png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, colormap) != 0;
}

// Walks a pack built from pics and checks every byte the layout fixes.
void expect_layout(const std::vector<uint8_t> &pack, const std::vector<SamplePicture> &pics,
                   uint8_t tiled) {
  // The header and the whole entry table must be present before the reads below. A failed ASSERT
  // returns from this helper only, so the calling test carries on.
  ASSERT_GE(pack.size(), 16u + 16 * pics.size());
  EXPECT_EQ(0, std::memcmp(pack.data(), "RES\x19", 4));
  EXPECT_EQ(pics.size(), get_u16(pack.data() + 4));
  // The first block follows the entry table directly, and each later one starts where the padding
  // of the block before it ends. Tracking the sum therefore rules out gaps, overlaps and reordered
  // blocks.
  uint64_t expected_offset = 16 + 16 * pics.size();
  for (size_t i = 0; i < pics.size(); ++i) {
    const SamplePicture &p = pics[i];
    SCOPED_TRACE(p.name);
    const uint8_t *e = pack.data() + 16 + 16 * i;
    const uint32_t offset = get_u32(e);
    EXPECT_EQ(expected_offset, offset);
    EXPECT_EQ(0u, offset % 4);
    // The stored length counts the width and height (4 bytes) and the payload. Tile-size fields
    // and padding are left out, so it is not the distance to the next block.
    EXPECT_EQ(4 + p.payload.size(), get_u16(e + 4) + (uint32_t(e[15]) << 16));
    EXPECT_EQ(p.type, e[6]);
    // The zeros supply the padding expected after a short name. Names given to this helper must
    // not exceed eight bytes, or the copy would overrun the buffer.
    char name[8] = {};
    std::memcpy(name, p.name.data(), p.name.size());
    EXPECT_EQ(0, std::memcmp(name, e + 7, 8));

    // Any nonzero `tiled` adds two 16-bit tile fields to a block, except for JPEG pictures, which
    // go without them even in a tiled pack.
    const bool fields = tiled != 0 && p.type != packmaker::kTypeJpeg;
    const size_t body = (fields ? 4 : 0) + p.payload.size();
    // Rounds up to a multiple of four. With tile fields and 5 payload bytes, body is 9 and padded
    // is 12; adding the 4 bytes of width and height gives a 16-byte block, so the next offset
    // stays aligned.
    const size_t padded = (body + 3) / 4 * 4;
    // Keeps the reads below, padding included, within the pack.
    ASSERT_LE(uint64_t(offset) + 4 + padded, pack.size());
    const uint8_t *b = pack.data() + offset;
    EXPECT_EQ(p.width, get_u16(b));
    EXPECT_EQ(p.height, get_u16(b + 2));
    if (fields) {
      EXPECT_EQ(p.tile_width, get_u16(b + 4));
      EXPECT_EQ(p.tile_height, get_u16(b + 6));
    }
    const uint8_t *payload = b + 4 + (fields ? 4 : 0);
    EXPECT_TRUE(std::equal(p.payload.begin(), p.payload.end(), payload));
    for (size_t k = body; k < padded; ++k) EXPECT_EQ(0, b[4 + k]) << "padding byte " << k;
    expected_offset = offset + 4 + padded;
  }
  // The last block, with its padding, must end exactly at the end of the pack.
  EXPECT_EQ(expected_offset, pack.size());
}

// ---- build_pack ----

TEST(PackmakerBuild, ExactBytesOfATiledPackWithAJpeg) {
  // The JPEG picture has a tile size of 9x9 that must not appear in the output, which shows that
  // its type and not its values decides whether the fields are written.
  const std::vector<SamplePicture> pics = {
      {"ab", 30, 1, 5, 2, 3, {1, 2, 3, 4, 5}},
      {"jpegname", 38, 640, 480, 9, 9, {'J', 'P', 'E', 'G', 0x80, 0x02, 0xE0, 0x01, 0xAA}},
  };
  const uint8_t extra[8] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  const std::vector<uint8_t> expected = {
      // header: magic, count 2, extra[0..6], tiled 1, method 3, extra[7]
      0x52, 0x45, 0x53, 0x19, 2, 0, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 1, 3, 0x18,
      // entry "ab": offset 48, length 9, type 30
      48, 0, 0, 0, 9, 0, 30, 'a', 'b', 0, 0, 0, 0, 0, 0, 0,
      // entry "jpegname": offset 64, length 13, type 38, all 8 name bytes used
      64, 0, 0, 0, 13, 0, 38, 'j', 'p', 'e', 'g', 'n', 'a', 'm', 'e', 0,
      // block "ab": 1x5, tile 2x3, 5 pixels, 3 zero bytes
      1, 0, 5, 0, 2, 0, 3, 0, 1, 2, 3, 4, 5, 0, 0, 0,
      // block "jpegname": 640x480, no tile fields, 9 bytes, 3 zero bytes
      0x80, 0x02, 0xE0, 0x01, 'J', 'P', 'E', 'G', 0x80, 0x02, 0xE0, 0x01, 0xAA, 0, 0, 0};
  EXPECT_EQ(expected, packmaker::build_pack(pics, 1, 3, extra));
}

TEST(PackmakerBuild, LayoutOfTheTestPicturesUntiledAndTiled) {
  // The flag is stored as given, not reduced to 0 or 1: 7 must come back as 7 and still add the
  // tile fields.
  for (uint8_t tiled : {0, 1, 7}) {
    SCOPED_TRACE(int(tiled));
    const std::vector<uint8_t> pack = packmaker::build_pack(packmaker::test_pictures(), tiled, 2);
    expect_layout(pack, packmaker::test_pictures(), tiled);
    EXPECT_EQ(tiled, pack[13]);
    EXPECT_EQ(2, pack[14]);
    // These are the places of the eight extra bytes, which are zero when the caller passes none.
    for (int k : {6, 7, 8, 9, 10, 11, 12, 15}) EXPECT_EQ(0, pack[k]) << "header byte " << k;
  }
}

TEST(PackmakerBuild, NoPicturesIsTheHeaderAlone) {
  const std::vector<uint8_t> pack = packmaker::build_pack({}, 0, 0);
  ASSERT_EQ(16u, pack.size());
  EXPECT_EQ(0, get_u16(pack.data() + 4));
}

TEST(PackmakerBuild, LengthsUseAll24BitsAndNeverStoreACutOne) {
  struct Case {
    size_t payload;
    bool fits;
    uint16_t lo;
    uint8_t hi;
  };
  const Case cases[] = {
      {65532, true, 0, 1},             // length 65,536
      {65536, true, 4, 1},             // length 65,540
      {16777211, true, 0xFFFF, 0xFF},  // length 16,777,215, the largest
      {16777212, false, 0, 0},         // length 16,777,216 needs 25 bits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.payload);
    for (uint8_t tiled : {0, 1}) {
      // Tile-size fields are not counted, so a tiled pack fits the same lengths.
      const std::vector<uint8_t> pack = packmaker::build_pack(
          {{"big", 30, 1, 1, 1, 1, std::vector<uint8_t>(c.payload, 0x5A)}}, tiled, 1);
      // A length over 24 bits makes the whole build fail with an empty pack; writing only its low
      // bits would give a wrong length.
      if (!c.fits) {
        EXPECT_TRUE(pack.empty());
        continue;
      }
      const size_t body = (tiled ? 4 : 0) + c.payload;
      // 32 is the header plus the single entry, and 4 the width and height. For a payload of
      // 65,532 in a tiled pack, body is 65,536, which needs no padding.
      ASSERT_EQ(32 + 4 + (body + 3) / 4 * 4, pack.size());
      EXPECT_EQ(c.lo, get_u16(pack.data() + 20));
      EXPECT_EQ(c.hi, pack[31]);
      // The last payload byte lies just before any padding, so this catches a payload that was cut
      // short or shifted.
      EXPECT_EQ(0x5A, pack[32 + 4 + body - 1]);
    }
  }
}

TEST(PackmakerBuild, RefusesWhatAPackCannotHold) {
  // The name field is eight bytes with no room set aside for a terminator, so eight characters
  // pass and nine are refused.
  EXPECT_TRUE(packmaker::build_pack({{"ninechars", 30, 0, 0, 0, 0, {}}}, 0, 0).empty());
  EXPECT_FALSE(packmaker::build_pack({{"eightchr", 30, 0, 0, 0, 0, {}}}, 0, 0).empty());
  // The count field has 16 bits: 65,536 pictures are one too many, and removing one gives the
  // largest pack that can be counted.
  std::vector<SamplePicture> many(65536, SamplePicture{"x", 30, 0, 0, 0, 0, {}});
  EXPECT_TRUE(packmaker::build_pack(many, 0, 0).empty());
  many.pop_back();
  const std::vector<uint8_t> full = packmaker::build_pack(many, 0, 0);
  // Each picture takes 20 bytes here: a 16-byte entry and a block with just the width and height,
  // as the payload is empty.
  ASSERT_EQ(16u + 65535 * 20, full.size());
  EXPECT_EQ(65535, get_u16(full.data() + 4));
}

// ---- synthetic data ----

TEST(PackmakerPixels, KindsHaveTheirShapeAndAreDeterministic) {
  using packmaker::PixelKind;
  for (uint32_t bpp = 1; bpp <= 4; ++bpp) {
    SCOPED_TRACE(bpp);
    for (PixelKind kind : {PixelKind::kFlat, PixelKind::kGradient, PixelKind::kNoise,
                           PixelKind::kStripes, PixelKind::kPairs}) {
      const std::vector<uint8_t> a = packmaker::make_pixels(kind, 13, 7, bpp, 42);
      ASSERT_EQ(13u * 7 * bpp, a.size());
      EXPECT_EQ(a, packmaker::make_pixels(kind, 13, 7, bpp, 42));
    }
    // Cuts out pixel i as its own vector, so the checks compare whole pixels at every pixel size.
    auto px = [bpp](const std::vector<uint8_t> &v, size_t i) {
      return std::vector<uint8_t>(v.begin() + i * bpp, v.begin() + (i + 1) * bpp);
    };
    // Odd width: the patterns follow the pixel index across row ends.
    const auto flat = packmaker::make_pixels(PixelKind::kFlat, 13, 7, bpp, 1);
    const auto stripes = packmaker::make_pixels(PixelKind::kStripes, 13, 7, bpp, 1);
    const auto pairs = packmaker::make_pixels(PixelKind::kPairs, 13, 7, bpp, 1);
    // There are 91 pixels, and the bound keeps i + 2 at 90 or below, the last valid index.
    for (size_t i = 0; i + 2 < 13 * 7; ++i) {
      EXPECT_EQ(px(flat, 0), px(flat, i + 1));
      EXPECT_NE(px(stripes, i), px(stripes, i + 1));
      EXPECT_EQ(px(stripes, i), px(stripes, i + 2));
      // Clearing and setting the lowest bit of i gives both members of its pair: for i = 4 or 5
      // these are pixels 4 and 5.
      EXPECT_EQ(px(pairs, i & ~size_t(1)), px(pairs, i | 1));
      // Pixels two apart always belong to neighbouring pairs, which must differ.
      EXPECT_NE(px(pairs, i), px(pairs, i + 2));
    }
  }
  // Only the seed differs here, so the noise has to depend on it.
  EXPECT_NE(packmaker::make_pixels(packmaker::PixelKind::kNoise, 16, 16, 1, 1),
            packmaker::make_pixels(packmaker::PixelKind::kNoise, 16, 16, 1, 2));
  // A picture without area gives no bytes, and so does a pixel size outside 1 to 4, as the next
  // two checks show.
  EXPECT_TRUE(packmaker::make_pixels(packmaker::PixelKind::kNoise, 0, 9, 3, 1).empty());
  EXPECT_TRUE(packmaker::make_pixels(packmaker::PixelKind::kNoise, 4, 4, 0, 1).empty());
  EXPECT_TRUE(packmaker::make_pixels(packmaker::PixelKind::kNoise, 4, 4, 5, 1).empty());
}

// The tests and benchmarks share these bytes; a change to them is deliberate.
TEST(PackmakerPixels, TestPicturesAreFixed) {
  const std::vector<uint8_t> pack = packmaker::build_pack(packmaker::test_pictures(), 0, 0);
  // This is the 64-bit FNV-1a hash: xor in a byte, then multiply by the prime, with unsigned
  // arithmetic wrapping at 64 bits. Byte order matters, so swapped pictures change it too.
  uint64_t fnv = 0xCBF29CE484222325u;
  for (uint8_t b : pack) fnv = (fnv ^ b) * 0x100000001B3u;
  // A wrong size points to a changed layout or payload length; if only the hash differs, the
  // contents changed while the size stayed the same.
  EXPECT_EQ(372684u, pack.size());
  EXPECT_EQ(0x95C29577AF81FF20u, fnv) << std::hex << fnv;
}

TEST(PackmakerPixels, TestPicturesCoverTypesAndShapes) {
  const std::vector<SamplePicture> &pics = packmaker::test_pictures();
  std::set<int> types;
  std::set<std::string> names;
  size_t bytes = 0, jpegs = 0;
  // Each flag is set once any picture has that shape, so dropping the only picture of a kind from
  // the table fails the test at the end.
  bool one = false, column = false, row = false, empty = false, off_grid = false, full_name = false;
  for (const SamplePicture &p : pics) {
    SCOPED_TRACE(p.name);
    types.insert(p.type);
    names.insert(p.name);
    EXPECT_LE(p.name.size(), 8u);
    full_name |= p.name.size() == 8;
    bytes += p.payload.size();
    if (p.type == packmaker::kTypeJpeg) {
      ++jpegs;
      // The signature, width and height read below take up the first eight payload bytes, so a
      // shorter payload has to stop the test here.
      ASSERT_GE(p.payload.size(), 8u);
      EXPECT_EQ(0, std::memcmp(p.payload.data(), "JPEG", 4));
      EXPECT_EQ(p.width, get_u16(p.payload.data() + 4));
      EXPECT_EQ(p.height, get_u16(p.payload.data() + 6));
      // A JPEG payload is compressed, so its size does not follow from width, height and pixel
      // size.
      continue;
    }
    EXPECT_EQ(size_t(p.width) * p.height * packmaker::bytes_per_pixel(p.type), p.payload.size());
    one |= p.width == 1 && p.height == 1;
    column |= p.width == 1 && p.height > 1;
    row |= p.width > 1 && p.height == 1;
    empty |= p.width == 0 && p.height > 0;
    // True when a picture is wider than one tile but not a whole number of tiles, which leaves a
    // partial last column: width 10 with tiles of 4 leaves 2.
    off_grid |= p.tile_width > 1 && p.width > p.tile_width && p.width % p.tile_width != 0;
  }
  // The set drops duplicates, so the sizes match only if no name occurs twice.
  EXPECT_EQ(pics.size(), names.size()) << "names are unique";
  for (int t : {30, 1, 36, 34, 32, 10, 11, 38}) EXPECT_EQ(1u, types.count(t)) << t;
  EXPECT_EQ(2u, jpegs);
  EXPECT_TRUE(one && column && row && empty && off_grid && full_name);
  EXPECT_LT(bytes, 512u * 1024);
}

TEST(PackmakerPixels, BytesPerPixelMatchesTheTypeTable) {
  // These agree with the pixel sizes listed for the same codes in test_pack_format.cpp, including
  // the 2 bytes given for codes such as 0 and 255.
  const std::pair<int, int> cases[] = {
      {30, 1}, {31, 1}, {1, 2},  {14, 2}, {34, 2}, {36, 2}, {38, 2}, {39, 2}, {0, 2}, {255, 2},
      {5, 3},  {8, 3},  {10, 3}, {12, 3}, {32, 3}, {33, 3}, {11, 4}, {13, 4}, {15, 4}};
  for (const auto &c : cases)
    EXPECT_EQ(c.second, packmaker::bytes_per_pixel(uint8_t(c.first))) << c.first;
}

// ---- PNG reading and conversions ----

TEST(PackmakerPng, ReadsRgbaGreyPaletteAnd16Bit) {
  TempDir dir;
  uint32_t w, h;
  std::vector<uint8_t> rgba;
  std::string error;

  // Partly and fully transparent pixels must keep their colour values: the loader may neither
  // multiply by alpha nor clear hidden colours.
  const uint8_t rgba_px[] = {255, 0, 0, 255, 0,   255, 0,   128, 0, 0, 255, 0,
                             1,   2, 3, 4,   250, 251, 252, 253, 9, 8, 7,   6};
  ASSERT_TRUE(write_png(dir.file("rgba.png"), 3, 2, PNG_FORMAT_RGBA, rgba_px));
  ASSERT_TRUE(packmaker::load_png_rgba(dir.file("rgba.png"), w, h, rgba, error)) << error;
  EXPECT_EQ(3u, w);
  EXPECT_EQ(2u, h);
  EXPECT_EQ(std::vector<uint8_t>(rgba_px, rgba_px + sizeof rgba_px), rgba);

  // One grey channel must be copied to red, green and blue, with alpha filled in as 255.
  const uint8_t grey[] = {0, 100, 255, 7};
  ASSERT_TRUE(write_png(dir.file("grey.png"), 1, 4, PNG_FORMAT_GRAY, grey));
  ASSERT_TRUE(packmaker::load_png_rgba(dir.file("grey.png"), w, h, rgba, error)) << error;
  EXPECT_EQ(1u, w);
  EXPECT_EQ(4u, h);
  EXPECT_EQ(
      (std::vector<uint8_t>{0, 0, 0, 255, 100, 100, 100, 255, 255, 255, 255, 255, 7, 7, 7, 255}),
      rgba);

  const uint8_t palette[] = {10, 20, 30, 200, 210, 220};  // RGB entries
  // Index 1 selects the second palette entry, so the first pixel expected below is 200, 210, 220.
  const uint8_t indices[] = {1, 0, 0, 1};
  ASSERT_TRUE(write_png(dir.file("pal.png"), 2, 2, PNG_FORMAT_RGB_COLORMAP, indices, palette, 2));
  ASSERT_TRUE(packmaker::load_png_rgba(dir.file("pal.png"), w, h, rgba, error)) << error;
  EXPECT_EQ((std::vector<uint8_t>{200, 210, 220, 255, 10, 20, 30, 255, 10, 20, 30, 255, 200, 210,
                                  220, 255}),
            rgba);

  // 16-bit linear data comes back as 8-bit sRGB: only the ends are exact.
  const uint16_t deep[] = {0, 0, 0, 65535, 65535, 65535, 65535, 65535};
  ASSERT_TRUE(write_png(dir.file("deep.png"), 2, 1, PNG_FORMAT_LINEAR_RGB_ALPHA, deep));
  ASSERT_TRUE(packmaker::load_png_rgba(dir.file("deep.png"), w, h, rgba, error)) << error;
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}), rgba);
}

TEST(PackmakerPng, BrokenFilesReturnFalse) {
  TempDir dir;
  const uint8_t px[16 * 16 * 4] = {1, 2, 3};
  ASSERT_TRUE(write_png(dir.file("good.png"), 16, 16, PNG_FORMAT_RGBA, px));
  const std::vector<uint8_t> good = read_file(dir.file("good.png"));
  // Guarantees that the cuts at 8 and 20 bytes and the one 20 bytes from the end all lie inside
  // the file.
  ASSERT_GT(good.size(), 40u);

  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  // Flipping bits keeps the file length, so this case can only be rejected by checking the
  // contents.
  std::vector<uint8_t> bad_crc = good;
  bad_crc[good.size() / 2] ^= 0xFF;
  // Eight bytes are the PNG signature alone, 20 end inside the IHDR chunk, and dropping the last
  // 20 removes the 12-byte IEND chunk and some of what precedes it.
  const Case cases[] = {
      {"empty.png", {}},
      {"text.png", {'h', 'e', 'l', 'l', 'o'}},
      {"signature.png", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
      {"header_cut.png", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"data_cut.png", std::vector<uint8_t>(good.begin(), good.end() - 20)},
      {"corrupt.png", bad_crc},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(dir.file(c.name), std::ios::binary)
        .write(reinterpret_cast<const char *>(c.bytes.data()), std::streamsize(c.bytes.size()));
    uint32_t w = 7, h = 7;
    // Starts out non-empty, so the check below proves that a failed load clears the caller's
    // buffer.
    std::vector<uint8_t> rgba = {1};
    std::string error;
    EXPECT_FALSE(packmaker::load_png_rgba(dir.file(c.name), w, h, rgba, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(rgba.empty());
  }
  uint32_t w, h;
  std::vector<uint8_t> rgba;
  std::string error;
  EXPECT_FALSE(packmaker::load_png_rgba(dir.file("missing.png"), w, h, rgba, error));
  EXPECT_FALSE(error.empty());
}

TEST(PackmakerPng, ConversionsOfKnownColours) {
  struct Case {
    uint8_t rgba[4];
    uint8_t grey;
    uint8_t rgb565[2];  // little-endian
  };
  // The greys agree with weights of 77, 150 and 29 over 256, rounded down: 0x12, 0x34, 0x56 sum to
  // 11680, giving 45 or 0x2D. In RGB565 the same colour is 2, 13 and 10, which makes 0x11AA,
  // stored as AA 11.
  const Case cases[] = {
      {{0, 0, 0, 255}, 0, {0x00, 0x00}},    {{255, 255, 255, 0}, 255, {0xFF, 0xFF}},
      {{255, 0, 0, 255}, 76, {0x00, 0xF8}}, {{0, 255, 0, 255}, 149, {0xE0, 0x07}},
      {{0, 0, 255, 255}, 28, {0x1F, 0x00}}, {{0x12, 0x34, 0x56, 0xFF}, 0x2D, {0xAA, 0x11}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.rgba[0]) * 65536 + c.rgba[1] * 256 + c.rgba[2]);
    const std::vector<uint8_t> in(c.rgba, c.rgba + 4);
    std::vector<uint8_t> out;
    ASSERT_TRUE(packmaker::rgba_to_pixels(in, 30, out));
    EXPECT_EQ(std::vector<uint8_t>{c.grey}, out);
    ASSERT_TRUE(packmaker::rgba_to_pixels(in, 1, out));
    EXPECT_EQ(std::vector<uint8_t>(c.rgb565, c.rgb565 + 2), out);
    // 3 bytes: the RGB565 word, then alpha as it stands.
    ASSERT_TRUE(packmaker::rgba_to_pixels(in, 32, out));
    // The expected bytes have a fixed alpha of 255, so the clear white case is left out here;
    // partial alpha for type 32 is checked further down.
    if (c.rgba[3] == 255) {
      EXPECT_EQ((std::vector<uint8_t>{c.rgb565[0], c.rgb565[1], 255}), out);
    }
    ASSERT_TRUE(packmaker::rgba_to_pixels(in, 11, out));
    // Type 11 stores blue, green, red, alpha: red and blue trade places compared with the input.
    EXPECT_EQ((std::vector<uint8_t>{c.rgba[2], c.rgba[1], c.rgba[0], c.rgba[3]}), out);
  }
  // Pixels stay in order.
  std::vector<uint8_t> out;
  ASSERT_TRUE(packmaker::rgba_to_pixels({1, 2, 3, 255, 5, 6, 7, 255}, 11, out));
  EXPECT_EQ((std::vector<uint8_t>{3, 2, 1, 255, 7, 6, 5, 255}), out);
  // Without an alpha byte, transparency shows white: clear black is white,
  // half-covered black mid grey (127 is 15, 31, 15 in 565); the forms with
  // alpha keep the pixel as stored.
  ASSERT_TRUE(packmaker::rgba_to_pixels({0, 0, 0, 0, 0, 0, 0, 128, 10, 20, 30, 0}, 1, out));
  // The middle pixel is 15 * 2048 + 31 * 32 + 15 = 0x7BEF, low byte first. The third pixel's
  // colour 10, 20, 30 vanishes because its alpha is 0.
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0xEF, 0x7B, 0xFF, 0xFF}), out);
  ASSERT_TRUE(packmaker::rgba_to_pixels({0, 0, 0, 128}, 32, out));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 128}), out);
  ASSERT_TRUE(packmaker::rgba_to_pixels({0, 0, 0, 128}, 11, out));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 128}), out);

  out = {9};
  // There is no conversion to type 36, and the refusal also empties the output that was set to
  // {9}.
  EXPECT_FALSE(packmaker::rgba_to_pixels({1, 2, 3, 4}, 36, out));
  EXPECT_TRUE(out.empty());
  // Three bytes do not make a whole RGBA pixel and are refused, while empty input counts as zero
  // pixels and succeeds.
  EXPECT_FALSE(packmaker::rgba_to_pixels({1, 2, 3}, 11, out));
  EXPECT_TRUE(packmaker::rgba_to_pixels({}, 30, out));
  EXPECT_TRUE(out.empty());
}

// ---- pakmora-mkpack ----

#ifdef PAKMORA_TEST_MKPACK

// Runs the tool with args; returns its exit status, stderr into *err.
int run_mkpack(const std::string &args, const TempDir &dir, std::string *err = nullptr) {
  // Every run in the same folder overwrites this log, so it holds the messages of the latest run
  // only.
  const std::string log = dir.file("stderr.txt");
  // The args go to the shell as they are, so callers must put single quotes around their own
  // paths; only the tool and log paths are quoted here.
  const std::string cmd =
      std::string("'") + PAKMORA_MKPACK_PATH + "' " + args + " >/dev/null 2>'" + log + "'";
  const int status = std::system(cmd.c_str());
  if (err) {
    const std::vector<uint8_t> bytes = read_file(log);
    err->assign(bytes.begin(), bytes.end());
  }
  // A shell that did not exit normally gives -1, which matches none of the statuses the tests
  // expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PackmakerTool, SyntheticPackIsTheSharedTable) {
  TempDir dir;
  ASSERT_EQ(0, run_mkpack("--synthetic '" + dir.file("a.pack") + "'", dir));
  EXPECT_EQ(packmaker::build_pack(packmaker::test_pictures(), 0, 0), read_file(dir.file("a.pack")));
  // On the command line --tiled takes the tile method: 3 here sets the header's flag to 1 and its
  // method to 3.
  ASSERT_EQ(0, run_mkpack("--tiled 3 --synthetic '" + dir.file("t.pack") + "'", dir));
  EXPECT_EQ(packmaker::build_pack(packmaker::test_pictures(), 1, 3), read_file(dir.file("t.pack")));
}

TEST(PackmakerTool, IconPackFollowsTheSortedIcons) {
  TempDir dir;
  const fs::path icons = dir.path() / "theme";
  // Folder b is created before a, so the expected order of a before b does not follow the order of
  // creation.
  fs::create_directories(icons / "16x16" / "b");
  fs::create_directories(icons / "16x16" / "a");
  std::vector<std::vector<uint8_t>> rgba;
  const char *files[] = {"a/alpha-icon.png", "a/beta.png", "b/zeta.png"};
  for (int i = 0; i < 3; ++i) {
    // Each icon gets its own width and noise seed, so a mixed-up order shows in the sizes as well
    // as the pixels. The pixels are kept to work out the expected payloads later.
    rgba.push_back(packmaker::make_pixels(packmaker::PixelKind::kNoise, 5 + i, 3, 4, i));
    ASSERT_TRUE(write_png((icons / "16x16" / files[i]).string(), 5 + i, 3, PNG_FORMAT_RGBA,
                          rgba.back().data()));
  }
  // This name sorts before zeta.png, so if the tool accepted it, it would take the last of the
  // three icon places.
  std::ofstream((icons / "16x16" / "b" / "notes.txt").string()) << "not an icon";
  // Silhouette icons are passed over.
  ASSERT_TRUE(write_png((icons / "16x16" / "a" / "alpha-x.symbolic.png").string(), 2, 2,
                        PNG_FORMAT_RGBA, rgba[0].data()));

  const std::string pack = dir.file("icons.pack");
  ASSERT_EQ(0,
            run_mkpack("--icons '" + icons.string() +
                           "' --size 16x16 --count 3 --jpegs 1 --tiled 1 --tile 8x4 '" + pack + "'",
                       dir));
  const std::vector<uint8_t> bytes = read_file(pack);
  // The header and all four entries, three icons and one JPEG, must be there before they are read.
  ASSERT_GE(bytes.size(), 16u + 4 * 16);
  EXPECT_EQ(4, get_u16(bytes.data() + 4));
  EXPECT_EQ(1, bytes[13]);
  EXPECT_EQ(1, bytes[14]);

  // Icons in path order, types 30, 1, 32 in turn; the JPEG block between them.
  std::vector<SamplePicture> expected;
  const uint8_t types[] = {30, 1, 32};
  // A name is up to six characters of the file's stem plus a two-digit position in the pack:
  // "alpha-icon" becomes "alpha-00". The JPEG takes position 1, so beta is numbered 02 and not 01.
  const char *names[] = {"alpha-00", "beta02", "zeta03"};
  for (int i = 0; i < 3; ++i) {
    SamplePicture p{names[i], types[i], uint16_t(5 + i), 3, 8, 4, {}};
    ASSERT_TRUE(packmaker::rgba_to_pixels(rgba[i], types[i], p.payload));
    expected.push_back(p);
  }
  // The JPEG goes second, after the first icon. Its tile size can be zero because a JPEG block has
  // no tile fields to compare.
  expected.insert(expected.begin() + 1, SamplePicture{"photo01", 38, 640, 480, 0, 0, {}});
  // The JPEG block's bytes are the tool's own; take them from the pack.
  const uint8_t *je = bytes.data() + 32;
  const uint32_t jlen = get_u16(je + 4) + (uint32_t(je[15]) << 16);
  // Twelve bytes cover the width and height plus the eight payload bytes compared below; a smaller
  // length would make that comparison read too far.
  ASSERT_GE(jlen, 12u);
  ASSERT_LE(uint64_t(get_u32(je)) + jlen, bytes.size());
  // The length includes the 4 bytes of width and height, so the payload runs from offset + 4 to
  // offset + length. Being copied from the pack, it lets expect_layout check the block's place and
  // padding, not the image data.
  expected[1].payload.assign(bytes.begin() + get_u32(je) + 4, bytes.begin() + get_u32(je) + jlen);
  EXPECT_EQ(0, std::memcmp(expected[1].payload.data(), "JPEG\x80\x02\xE0\x01", 8));
  expect_layout(bytes, expected, 1);

  // Same icons, same bytes.
  ASSERT_EQ(0, run_mkpack("--icons '" + icons.string() +
                              "' --size 16x16 --count 3 --jpegs 1 --tiled 1 --tile 8x4 '" +
                              dir.file("again.pack") + "'",
                          dir));
  EXPECT_EQ(bytes, read_file(dir.file("again.pack")));
}

TEST(PackmakerTool, FailuresAndUsageErrors) {
  TempDir dir;
  const std::string out = dir.file("out.pack");
  // The folder layout is valid and the file has a .png name, so the 16x16 case gets as far as
  // reading the file, while the 32x32 case stops at the missing size folder.
  fs::create_directories(dir.path() / "bad" / "16x16");
  std::ofstream((dir.path() / "bad" / "16x16" / "x.png").string()) << "not a png";

  struct Case {
    std::string args;
    int status;
  };
  // Status 1 means that the arguments were accepted but the work failed; status 2 means that the
  // command line itself was refused.
  const Case cases[] = {
      {"--icons '" + dir.file("none") + "'", 1},              // no icon folder
      {"--icons '" + dir.file("bad") + "' --size 32x32", 1},  // no size folder
      {"--icons '" + dir.file("bad") + "' --size 16x16", 1},  // unreadable PNG
      {"--tiled 4", 2},
      {"--tiled 0", 2},
      {"--tile 8x8", 2},  // a tile size without a tiled pack
      {"--tiled 1 --tile 0x8", 2},
      {"--count -1", 2},
      {"--size big", 2},
      {"--synthetic --count 3", 2},
      {"--frobnicate", 2},
      {"--count", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    std::string err;
    // The output path is added after the arguments, so for the bare --count it stands where the
    // number should be.
    EXPECT_EQ(c.status, run_mkpack(c.args + " '" + out + "'", dir, &err));
    // Finding the prefix at position 0 means that the message starts with the tool's name, with
    // nothing printed before it.
    EXPECT_EQ(0u, err.find("pakmora-mkpack: ")) << err;
    EXPECT_FALSE(fs::exists(out)) << "no output on failure";
  }
  std::string err;
  EXPECT_EQ(2, run_mkpack("", dir, &err));
  // The arguments are valid but the target folder does not exist, so this is a failure with status
  // 1 and not a usage error, and the message must name the path.
  EXPECT_EQ(1, run_mkpack("--synthetic '" + dir.file("no/such/dir/x.pack") + "'", dir, &err));
  EXPECT_NE(std::string::npos, err.find("no/such/dir/x.pack")) << err;
  EXPECT_EQ(0, run_mkpack("--help", dir));
}

#endif

}  // namespace
