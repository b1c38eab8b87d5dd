// SPDX-License-Identifier: MIT
// pakmora preview and pakmora diff, run as a separate process on packs made
// by the pack maker: the PNGs hold the picture's pixels in the layout asked
// for, whatever form the pack stores them in; file names stay inside the
// folder; diff finds a raw pack and its compressed forms equal and points at
// the first differing pixel, the missing, renamed and retyped entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pack_view.h"
#include "packmaker.h"
#include "pakmora.h"
#include "pixel_layout.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using packmaker::PixelKind;
using packmaker::SamplePicture;
using testing_support::c;
using testing_support::read_file;
using testing_support::ToolRun;
using testing_support::write_file;

// The bytes come back unaltered, with no newline conversion, so a comparison against this text is
// exact.
std::string text_of(const std::string &path) {
  const std::vector<uint8_t> b = read_file(path);
  return std::string(b.begin(), b.end());
}

// Used where only part of a message or page is fixed; where the complete output is known, the
// tests compare it with EXPECT_EQ instead.
bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Flips the low bits of the last byte of pixel (x, y) of a raw picture.
void change_pixel(SamplePicture &p, uint32_t x, uint32_t y) {
  // The payload must be uncompressed and untiled for this arithmetic, so a change goes in before
  // the pack is built.
  const uint32_t bpp = uint32_t(packmaker::bytes_per_pixel(p.type));
  // With 4-byte pixels and a width of 2100, pixel (2099, 0) has its last byte at 2099 * 4 + 3 =
  // 8399, the end of the first 8,400-byte row. XOR with a non-zero value changes the byte whatever
  // it held, but a second call for the same pixel undoes the first. The size_t cast keeps the
  // product out of 32-bit arithmetic.
  p.payload[(size_t(y) * p.width + x) * bpp + bpp - 1] ^= 0x5a;
}

// The seed decides the noise. Cases that need different pixels at the same size and type must pass
// different seeds, as b (2) and d (4) do, or one picture would pass for the other renamed.
SamplePicture small(const std::string &name, uint8_t type, uint32_t seed, uint16_t w = 8,
                    uint16_t h = 6) {
  return packmaker::make_picture(name, type, PixelKind::kNoise, w, h, 4, 4, seed);
}

// Packs are built in memory, written to the test's own folder and handed on by path, since the
// tool runs as a separate process. A name used again replaces the earlier file, which the loops
// over cases rely on.
class PreviewDiffTest : public testing_support::ToolTest {
 protected:
  // Returns the path, not the bytes, so that calls can be nested in the argument list of run().
  // The defaults give an untiled pack with method 0.
  std::string raw_pack(const std::string &name, const std::vector<SamplePicture> &pictures,
                       uint8_t tiled = 0, uint8_t method = 0,
                       const uint8_t *header_extra = nullptr) {
    const std::vector<uint8_t> pack = packmaker::build_pack(pictures, tiled, method, header_extra);
    // EXPECT and not ASSERT, because ASSERT macros can only be used in functions that return void.
    EXPECT_FALSE(pack.empty());
    write_file(file(name), pack);
    return file(name);
  }

  // The library's compressed form of the pack at in, written to out.
  std::string compressed(std::string in, const std::string &name) {
    std::string out = file(name);
    testing_support::MessageLog quiet;
    Pakmora lib;
    lib.res_pic_compress(c(in), c(out), true);
    // The status is read through a free function and not from the lib object, so it is checked
    // straight after the call, before another library call could replace it.
    EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    return out;
  }

  // Takes a pack made by compressed() back to raw form, which lets the diff tests compare a pack
  // with its own round trip.
  std::string decompressed(std::string in, const std::string &name) {
    std::string out = file(name);
    testing_support::MessageLog quiet;
    Pakmora lib;
    lib.res_pic_decompress(c(in), c(out));
    EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    return out;
  }

  // The pack at path with the first 4 payload bytes of entry i (a tiled
  // picture's magic) overwritten.
  void spoil_entry(const std::string &path, size_t i) {
    // The length, the offsets and the other entries stay as they were, so the pack still opens and
    // only entry i fails to decode.
    std::vector<uint8_t> pack = read_file(path);
    const auto entries = testing_support::entries_of(pack);
    // Leaves only this function when it fails; the calling test goes on with an unspoiled pack.
    ASSERT_LT(i, entries.size());
    // The payload starts 4 bytes after the entry's offset, so offsets +4 to +7 are overwritten and
    // the 4 bytes before them are kept.
    for (size_t k = 0; k < 4; ++k) pack[entries[i].entry.offset + 4 + k] = 'X';
    write_file(path, pack);
  }
};

// Works on a copy, so the caller's pictures keep their names. The index must be below the size:
// renamed({a, b}, 1, "x") gives a, and b's picture under the name x.
std::vector<SamplePicture> renamed(std::vector<SamplePicture> pictures, size_t i,
                                   const std::string &name) {
  pictures[i].name = name;
  return pictures;
}

// 17 is the size of packmaker::test_pictures(). A picture added there changes this line, the entry
// counts in the other expected texts, and the PNG counts in the preview tests if it gets a PNG.
const char kEqual17[] = "diff: equal, 17 entries, every picture the same\n";

// ---------------------------------------------------------------- diff

// A raw pack, its compressed form and the decompression of that hold the
// same pictures under codes that compression renames (1 -> 14, 34 -> 35) or
// replaces by 39, for the untiled pack and every tile method.
TEST_F(PreviewDiffTest, DiffFindsEveryFormOfAPackEqual) {
  struct Case {
    uint8_t tiled, method;
  };
  // Method 0 goes with the untiled pack, and methods 1 to 3 with tiled ones. Each round overwrites
  // the three files of the round before.
  for (const Case &k : {Case{0, 0}, Case{1, 1}, Case{1, 2}, Case{1, 3}}) {
    SCOPED_TRACE(std::to_string(k.tiled) + "/" + std::to_string(k.method));
    const std::string raw = raw_pack("in.pack", packmaker::test_pictures(), k.tiled, k.method);
    const std::string packed = compressed(raw, "in.pz");
    const std::string back = decompressed(packed, "in.back");
    // Raw and packed are compared in both orders, since A and B may need different decoders. The
    // last pair compares a file with itself.
    for (const auto &pair : std::vector<std::vector<std::string>>{
             {raw, packed}, {packed, raw}, {raw, back}, {packed, back}, {raw, raw}}) {
      ToolRun r = run({"diff", pair[0], pair[1]});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out, kEqual17);
      EXPECT_EQ(r.err, "");
    }
    // With -q even the summary line is left out, so the exit status alone carries the result.
    ToolRun quiet = run({"diff", "-q", raw, packed});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
  }
}

// Without -v equal pictures get no line of their own. The newline directly after "same" in the
// last two checks shows that no type note follows for those pictures.
TEST_F(PreviewDiffTest, DiffVerboseNamesTheTypeChanges) {
  const std::string raw = raw_pack("in.pack", packmaker::test_pictures());
  ToolRun r = run({"diff", "-v", raw, compressed(raw, "in.pz")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\"grad0001\": same (type 1 -> 14)\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\"pairs34\": same (type 34 -> 35)\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\"grad10\": same\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\"photo640\": same\n")) << r.out;
}

// The first differing pixel in row order, found through whichever decoder
// the compressed side needs.
TEST_F(PreviewDiffTest, DiffReportsTheFirstDifferingPixel) {
  struct Change {
    uint32_t x, y;
  };
  // The changes may stand in any order; first is the one diff has to name, the lowest y and then
  // the lowest x.
  struct Case {
    const char *name;  // a picture of the test set
    std::vector<Change> changes;
    Change first;
    uint8_t tiled, method;  // of B, which is compressed
  };
  // Some cases list the later pixel first, so reporting the first change made would fail. In
  // odd70x45, (69, 0) ends the top row and (0, 1) starts the next: a search by columns would name
  // (0, 1) instead.
  const Case cases[] = {
      {"grad0001", {{99, 74}}, {99, 74}, 1, 1},           // last pixel, edge tile
      {"grad0001", {{3, 40}, {50, 10}}, {50, 10}, 1, 2},  // the upper row wins
      {"grad0001", {{17, 5}, {16, 5}}, {16, 5}, 1, 3},    // then the left pixel
      {"odd70x45", {{69, 0}, {0, 1}}, {69, 0}, 0, 0},     // LZ4 whole picture
      {"one1x1", {{0, 0}}, {0, 0}, 1, 1},
      {"col1x40", {{0, 39}}, {0, 39}, 0, 0},
      {"pairs34", {{49, 19}}, {49, 19}, 1, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.tiled) + "/" +
                 std::to_string(k.method));
    std::vector<SamplePicture> pictures = packmaker::test_pictures();
    // A has to be written before the loop below alters the pictures in place; built after it, both
    // packs would hold the same pixels.
    const std::string a = raw_pack("a.pack", pictures, k.tiled, k.method);
    for (SamplePicture &p : pictures)
      if (p.name == k.name)
        for (const Change &ch : k.changes) change_pixel(p, ch.x, ch.y);
    // Only B is compressed, so the altered pixel passes through a decoder on one side and is read
    // raw on the other.
    const std::string b = compressed(raw_pack("b.pack", pictures, k.tiled, k.method), "b.pz");
    ToolRun r = run({"diff", a, b});
    // Status 1 means that the packs differ; 0 stands for equal and 2 for an error.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "\"" + std::string(k.name) + "\": pixels differ, first at (" +
                         std::to_string(k.first.x) + ", " + std::to_string(k.first.y) +
                         ")\ndiff: different, 17 entries in A, 17 in B: 1 differ, 0 only in A, "
                         "0 only in B\n");
    EXPECT_EQ(r.err, "");
  }
}

// Pictures larger than one band of rows: a difference on either side of a
// band edge, and in the last row.
TEST_F(PreviewDiffTest, DiffFindsPixelsAcrossBands) {
  // 8,400-byte rows: about 1,000 rows to a band, two bands in all.
  const SamplePicture big =
      packmaker::make_picture("big", 11, PixelKind::kFlat, 2100, 1100, 64, 64, 7);
  // Both packs stay raw here, so the test is about the walk over the rows and not about decoding.
  // A is written once and B anew for every row tried.
  const std::string a = raw_pack("a.pack", {big});
  // Rows 997 to 1000 lie around the band edge; 0 and 1099 are the first and last rows of the
  // picture.
  for (uint32_t y : {0u, 997u, 998u, 999u, 1000u, 1099u}) {
    SCOPED_TRACE(y);
    // A fresh copy for each row, so that exactly one pixel differs. Changes kept from earlier
    // rounds would always leave row 0 as the first difference.
    SamplePicture changed = big;
    // The column moves with the row, from 2099 at row 0 to 1000 at row 1099, so a position worked
    // out from a wrong row start does not match by chance. The subtraction cannot go below zero,
    // as y stays under 2099.
    change_pixel(changed, 2099 - y, y);
    ToolRun r = run({"diff", a, raw_pack("b.pack", {changed})});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.out, "\"big\": pixels differ, first at (" + std::to_string(2099 - y) +
                                    ", " + std::to_string(y) + ")\n"))
        << r.out;
  }
}

// Entries pair by name; what is left over, retyped, resized or changed.
TEST_F(PreviewDiffTest, DiffReportsEntriesByName) {
  const SamplePicture a = small("a", 30, 1), b = small("b", 30, 2), cc = small("c", 30, 3),
                      d = small("d", 30, 4);
  // a34 begins as a copy of a1, so the pair differs in its type code alone.
  SamplePicture a1 = small("a", 1, 5), a34 = a1, a32 = small("a", 32, 6), tall = a;
  // Types 1 and 34 both have 2-byte pixels, so the payload is still the right length under the new
  // code.
  a34.type = 34;
  // 6x8 holds the same 48 pixels as 8x6, so the payload still fits and only the shape differs.
  tall.width = 6, tall.height = 8;
  SamplePicture jpeg{
      "j", packmaker::kTypeJpeg, 8, 6, 0, 0, packmaker::make_jpeg_block(8, 6, 40, 9)};
  SamplePicture jpeg_changed = jpeg, a_jpeg = jpeg;
  // Flips one bit at offset 20, counted from 0, which is the position the expected message gives.
  jpeg_changed.payload[20] ^= 1;
  a_jpeg.name = "a";
  // Shares its name with a but has other pixels. With two entries called "a" in a pack, the second
  // has to be paired with the second, and the report marks it [2].
  SamplePicture second = small("a", 30, 8), second_changed = second;
  change_pixel(second_changed, 3, 2);
  // Holds a quote and a control byte, which diff must print as \" and \x01 so that the name stays
  // readable on one line.
  SamplePicture odd = small("q\"\x01", 30, 10);

  struct Case {
    const char *what;
    std::vector<SamplePicture> in_a, in_b;
    std::string lines;    // the difference lines
    std::string summary;  // after "diff: "
    int status;
  };
  // A leftover of A and one of B with equal pictures become one "renamed" line and leave both
  // "only in" counts at 0; if the pictures differ too, they are listed as two separate entries.
  // One pair can give two lines, as with type 30 -> 32, yet counts once under "differ". Entry
  // numbers start at 0, and order in the pack does not matter.
  const Case cases[] = {
      {"missing in B",
       {a, b, cc},
       {a, cc},
       "\"b\": only in A (entry 1)\n",
       "different, 3 entries in A, 2 in B: 0 differ, 1 only in A, 0 only in B",
       1},
      {"added in B",
       {a},
       {a, d},
       "\"d\": only in B (entry 1)\n",
       "different, 1 entry in A, 2 in B: 0 differ, 0 only in A, 1 only in B",
       1},
      {"renamed, same picture",
       {a, b},
       renamed({a, b}, 1, "x"),
       "\"b\": renamed \"x\" in B, same picture\n",
       "different, 2 entries in A, 2 in B: 0 differ, 0 only in A, 0 only in B, 1 renamed",
       1},
      {"renamed and changed",
       {a, b},
       renamed({a, d}, 1, "x"),
       "\"b\": only in A (entry 1)\n\"x\": only in B (entry 1)\n",
       "different, 2 entries in A, 2 in B: 0 differ, 1 only in A, 1 only in B",
       1},
      {"order swapped", {a, b}, {b, a}, "", "equal, 2 entries, every picture the same", 0},
      {"type, same pixel size",
       {a1},
       {a34},
       "\"a\": type 1 -> 34\n",
       "different, 1 entry in A, 1 in B: 1 differ, 0 only in A, 0 only in B",
       1},
      {"type and pixel size",
       {a},
       {a32},
       "\"a\": type 30 -> 32\n\"a\": 1-byte pixels -> 3-byte pixels\n",
       "different, 1 entry in A, 1 in B: 1 differ, 0 only in A, 0 only in B",
       1},
      {"size",
       {a},
       {tall},
       "\"a\": size 8x6 -> 6x8\n",
       "different, 1 entry in A, 1 in B: 1 differ, 0 only in A, 0 only in B",
       1},
      {"picture and JPEG block",
       {a},
       {a_jpeg},
       "\"a\": type 30 -> 38\n",
       "different, 1 entry in A, 1 in B: 1 differ, 0 only in A, 0 only in B",
       1},
      {"JPEG block",
       {jpeg},
       {jpeg_changed},
       "\"j\": JPEG blocks differ, first at byte 20\n",
       "different, 1 entry in A, 1 in B: 1 differ, 0 only in A, 0 only in B",
       1},
      {"repeated name",
       {a, second},
       {a, second_changed},
       "\"a\" [2]: pixels differ, first at (3, 2)\n",
       "different, 2 entries in A, 2 in B: 1 differ, 0 only in A, 0 only in B",
       1},
      {"odd name",
       {odd},
       {},
       "\"q\\\"\\x01\": only in A (entry 0)\n",
       "different, 1 entry in A, 0 in B: 0 differ, 1 only in A, 0 only in B",
       1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ToolRun r = run({"diff", raw_pack("a.pack", k.in_a), raw_pack("b.pack", k.in_b)});
    EXPECT_EQ(r.status, k.status) << r.err;
    // Compares the complete output, so an extra line fails the case, such as a pixel message after
    // a size or type difference.
    EXPECT_EQ(r.out, k.lines + "diff: " + k.summary + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// The header bytes a compression carries through are compared as well.
TEST_F(PreviewDiffTest, DiffComparesTheHeaders) {
  const std::vector<SamplePicture> pictures = {small("a", 30, 1)};
  // The first seven bytes show up as header bytes 6 to 12 and the last as byte 15. The values at
  // both ends are non-zero, so a range cut short on either side would change the printed hex.
  const uint8_t extra[8] = {1, 0, 0, 0, 0, 0, 0, 0xfe};
  struct Case {
    uint8_t tiled, method;
    const uint8_t *extra;
    std::string lines;
  };
  // In the first case B is tiled and A is not, yet the pictures must still count as the same: only
  // the header lines tell the packs apart.
  const Case cases[] = {
      {1, 2, nullptr, "header: tiled 0 -> 1\nheader: tile method 0 -> 2\n"},
      {0, 0, extra, "header: bytes 6-12, 15 0000000000000000 -> 01000000000000fe\n"},
  };
  const std::string a = raw_pack("a.pack", pictures);
  for (const Case &k : cases) {
    ToolRun r = run({"diff", a, raw_pack("b.pack", pictures, k.tiled, k.method, k.extra)});
    // A header difference alone is enough for status 1, even with every picture equal.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, k.lines + "diff: different headers, 1 entry, every picture the same\n");
  }
}

TEST_F(PreviewDiffTest, DiffErrorsExitTwo) {
  const std::string pack = raw_pack("in.pack", packmaker::test_pictures(), 1, 1);
  write_file(file("junk"), std::vector<uint8_t>(64, 0x33));
  fs::create_directory(file("folder"));
  struct Case {
    std::vector<std::string> args;
    std::string err;  // a part of the one error line
  };
  // Status 2 covers wrong arguments as well as files that cannot be used, so a script can tell
  // them from packs that merely differ. The junk file stands as A, to show that the message names
  // the right side.
  const Case cases[] = {
      {{"diff", pack}, "missing B"},
      {{"diff", pack, pack, pack}, "unexpected argument"},
      {{"diff", pack, file("missing")}, "cannot open " + file("missing")},
      {{"diff", file("junk"), pack}, file("junk") + " is no pack"},
      {{"diff", pack, file("folder")}, file("folder")},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.args.back());
    ToolRun r = run(k.args);
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(r.err.rfind("pakmora: diff: ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, k.err)) << r.err;
    // Exactly one newline means exactly one line of error text.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A stored picture that does not decode is reported, the rest compared.
TEST_F(PreviewDiffTest, DiffReportsAnUnreadableEntry) {
  const std::string raw = raw_pack("in.pack", packmaker::test_pictures(), 1, 2);
  const std::string packed = compressed(raw, "in.pz");
  // Done after the compression and on its output, so raw stays readable as A. The pack is tiled,
  // which is why the four bytes hit are the tiled picture's magic.
  spoil_entry(packed, 1);  // grad0001
  ToolRun r = run({"diff", raw, packed});
  // An unreadable entry gives 2 and not 1, because the comparison is incomplete.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.out, "\"grad0001\": unreadable in B: ")) << r.out;
  EXPECT_TRUE(contains(r.out, "1 unreadable")) << r.out;
  EXPECT_EQ(r.err, "pakmora: diff: 1 entry could not be read\n");
}

// ---------------------------------------------------------------- preview

std::set<std::string> names_in(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The PNG at path, as RGBA; empty when it cannot be read.
std::vector<uint8_t> png_rgba(const std::string &path, uint32_t &w, uint32_t &h) {
  std::vector<uint8_t> rgba;
  std::string error;
  // Records a failure and goes on, so the caller's comparison with the expected pixels still runs.
  if (!packmaker::load_png_rgba(path, w, h, rgba, error)) ADD_FAILURE() << error;
  return rgba;
}

// Converts the payload as it was before packing, so no pack reading or decompression enters the
// expected value. The layout must have the pixel size of the picture's type, because it sets how
// many payload bytes are read per pixel.
std::vector<uint8_t> expected_rgba(const SamplePicture &p, pakmora_builder::PixelLayout layout) {
  std::vector<uint8_t> rgba(size_t(p.width) * p.height * 4);
  pakmora_builder::pixels_to_rgba(p.payload.data(), size_t(p.width) * p.height, layout,
                                  rgba.data());
  return rgba;
}

// Every picture comes out as a PNG of its own pixels, from a raw pack and
// from every compressed form; JPEG blocks and empty pictures as boxes.
TEST_F(PreviewDiffTest, PreviewWritesEveryPicture) {
  using pakmora_builder::default_layout;
  struct Case {
    uint8_t tiled, method;
    bool compress;
  };
  const std::vector<SamplePicture> &pictures = packmaker::test_pictures();
  for (const Case &k : {Case{0, 0, false}, Case{0, 0, true}, Case{1, 1, true}, Case{1, 2, true},
                        Case{1, 3, true}, Case{1, 1, false}}) {
    SCOPED_TRACE(std::to_string(k.tiled) + "/" + std::to_string(k.method) +
                 (k.compress ? " compressed" : " raw"));
    std::string pack = raw_pack("in.pack", pictures, k.tiled, k.method);
    if (k.compress) pack = compressed(pack, "in.pz");
    const std::string dir = file("view");
    // Every round uses the same folder, and without -f preview refuses to replace the files of the
    // round before.
    fs::remove_all(dir);
    ToolRun r = run({"preview", pack, "-o", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    // The 3 entries without a PNG are the JPEG blocks and empty pictures, which the page shows as
    // boxes.
    EXPECT_TRUE(contains(r.err, "preview: 17 entries, 14 PNG files and index.html in ")) << r.err;

    // Filled in the loop with just the PNGs that should exist, then compared with the real folder,
    // so a missing file fails as surely as a surplus one.
    std::set<std::string> expected = {"index.html"};
    const std::string html = text_of(dir + "/index.html");
    for (size_t i = 0; i < pictures.size(); ++i) {
      const SamplePicture &p = pictures[i];
      SCOPED_TRACE(p.name);
      EXPECT_TRUE(contains(html, "<b>" + p.name + "</b>"));
      std::string number = std::to_string(i);
      // Pads the index to three digits: 7 becomes 007. It holds for indexes up to 999; at four
      // digits the unsigned 3 - 4 would wrap to a huge count and insert would throw.
      number.insert(0, 3 - number.size(), '0');
      const std::string png = number + "-" + p.name + ".png";
      if (p.type == packmaker::kTypeJpeg) {
        EXPECT_TRUE(contains(html, "JPEG block, " + std::to_string(p.payload.size()) + " bytes"));
        // Skips adding a name to the expected set, so a PNG written for this entry would make the
        // folder comparison below fail.
        continue;
      }
      if (p.width == 0 || p.height == 0) {
        EXPECT_TRUE(contains(html, "empty picture"));
        continue;
      }
      expected.insert(png);
      EXPECT_TRUE(contains(html, "<img src=\"" + png + "\""));
      uint32_t w = 0, h = 0;
      const std::vector<uint8_t> rgba = png_rgba(dir + "/" + png, w, h);
      EXPECT_EQ(w, p.width);
      EXPECT_EQ(h, p.height);
      EXPECT_EQ(rgba,
                expected_rgba(p, default_layout(uint32_t(packmaker::bytes_per_pixel(p.type)))));
    }
    EXPECT_EQ(names_in(dir), expected);  // nothing else, no temporary files
    // The page has to work by itself: no scripts and nothing fetched from elsewhere.
    EXPECT_FALSE(contains(html, "<script"));
    EXPECT_FALSE(contains(html, "http"));
    EXPECT_FALSE(contains(html, "url("));
  }
}

// A rule for a raw type holds for its compressed and tiled forms too.
TEST_F(PreviewDiffTest, PreviewShowsTypesAsAsked) {
  using pakmora_builder::PixelLayout;
  const std::vector<SamplePicture> &pictures = packmaker::test_pictures();
  struct Case {
    uint8_t tiled, method;
    bool compress;
  };
  for (const Case &k : {Case{0, 0, false}, Case{0, 0, true}, Case{1, 2, true}}) {
    SCOPED_TRACE(std::to_string(k.tiled) + (k.compress ? " compressed" : " raw"));
    std::string pack = raw_pack("in.pack", pictures, k.tiled, k.method);
    if (k.compress) pack = compressed(pack, "in.pz");
    const std::string dir = file("view");
    fs::remove_all(dir);
    // Uses both spellings of the option, a comma list and --show=. The second must add to the
    // first, since rules from both are checked below.
    ToolRun r =
        run({"preview", "-q", pack, "-o", dir, "--show", "1=bgr565,11=argb8888", "--show=30=a8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    struct Expect {
      size_t index;
      const char *png;
      PixelLayout layout;
    };
    // strip36 has no rule and must keep the default rgb565, so the bgr565 rule for type 1 does not
    // spread to other types with 2-byte pixels.
    for (const Expect &e : {Expect{1, "001-grad0001.png", PixelLayout::kBgr565},
                            Expect{2, "002-noise11.png", PixelLayout::kArgb8888},
                            Expect{0, "000-flat30.png", PixelLayout::kA8},
                            Expect{3, "003-strip36.png", PixelLayout::kRgb565}}) {
      SCOPED_TRACE(e.png);
      uint32_t w = 0, h = 0;
      EXPECT_EQ(png_rgba(dir + "/" + e.png, w, h), expected_rgba(pictures[e.index], e.layout));
      const std::string html = text_of(dir + "/index.html");
      EXPECT_TRUE(
          contains(html, std::string("shown as ") + pakmora_builder::layout_name(e.layout)));
    }
  }
}

// Names come from the pack: none reaches outside the folder, repeated or
// alike names stay apart, and the page shows them as text.
TEST_F(PreviewDiffTest, PreviewKeepsOddNamesInsideTheFolder) {
  // "a/b" and "a\b" both turn into a_b, "dup" comes twice, and "Dup" would clash with it on a file
  // system that ignores case. The number in front keeps their files apart.
  const std::vector<std::string> names = {"../up", "a/b", "a\\b", "<i>&\"'", "\x01\x7f\xff",
                                          "",      "dup", "dup",  "Dup",     ".."};
  std::vector<SamplePicture> pictures;
  for (size_t i = 0; i < names.size(); ++i) pictures.push_back(small(names[i], 30, uint32_t(i)));
  // The output folder lies two levels down, so a file that climbed out by one or two steps would
  // show up in one of the listings below.
  fs::create_directory(file("sub"));
  const std::string pack = raw_pack("sub/in.pack", pictures);
  ToolRun r = run({"preview", pack, "-o", file("sub/view")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in(file("")), std::set<std::string>{"sub"});
  EXPECT_EQ(names_in(file("sub")), (std::set<std::string>{"in.pack", "view"}));
  // Dots, slashes, markup characters, control bytes and bytes above ASCII each become one
  // underscore, so "../up" gives ___up. The empty name leaves just the number, without a dash.
  EXPECT_EQ(names_in(file("sub/view")),
            (std::set<std::string>{"000-___up.png", "001-a_b.png", "002-a_b.png", "003-_i____.png",
                                   "004-___.png", "005.png", "006-dup.png", "007-dup.png",
                                   "008-Dup.png", "009-__.png", "index.html"}));
  const std::string html = text_of(file("sub/view/index.html"));
  // The page shows the name as it is in the pack, not the altered file name: markup characters are
  // escaped, and unprintable bytes appear as \x codes.
  EXPECT_TRUE(contains(html, "<b>&lt;i&gt;&amp;&quot;&#39;</b>"));
  EXPECT_TRUE(contains(html, "<b>\\x01\\x7f\\xff</b>"));
  EXPECT_TRUE(contains(html, "<b>../up</b>"));
  EXPECT_FALSE(contains(html, "<i>"));
}

TEST_F(PreviewDiffTest, PreviewErrors) {
  const std::string pack = raw_pack("in.pack", packmaker::test_pictures());
  write_file(file("junk"), std::vector<uint8_t>(64, 0x33));
  write_file(file("plain"), {'k', 'e', 'e', 'p'});
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of the one error line
  };
  const std::string dir = file("view");
  // Wrong arguments give 2, while trouble with the pack or the folder gives 1. This differs from
  // diff, where a missing pack gives 2. The rgb888 case is refused because its pixels take 3 bytes
  // and those of type 1 take 2.
  const Case cases[] = {
      {"unknown layout",
       {"preview", pack, "-o", dir, "--show", "1=rgb566"},
       2,
       "unknown layout 'rgb566'"},
      {"layout of another size",
       {"preview", pack, "-o", dir, "--show", "1=rgb888"},
       2,
       "type 1 has 2-byte pixels"},
      {"no folder", {"preview", pack}, 2, "missing -o DIR"},
      {"standard output", {"preview", pack, "-o", "-"}, 2, "must be a folder"},
      {"folder is a file",
       {"preview", pack, "-o", file("plain")},
       1,
       file("plain") + " exists and is not a folder"},
      {"missing pack", {"preview", file("missing"), "-o", dir}, 1, "cannot open"},
      {"no pack", {"preview", file("junk"), "-o", dir}, 1, "is no pack"},
      {"parent missing", {"preview", pack, "-o", file("no/view")}, 1, "cannot create the folder"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ToolRun r = run(k.args);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.err.rfind("pakmora: preview: ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, k.err)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Runs after each case in the same folder: a failed preview must not leave "view" behind, not
    // even an empty one, whether it fails on the arguments or on the pack.
    EXPECT_EQ(names_in(file("")), (std::set<std::string>{"in.pack", "junk", "plain"}));
    EXPECT_EQ(text_of(file("plain")), "keep");
  }
}

// Files of an earlier preview are replaced only with -f; other files in the
// folder are never touched.
TEST_F(PreviewDiffTest, PreviewReplacesItsFilesOnlyWithForce) {
  const std::string pack = raw_pack("in.pack", {small("a", 30, 1)});
  const std::string dir = file("view");
  // The folder exists beforehand and holds a foreign file, which must not stop a first preview
  // without -f.
  fs::create_directory(dir);
  write_file(dir + "/notes.txt", {'n'});
  ToolRun first = run({"preview", "-q", pack, "-o", dir});
  ASSERT_EQ(first.status, 0) << first.err;  // a folder without preview files
  // A marker in place of the real page: if it survives the next run, that run wrote no page.
  write_file(dir + "/index.html", {'o', 'l', 'd'});

  ToolRun again = run({"preview", pack, "-o", dir});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(contains(again.err, "already exists")) << again.err;
  EXPECT_EQ(text_of(dir + "/index.html"), "old");

  ToolRun forced = run({"preview", "-f", pack, "-o", dir});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(text_of(dir + "/index.html").rfind("<!DOCTYPE html>", 0), 0u);
  // The forced run replaces its own files, adds no others and leaves notes.txt in place.
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"000-a.png", "index.html", "notes.txt"}));
}

// A picture that does not decode becomes a labelled box; the others are
// written, and the exit status tells.
TEST_F(PreviewDiffTest, PreviewShowsAnUnreadableEntryAsABox) {
  const std::string packed =
      compressed(raw_pack("in.pack", packmaker::test_pictures(), 1, 1), "in.pz");
  spoil_entry(packed, 1);  // grad0001
  const std::string dir = file("view");
  ToolRun r = run({"preview", "-q", packed, "-o", dir});
  // preview gives 1 here, where diff gives 2 for the same damage. The message appears in spite of
  // -q.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pakmora: preview: 1 entry could not be read (shown as boxes)\n");
  EXPECT_TRUE(contains(text_of(dir + "/index.html"), "cannot be read: "));
  EXPECT_FALSE(fs::exists(dir + "/001-grad0001.png"));
  // One PNG fewer than the 14 of an undamaged pack, so the bad entry did not stop the ones after
  // it.
  EXPECT_EQ(names_in(dir).size(), 14u);  // 13 PNGs and the page
}

}  // namespace
