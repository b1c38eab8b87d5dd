// SPDX-License-Identifier: MIT
// The pack builder and the build and unpack commands: build -> unpack ->
// build gives the same bytes on every fixture (untiled, tiled with tile
// sizes, JPEG blocks, odd names and header bytes, compressed packs); the
// manifest's errors are one clear line with the documented exit status and
// leave nothing behind; names that collide; compress --tile.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// After <cstdio>: it uses FILE without including its header.
#include <jpeglib.h>

#include "builder.h"
#include "image_reader.h"
#include "packmaker.h"
#include "pakmora.h"
#include "png_writer.h"
#include "short_name.h"
#include "test_support.h"

namespace {

using namespace pakmora_builder;
using testing_support::c;
using testing_support::read_file;
using testing_support::ToolRun;
using testing_support::write_file;

// A w x h RGBA picture with every channel told apart by position.
std::vector<uint8_t> test_rgba(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (uint32_t i = 0; i < w * h; ++i) {
    // Each channel steps by its own factor and the casts keep the low 8 bits, so values wrap
    // instead of overflowing: pixel 1 with seed 1 is 8, 15, 32, 252. Alpha ignores the seed, so
    // two pictures of one size differ in colour but share their alpha.
    rgba[4 * i] = uint8_t(i * 7 + seed), rgba[4 * i + 1] = uint8_t(i * 13 + 2 * seed);
    rgba[4 * i + 2] = uint8_t(i * 29 + 3 * seed), rgba[4 * i + 3] = uint8_t(255 - i * 3);
  }
  return rgba;
}

// ASSERT_TRUE returns from this function only, which is why it returns void. A failed write marks
// the test as failed, yet the caller carries on, so errors further down may merely follow from the
// missing picture.
void make_png(const std::string &path, uint32_t w, uint32_t h, uint32_t seed) {
  const std::vector<uint8_t> rgba = test_rgba(w, h, seed);
  std::string error;
  ASSERT_TRUE(write_png(path, rgba.data(), w, h, PixelLayout::kRgba8888, &error)) << error;
}

// A baseline JPEG of w x h, through libjpeg-turbo.
std::vector<uint8_t> make_jpeg(uint32_t w, uint32_t h, bool progressive = false) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  // The error manager has to outlive info, which keeps a pointer to it. The standard manager ends
  // the whole process on a fatal error, so there is no failure path to handle below.
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0 libjpeg allocates the memory itself and grows it as needed. Both
  // variables are final only after jpeg_finish_compress, and the block then belongs to the caller.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = w, info.image_height = h, info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also reset the scan script,
  // so the progressive choice has to come after them and before the start of compression.
  jpeg_set_defaults(&info);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and serves as the y of
  // the row being filled. The one row buffer can be reused because the library has consumed it
  // when the call returns.
  while (info.next_scanline < h) {
    for (uint32_t x = 0; x < w; ++x)
      row[3 * x] = uint8_t(x * 9), row[3 * x + 1] = uint8_t(info.next_scanline * 5),
              row[3 * x + 2] = 90;
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  // Copied before the free below. jpeg_destroy_compress releases the compressor's own memory but
  // not the output block, which came from malloc and needs std::free.
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

void write_text(const std::string &path, const std::string &text) {
  write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Fixture for the tests that run the tool in a temporary work folder. Its two helpers return a
// pack's bytes, so they check with EXPECT: an ASSERT can't be used in a function that returns a
// value. After a failure they still read the output file, and the comparison in the test then
// tends to fail as well.
class BuildTest : public testing_support::ToolTest {
 protected:
  // Runs unpack on pack into DIR and build on DIR; returns the rebuilt pack.
  std::vector<uint8_t> unpack_and_build(const std::string &pack, const std::string &dir,
                                        ToolRun *unpack_run = nullptr) {
    // dir is a name inside the work folder, while pack is a whole path. Neither command gets -f,
    // and both refuse outputs that exist, so each call within a test needs a dir of its own; the
    // rebuilt pack lands beside it as dir.pack.
    ToolRun u = run({"unpack", pack, "-o", file(dir)});
    EXPECT_EQ(u.status, 0) << u.err;
    if (unpack_run) *unpack_run = u;
    ToolRun b = run({"build", file(dir), "-o", file(dir + ".pack"), "-q"});
    EXPECT_EQ(b.status, 0) << b.err;
    return read_file(file(dir + ".pack"));
  }

  // Compresses through the library, not the command, so the tests have a reference made without
  // the tool. raw is a whole path but out is only a name in the work folder, and the file stays
  // there, which matters to tests that compare folder listings.
  std::vector<uint8_t> compress(const std::string &raw, const std::string &out) {
    testing_support::MessageLog quiet;
    std::string in = raw, o = file(out);
    Pakmora lib;
    lib.res_pic_compress(c(in), c(o), true);
    EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    return read_file(o);
  }
};

// ---- reading files ----------------------------------------------------------

// One buffer reused from file to file, as the builder's workers keep one:
// each read holds exactly the file (or its first `limit` bytes), whether
// the buffer was larger or smaller before, at the sizes around the reads'
// steps; and a file whose size the system does not tell is read whole.
TEST_F(BuildTest, FilesReadIntoAReusedBufferHoldExactlyTheirBytes) {
  struct Case {
    size_t size, limit;
  };
  constexpr size_t k64 = 64 * 1024;
  // The order matters as much as the sizes: large and small reads alternate, so the buffer has to
  // shrink as well as grow. After 300000 bytes comes a file of 5, and a result still holding old
  // bytes, or the old length, would fail.
  const Case cases[] = {
      {0, SIZE_MAX},       {1, SIZE_MAX},  {k64 - 1, k64},     {k64, k64},
      {k64 + 1, k64},      {3 * k64, k64}, {300000, SIZE_MAX}, {5, SIZE_MAX},
      {k64 + 1, SIZE_MAX}, {200000, 1000}, {2, k64},           {131073, SIZE_MAX},
  };
  std::vector<uint8_t> buffer;
  std::string error;
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.size) + " bytes, limit " + std::to_string(k.limit));
    std::vector<uint8_t> bytes(k.size);
    // The size is mixed into the pattern so that files of neighbouring sizes differ from their
    // first byte: 65535 bytes start with 255, 65536 with 0. Bytes left over from the previous read
    // therefore don't pass for the new ones.
    for (size_t i = 0; i < k.size; ++i) bytes[i] = uint8_t(i * 31 + k.size);
    write_file(file("f.bin"), bytes);
    ASSERT_TRUE(read_file_into(file("f.bin"), buffer, error, k.limit)) << error;
    // The expected content is the shorter of file and limit: 200000 bytes with limit 1000 leave
    // 1000, while 2 bytes with limit 65536 leave 2. A limit beyond the end is no error.
    bytes.resize(std::min(k.size, k.limit));
    EXPECT_EQ(buffer, bytes);
  }
#ifdef __linux__
  // Sized 0 by the system, yet it has lines.
  ASSERT_TRUE(read_file_into("/proc/self/status", buffer, error)) << error;
  const std::string text(buffer.begin(), buffer.end());
  EXPECT_NE(text.find("\nPid:"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
#endif
  EXPECT_FALSE(read_file_into(file("missing.bin"), buffer, error));
  EXPECT_NE(error.find("cannot read " + file("missing.bin")), std::string::npos) << error;
}

// ---- round trips ------------------------------------------------------------

TEST_F(BuildTest, UnpackThenBuildGivesTheSameRawPack) {
  // The shared test pictures hold every pixel size, empty and one-pixel
  // pictures, 8-byte names and JPEG blocks that are no JPEG file; the odd
  // pack has names with NUL, high, quote and backslash bytes, repeated
  // names, and header bytes of every kind.
  std::vector<packmaker::SamplePicture> odd = {
      {std::string("a\0b", 3), 1, 2, 2, 5, 7, {1, 2, 3, 4, 5, 6, 7, 8}},
      {std::string("\xff\"\\x'=", 6), 30, 3, 1, 3, 1, {9, 8, 7}},
      {"same", 11, 1, 1, 1, 1, {1, 2, 3, 4}},
      {"same", 11, 1, 1, 1, 1, {5, 6, 7, 8}},
      {"", 32, 1, 2, 0, 0, {1, 2, 3, 4, 5, 6}},
  };
  // Passed for every case, not just the one labelled for it, so plain untiled and tiled packs have
  // to bring these bytes back through the manifest too.
  const uint8_t extra[8] = {1, 2, 3, 0, 0, 0xfe, 7, 0x80};
  struct Case {
    const char *label;
    std::vector<packmaker::SamplePicture> pictures;
    uint8_t tiled, method;
  };
  const Case cases[] = {
      {"untiled", packmaker::test_pictures(), 0, 0},
      {"tiled rle", packmaker::test_pictures(), 1, 1},
      {"tiled lz4", packmaker::test_pictures(), 1, 2},
      {"tiled raw", packmaker::test_pictures(), 1, 3},
      {"odd names", odd, 0, 0},
      {"odd header bytes", odd, 7, 9},
  };
  // Numbers the files of each case. The helper runs without -f, so a shared name would make the
  // second case stop at the first one's folder.
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    const std::vector<uint8_t> pack = packmaker::build_pack(k.pictures, k.tiled, k.method, extra);
    ASSERT_FALSE(pack.empty());
    const std::string name = "case" + std::to_string(n++);
    write_file(file(name + ".in"), pack);
    EXPECT_EQ(unpack_and_build(file(name + ".in"), name), pack);
  }
}

TEST_F(BuildTest, PicturesAndJpegFilesRoundTripThroughTheirFiles) {
  // From real files: PNGs in several layouts, a JPEG file as a JPEG block.
  const std::string dir = file("src");
  std::filesystem::create_directory(dir);
  make_png(dir + "/icon.png", 5, 3, 1);
  make_png(dir + "/wide.png", 9, 2, 2);
  const std::vector<uint8_t> jpeg = make_jpeg(17, 9);
  write_file(dir + "/photo.jpg", jpeg);
  write_text(dir + "/pakmora.toml",
             "[pack]\ntiled = \"lz4\"\n\n[layouts]\n32 = \"rgb565a8\"\n\n"
             "[[picture]]\nfile = \"icon.png\"\ntype = 32\ntile = \"4x4\"\n\n"
             "[[picture]]\nfile = \"*.png\"\nlayout = \"rgb565be\"\ndither = \"diffusion\"\n\n"
             "[[picture]]\nfile = \"photo.jpg\"\n");
  // The manifest above lists icon.png before the pattern *.png. A file already named by an earlier
  // item isn't taken again, so the pattern adds only wide.png and the pack has three entries, not
  // four.
  ToolRun r = run({"build", dir, "-o", file("a.pack")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The table: icon (type 32 by [layouts]), wide (rgb565be, type 1), the JPEG block.
  EXPECT_NE(r.out.find("icon           32  rgb565a8"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("wide            1  rgb565be"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("photo          38  jpeg"), std::string::npos) << r.out;
  const std::vector<uint8_t> pack = read_file(file("a.pack"));
  // A 16-byte header and three 16-byte records must be there before the header bytes are read.
  // Byte 4 is the low byte of the entry count, byte 13 the tiled flag, and byte 14 the tile
  // method, where 2 is lz4.
  ASSERT_GT(pack.size(), 16u + 3 * 16);
  EXPECT_EQ(pack[4], 3);
  EXPECT_EQ(pack[13], 1);
  EXPECT_EQ(pack[14], 2);

  // The JPEG block: "JPEG", the frame's size, then the file as it stands.
  pakmora_entry e;
  ASSERT_EQ(pakmora_find_entry(file("a.pack").c_str(), "photo", 0, &e), 0);
  EXPECT_EQ(e.type, 38);
  EXPECT_EQ(e.width, 17);
  EXPECT_EQ(e.height, 9);
  // stored counts the payload without the 4-byte block header that e.offset points at. The payload
  // starts with 8 bytes of its own: the mark, then width and height as little-endian 16-bit
  // numbers, 17 as 11 00 and 9 as 09 00. The JPEG file therefore begins at offset + 4 + 8. This
  // has to be an ASSERT, as the comparisons below read that many bytes.
  ASSERT_EQ(e.stored, 8 + jpeg.size());
  EXPECT_EQ(std::memcmp(&pack[e.offset + 4], "JPEG\x11\x00\x09\x00", 8), 0);
  EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), pack.begin() + e.offset + 12));

  // The pixels as hand-converted: icon in rgb565a8, alpha as it stands.
  std::vector<uint8_t> icon(5 * 3 * 3);
  ASSERT_EQ(
      pakmora_read_region(file("a.pack").c_str(), "icon", 0, 0, 0, 5, 3, icon.data(), icon.size()),
      int(icon.size()));
  const std::vector<uint8_t> rgba = test_rgba(5, 3, 1);
  for (size_t i = 0; i < 15; ++i) {
    // Adding 127 before dividing by 255 rounds to the nearest step. The last pixel has red 99,
    // green 184 and blue 153, which become 12, 45 and 19; the word is 0x65b3, stored as b3 65,
    // followed by its alpha of 213.
    const uint32_t r5 = (rgba[4 * i] * 31u + 127) / 255, g6 = (rgba[4 * i + 1] * 63u + 127) / 255,
                   b5 = (rgba[4 * i + 2] * 31u + 127) / 255;
    const uint32_t word = r5 << 11 | g6 << 5 | b5;
    EXPECT_EQ(icon[3 * i], uint8_t(word)) << i;
    EXPECT_EQ(icon[3 * i + 1], uint8_t(word >> 8)) << i;
    EXPECT_EQ(icon[3 * i + 2], rgba[4 * i + 3]) << i;
  }

  ToolRun u;
  EXPECT_EQ(unpack_and_build(file("a.pack"), "back", &u), pack);
  // Unpack puts the entry's position, counted from 0, before its name, so the third entry gets
  // 002. The extension shows that the JPEG block came out as the original file and not as decoded
  // pixels.
  EXPECT_TRUE(testing_support::exists(file("back/002-photo.jpg")));
  EXPECT_EQ(read_file(file("back/002-photo.jpg")), jpeg);
  // Building twice gives the same bytes: dithering carries no state.
  ASSERT_EQ(run({"build", dir, "-o", file("again.pack"), "-q"}).status, 0);
  EXPECT_EQ(read_file(file("again.pack")), pack);
}

TEST_F(BuildTest, CompressedPacksUnpackToTheRawPackThatCompressesBack) {
  for (uint8_t tiled : {0, 1}) {
    SCOPED_TRACE(int(tiled));
    const std::string t = std::to_string(tiled);
    write_file(file("raw" + t), packmaker::build_pack(packmaker::test_pictures(), tiled, 1));
    const std::vector<uint8_t> packed = compress(file("raw" + t), "packed" + t);
    // The rebuilt pack is raw even though the input was compressed. It is judged by compressing it
    // again: equal compressed bytes mean that unpacking lost nothing the compressor depends on.
    const std::vector<uint8_t> rebuilt = unpack_and_build(file("packed" + t), "un" + t);
    write_file(file("rebuilt" + t), rebuilt);
    EXPECT_EQ(compress(file("rebuilt" + t), "again" + t), packed);
  }
}

TEST_F(BuildTest, ADecompressedTiledPackUnpacksWithANote) {
  write_file(file("raw"), packmaker::build_pack(packmaker::test_pictures(), 1, 2));
  compress(file("raw"), "packed");
  {
    testing_support::MessageLog quiet;
    std::string in = file("packed"), out = file("back");
    Pakmora lib;
    lib.res_pic_decompress(c(in), c(out));
  }
  ToolRun r = run({"unpack", file("back"), "-o", file("un")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("pakmora: unpack: note: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("type codes and requested tile sizes are gone"), std::string::npos) << r.err;
  // It still builds, and every picture's pixels are those of the original.
  ASSERT_EQ(run({"build", file("un"), "-o", file("un.pack"), "-q"}).status, 0);
  // The exit status of diff is left unchecked, since the packs do differ in their type codes. What
  // counts is the text: it has to mention types and must not report differing pixels.
  ToolRun d = run({"diff", file("raw"), file("un.pack")});
  EXPECT_NE(d.out.find("type"), std::string::npos) << d.out;  // types differ, pixels do not
  EXPECT_EQ(d.out.find("pixels differ"), std::string::npos) << d.out;
}

// ---- errors -----------------------------------------------------------------

TEST_F(BuildTest, ManifestErrorsAreOneLineWithTheirStatusAndLeaveNothing) {
  const std::string dir = file("src");
  std::filesystem::create_directory(dir);
  make_png(dir + "/a.png", 2, 2, 1);
  // A PNG of 65536 x 1 pixels, and the header of one whose payload needs
  // more than 24 bits (the limits are checked before any pixel is decoded).
  make_png(dir + "/wide.png", 65536, 1, 3);
  std::vector<uint8_t> big = read_file(dir + "/a.png");
  // The limit is the largest 24-bit number, 16777215, less the 4-byte block header that the stored
  // length includes. One row fewer, 2900 x 1446, would be 16773600 bytes and fit, and so would
  // 3-byte pixels, which is why the case for this file asks for bgra8888.
  const uint32_t w = 2900, h = 1447;  // 2900 * 1447 * 4 = 16785200 bytes
  const uint8_t size[8] = {0, 0, uint8_t(w >> 8), uint8_t(w), 0, 0, uint8_t(h >> 8), uint8_t(h)};
  // In a PNG the width starts at byte 16, after the 8-byte signature and the chunk's length and
  // type, with the height right behind it, both big-endian. The chunk's CRC isn't updated, so the
  // expected message appears only if the size is judged before the CRC.
  std::memcpy(&big[16], size, 8);
  write_file(dir + "/big.png", big);
  write_text(dir + "/note.txt", "not a picture");
  make_png(dir + "/\xc3\xa9t\xc3\xa9.png", 2, 2, 2);
  struct Case {
    const char *label;
    std::string manifest;
    // Exit status: 2 where the manifest is wrong or asks for something that can't apply to the
    // file, 1 where the manifest is sound but a picture's contents or size can't be stored.
    int status;
    const char *says;
  };
  const Case cases[] = {
      {"unknown key", "[[picture]]\nfile = \"a.png\"\ntyep = 1\n", 2,
       "m.toml:3: [[picture]] 1: unknown key 'tyep'"},
      {"unknown table", "[pakc]\n", 2, "unknown key 'pakc'"},
      {"bad pattern", "[[picture]]\nfile = \"[ab.png\"\n", 2, "bad pattern '[ab.png'"},
      {"pattern without match", "[[picture]]\nfile = \"*.jpeg\"\n", 2,
       "'*.jpeg' matches no .png, .jpg or .jpeg file"},
      {"missing file", "[[picture]]\nfile = \"gone.png\"\n", 2, "no file"},
      {"bad value", "[[picture]]\nfile = \"a.png\"\ntype = 300\n", 2,
       "'type' must be 0 to 255, not 300"},
      {"wrong kind", "[[picture]]\nfile = \"a.png\"\ntile = 64\n", 2,
       "'tile' must be a string, not an integer"},
      {"layout of another size", "[[picture]]\nfile = \"a.png\"\ntype = 1\nlayout = \"rgb888\"\n",
       2, "layout rgb888 has 3-byte pixels, type 1 has 2"},
      {"bad escape", "[[picture]]\nfile = \"a.png\"\nname = \"a\\\\q\"\n", 2, "escape"},
      {"long name", "[[picture]]\nfile = \"a.png\"\nname = \"123456789\"\n", 2, "at most 8"},
      {"not TOML", "[[picture]\n", 2, "m.toml:1: "},
      // Non-ASCII characters go through escapes: the TOML reader mishandles some.
      {"non-ASCII", "[[picture]]\nfile = \"a.png\"\n\xc3\xa9 = 1\n", 2,
       "m.toml:3: a non-ASCII byte; write such characters as \\uXXXX escapes"},
      {"no picture file", "[[picture]]\nfile = \"note.txt\"\n", 1, "neither a PNG nor a JPEG"},
      // ... and escaped, they name the file: a later error shows it was found.
      {"escaped file name", "[[picture]]\nfile = \"\\u00e9t\\u00e9.png\"\ntype = 38\n", 2,
       "type 38 holds JPEG files"},
      {"side over 65535", "[[picture]]\nfile = \"wide.png\"\n", 1,
       "wide.png: 65536x1 pixels; a pack's pictures have at most 65535 a side"},
      {"over 24 bits", "[[picture]]\nfile = \"big.png\"\nlayout = \"bgra8888\"\n", 1,
       "big.png: 16785200 bytes of payload; an entry holds at most 16777211"},
  };
  const std::set<std::string> before = work.names();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    write_text(dir + "/m.toml", k.manifest);
    // Asks for every kind of output at once, so the listing compared below covers the pack, the
    // depfile and the raw pack together. Without -f, a pack left by one case would also make the
    // next fail with a different message.
    ToolRun r = run({"build", dir + "/m.toml", "-o", file("out.pack"), "--depfile", file("out.d"),
                     "--compress", "--raw-out", file("out.raw")});
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.out, "");
    testing_support::expect_one_error_line(r, k.says);
    EXPECT_EQ(work.names(), before);  // no output, no temporary file, no depfile
  }
}

TEST_F(BuildTest, UsageErrorsAndExistingOutputs) {
  const std::string dir = file("src");
  std::filesystem::create_directory(dir);
  make_png(dir + "/a.png", 2, 2, 1);
  struct Case {
    std::vector<std::string> args;
    const char *says;
  };
  const Case cases[] = {
      {{"build"}, "missing SRC"},
      {{"build", dir}, "missing -o OUT"},
      {{"build", dir, "-o", file("x"), "--tiled", "zip"}, "needs rle, lz4, raw or auto, not 'zip'"},
      {{"build", dir, "-o", file("x"), "--tile", "64"}, "needs WxH"},
      {{"build", dir, "-o", file("x"), "--type", "256"}, "needs 0 to 255"},
      {{"build", dir, "-o", file("x"), "--layout", "rgb666"}, "unknown layout 'rgb666'"},
      {{"build", dir, "-o", file("x"), "--dither", "random"}, "none, bayer4, bayer8 or diffusion"},
      {{"build", dir, "-o", file("x"), "--raw-out", file("r")}, "--raw-out needs --compress"},
      {{"build", dir, "-o", file("x"), "--keep-over-budget"}, "needs --max-bytes"},
      {{"build", file("absent"), "-o", file("x")}, "no manifest or folder"},
      {{"build", dir, "-o", file("x"), "--layout", "rgb888", "--type", "1"},
       "--layout rgb888 has 3-byte pixels, --type 1 has 2"},
      {{"unpack", file("p")}, "missing -o DIR"},
      {{"unpack", file("p"), "-o", file("d"), "--layouts", file("absent.toml")}, "--layouts"},
  };
  // These must run before the first successful build below: the check that x doesn't exist covers
  // all the cases that name it as output, and from then on x is there.
  for (const Case &k : cases) expect_usage_error(k.args, k.says);
  EXPECT_FALSE(testing_support::exists(file("x")));

  // Existing outputs are kept without -f, as by every command.
  ASSERT_EQ(run({"build", dir, "-o", file("x"), "-q"}).status, 0);
  ToolRun r = run({"build", dir, "-o", file("x")});
  EXPECT_EQ(r.status, 1);
  testing_support::expect_one_error_line(r, "already exists (use -f");
  EXPECT_EQ(run({"build", dir, "-o", file("x"), "-f", "-q", "--layout", "gray8"}).status, 0);
  // 16 bytes of header, 16 of record, 4 of block header and 4 one-byte pixels make 40. The size
  // also shows that -f really replaced the earlier pack, which was built with the default layout.
  EXPECT_EQ(read_file(file("x")).size(), 16u + 16 + 4 + 4);  // 2 x 2 grey
  ASSERT_EQ(run({"unpack", file("x"), "-o", file("un"), "-q"}).status, 0);
  r = run({"unpack", file("x"), "-o", file("un")});
  EXPECT_EQ(r.status, 1);
  testing_support::expect_one_error_line(r, "already exists (use -f to replace it)");
  EXPECT_EQ(run({"unpack", file("x"), "-o", file("un"), "-f", "-q"}).status, 0);
}

TEST_F(BuildTest, NamesThatCollideAreAnErrorUnlessRenamed) {
  const std::string dir = file("src");
  std::filesystem::create_directory(dir);
  std::filesystem::create_directory(dir + "/b");
  make_png(dir + "/settings-dark.png", 2, 2, 1);
  make_png(dir + "/settings-light.png", 2, 2, 2);
  make_png(dir + "/b/logo.png", 2, 2, 3);
  make_png(dir + "/logo.png", 2, 2, 4);
  // Long names that share their first 8 bytes get short forms of their own.
  ToolRun r = run({"build", dir, "-o", file("a.pack"), "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Lists the entry names in stored order, escaped for printing. Comparing whole vectors checks
  // the order and number of entries along with the names.
  auto names_of = [&](const std::string &pack_path) {
    StoredPack pack;
    std::string error;
    EXPECT_TRUE(read_stored_pack(pack_path, pack, error)) << error;
    std::vector<std::string> names;
    for (const StoredEntry &e : pack.entries) names.push_back(escape_name(e.name));
    return names;
  };
  // The expected short forms come from short_name itself, so this test checks that build uses it
  // and keeps the two apart, not how the short form is spelled.
  const std::string dark = short_name("settings-dark"), light = short_name("settings-light");
  // b/logo.png is absent: without a manifest, build takes the pictures directly in the folder and
  // not those in subfolders. That is why the two logo files don't collide until the ** pattern
  // below brings both in.
  EXPECT_EQ(names_of(file("a.pack")), (std::vector<std::string>{"logo", dark, light}));

  // Names that fit stay as they are, so one file name in two folders meets
  // itself, and the error names both files.
  write_text(dir + "/pakmora.toml", "[[picture]]\nfile = \"**/*.png\"\n");
  r = run({"build", dir, "-o", file("b.pack")});
  EXPECT_EQ(r.status, 2);
  testing_support::expect_one_error_line(r, "names collide: \"logo\" from b/logo.png, logo.png");
  EXPECT_FALSE(testing_support::exists(file("b.pack")));

  // Renamed: one by 'names', across folders by 'name'.  Order: items in
  // turn, each pattern sorted by path.
  write_text(dir + "/pakmora.toml",
             "[[picture]]\nfile = \"b/logo.png\"\nname = \"logo2\"\n\n"
             "[[picture]]\nfile = \"**/*.png\"\nnames = { \"settings-light.png\" = \"set-l\" }\n");
  r = run({"build", dir, "-o", file("b.pack")});
  ASSERT_EQ(r.status, 0) << r.err;
  // b/logo.png was taken by the first item, so the pattern skips it and yields logo.png,
  // settings-dark.png and settings-light.png in that order. Only the last is renamed by the names
  // table; the dark one keeps its short form.
  EXPECT_EQ(names_of(file("b.pack")), (std::vector<std::string>{"logo2", "logo", dark, "set-l"}));
}

TEST_F(BuildTest, BudgetDepfileAndJsonManifest) {
  const std::string dir = file("src");
  std::filesystem::create_directory(dir);
  // The space in the name is there for the depfile, where it has to be escaped.
  make_png(dir + "/a b.png", 8, 8, 1);
  write_text(dir + "/pakmora.json",
             R"({"defaults": {"type": 1, "dither": "bayer8"}, "picture": [{"file": "*.png"}]})");
  // 16 + 16 + 4 + 128 bytes.
  ToolRun r = run({"build", dir, "-o", file("a.pack"), "--max-bytes", "163"});
  EXPECT_EQ(r.status, 1);
  testing_support::expect_one_error_line(r, "would be 164 bytes, over the budget of 163");
  EXPECT_FALSE(testing_support::exists(file("a.pack")));
  // The option keeps the pack but not the success: the file is written at its full 164 bytes and
  // the exit status is still 1. With a budget of exactly 164 the next run succeeds, so the limit
  // itself is allowed.
  r = run({"build", dir, "-o", file("a.pack"), "--max-bytes", "163", "--keep-over-budget", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(file("a.pack")).size(), 164u);
  r = run(
      {"build", dir, "-o", file("b.pack"), "--max-bytes", "164", "--depfile", file("b.d"), "-q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file("b.pack")), read_file(file("a.pack")));
  const std::vector<uint8_t> d = read_file(file("b.d"));
  // A make rule with the output as its target, then the manifest, then the picture. The space in
  // the picture's name is written as backslash and space, since make would otherwise read two
  // files.
  EXPECT_EQ(std::string(d.begin(), d.end()),
            file("b.pack") + ": \\\n  " + (std::filesystem::path(dir) / "pakmora.json").string() +
                " \\\n  " + (std::filesystem::path(dir) / "a").string() + "\\ b.png\n");

  // The same manifest in TOML gives the same bytes.
  std::filesystem::remove(dir + "/pakmora.json");
  write_text(dir + "/pakmora.toml",
             "[defaults]\ntype = 1\ndither = \"bayer8\"\n[[picture]]\nfile = \"*.png\"\n");
  ASSERT_EQ(run({"build", dir, "-o", file("c.pack"), "-q"}).status, 0);
  EXPECT_EQ(read_file(file("c.pack")), read_file(file("a.pack")));
}

TEST_F(BuildTest, JpegFilesAreCheckedBeforeTheyBecomeBlocks) {
  const std::string dir = file("src");
  std::filesystem::create_directory(dir);
  write_file(dir + "/progressive.jpg", make_jpeg(16, 8, true));
  std::vector<uint8_t> cut = make_jpeg(16, 8);
  // Dropping the last 40 bytes takes the end-of-image marker with it, so the file still starts
  // like a JPEG but stops early.
  cut.resize(cut.size() - 40);
  write_file(dir + "/cut.jpg", cut);
  const std::set<std::string> before = work.names();
  struct Case {
    const char *file;
    const char *says;
  };
  const Case cases[] = {
      {"progressive.jpg", "not a baseline JPEG file (progressive"},
      {"cut.jpg", "cut.jpg: a damaged JPEG file: "},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.file);
    write_text(dir + "/m.toml", std::string("[[picture]]\nfile = \"") + k.file + "\"\n");
    ToolRun r = run({"build", dir + "/m.toml", "-o", file("out.pack")});
    EXPECT_EQ(r.status, 1);
    testing_support::expect_one_error_line(r, k.says);
    EXPECT_EQ(work.names(), before);
  }
  // --recode decodes it to pixels instead: 16 x 8 of type 1.
  write_text(dir + "/m.toml", "[[picture]]\nfile = \"progressive.jpg\"\ntype = 1\n");
  ToolRun r = run({"build", dir + "/m.toml", "-o", file("out.pack"), "--recode", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  pakmora_entry e;
  // With a null name and 0 this finds the only entry. Its 256 stored bytes, 16 x 8 pixels of 2
  // bytes, show that pixels were stored and not the JPEG file.
  ASSERT_EQ(pakmora_find_entry(file("out.pack").c_str(), nullptr, 0, &e), 0);
  EXPECT_EQ(e.type, 1);
  EXPECT_EQ(e.stored, 16u * 8 * 2);
}

// ---- compress --tile, --layouts ----------------------------------------------

TEST_F(BuildTest, CompressTilesAnUntiledPackWithoutChangingIt) {
  const std::vector<uint8_t> untiled = packmaker::build_pack(packmaker::test_pictures(), 0, 0);
  std::vector<packmaker::SamplePicture> pictures = packmaker::test_pictures();
  // The reference is the same pictures built as a tiled pack with this tile size and method 1,
  // rle. Tiling during compression has to match it byte for byte once the reference is compressed
  // too.
  for (auto &p : pictures) p.tile_width = 24, p.tile_height = 16;
  write_file(file("raw"), untiled);
  write_file(file("tiled"), packmaker::build_pack(pictures, 1, 1));
  const std::set<std::string> before = work.names();
  ToolRun r = run({"compress", file("raw"), file("out"), "--tile", "24x16", "--method", "rle"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file("out")), compress(file("tiled"), "want"));
  EXPECT_EQ(read_file(file("raw")), untiled);
  std::set<std::string> after = before;
  // The helper wrote want into the same folder, so it is expected next to the command's own
  // output. Another compress call added above would need its name here.
  after.insert({"out", "want"});
  EXPECT_EQ(work.names(), after);  // the tiled copy is gone

  expect_usage_error({"compress", file("raw"), file("o2"), "--tile", "24x16"}, "go together");
  expect_usage_error({"compress", file("raw"), file("o2"), "--tile", "0x16", "--method", "rle"},
                     "WxH");
  r = run({"compress", file("tiled"), file("o3"), "--tile", "8x8", "--method", "lz4"});
  EXPECT_EQ(r.status, 1);
  testing_support::expect_one_error_line(r, "is tiled already");
}

TEST_F(BuildTest, ALayoutsFileSetsThePreviewAndReportsUnusedRules) {
  write_file(file("p.pack"), packmaker::build_pack(packmaker::test_pictures(), 0, 0));
  // Type 11 occurs among the test pictures and type 5 doesn't, so exactly one of the two rules
  // should be reported as unused.
  write_text(file("project.toml"), "[layouts]\n11 = \"argb8888\"\n5 = \"bgr888\"\n");
  ToolRun r = run({"preview", file("p.pack"), "-o", file("pv"), "--layouts", file("project.toml")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("note: the layout rule for type 5 (bgr888) matched no entry"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("type 11"), std::string::npos) << r.err;
  const std::vector<uint8_t> html = read_file(file("pv/index.html"));
  EXPECT_NE(std::string(html.begin(), html.end()).find("shown as argb8888"), std::string::npos);

  // Unpack writes the layouts into its manifest and its PNGs in them.
  r = run({"unpack", file("p.pack"), "-o", file("un"), "--layouts", file("project.toml")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The manifest written by unpack quotes the type number, although the layouts file had it bare.
  // TOML keys are strings either way, so both forms name the same rule.
  const std::vector<uint8_t> m = read_file(file("un/pakmora.toml"));
  EXPECT_NE(std::string(m.begin(), m.end()).find("[layouts]\n\"11\" = \"argb8888\""),
            std::string::npos);
  write_text(file("bad.toml"), "[layouts]\n1 = \"rgb888\"\n");
  expect_usage_error({"preview", file("p.pack"), "-o", file("pv2"), "--layouts", file("bad.toml")},
                     "type 1 has 2-byte pixels, rgb888 has 3");
}

// ---- the API ----------------------------------------------------------------

TEST(BuilderApi, InMemoryManifestAndNameEscapes) {
  // What the Python module does: a tree built in memory.
  ManifestValue root = ManifestValue::table();
  ManifestValue pack = ManifestValue::table();
  pack.set("tiled", ManifestValue::of(std::string("raw")));
  root.set("pack", pack);
  ManifestValue pictures = ManifestValue::array();
  ManifestValue item = ManifestValue::table();
  item.set("file", ManifestValue::of(std::string("x.bin")));
  item.set("kind", ManifestValue::of(std::string("raw")));
  item.set("width", ManifestValue::of(int64_t(1)));
  item.set("height", ManifestValue::of(int64_t(1)));
  item.set("type", ManifestValue::of(int64_t(30)));
  // Past the C++ escapes the text reads n\x00\\\xff, which the manifest's own escapes turn into
  // four bytes: n, NUL, a backslash and 0xff.
  item.set("name", ManifestValue::of(std::string("n\\x00\\\\\\xff")));
  pictures.items.push_back(item);
  root.set("picture", pictures);
  Manifest m;
  std::string error;
  // The empty string stands where a manifest's path would go, as this tree was never read from a
  // file. The error checked at the end accordingly starts with the word manifest, with no path or
  // line.
  ASSERT_TRUE(load_manifest_value(root, ".", "", m, error)) << error;
  EXPECT_EQ(m.header.tiled, 1);
  EXPECT_EQ(m.header.tile_method, 3);
  ASSERT_EQ(m.pictures.size(), 1u);
  // The length is given because the name contains a NUL, at which a plain C string would end.
  EXPECT_EQ(*m.pictures[0].name, std::string("n\0\\\xff", 4));
  // A stored name fills 8 bytes with zero padding. Escaping drops the zeros at the end but keeps
  // the one inside the name, and gives back the text the manifest had.
  const uint8_t stored[8] = {'n', 0, '\\', 0xff, 0, 0, 0, 0};
  EXPECT_EQ(escape_name(stored), "n\\x00\\\\\\xff");

  item.set("colour", ManifestValue::of(true));
  pictures.items[0] = item;
  // The array is put back by position: picture was the last key set on root, so back() is its
  // field. A key set after it would make this overwrite the wrong one.
  root.fields.back().second = pictures;
  EXPECT_FALSE(load_manifest_value(root, ".", "", m, error));
  EXPECT_NE(error.find("manifest: [[picture]] 1: unknown key 'colour'"), std::string::npos)
      << error;
}

}  // namespace
