// SPDX-License-Identifier: MIT
// i8 pictures shown in their palettes' colours: which entry is a picture's
// palette (its own right after it, else the nearest shared one before it),
// the copies the builder places so that every picture finds its own, and
// preview, extract and unpack on packs whose palettes are there, missing or
// damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builder.h"
#include "pakmora.h"
#include "pakmora_reader.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace pakmora_builder;
using testing_support::read_file;
using testing_support::ToolRun;
using testing_support::write_file;

// Builds one pack entry as find_palettes sees it, with no pixel data behind it. An entry that
// cannot be read keeps its name, layout and sides but has 0 bytes per pixel, and that zero is how
// the cases below mark it.
PaletteProbe probe(const std::string &name, PixelLayout layout, uint32_t w, uint32_t h,
                   bool readable = true) {
  PaletteProbe p;
  p.name = name;
  p.layout = layout;
  p.bytes_per_pixel = readable ? layout_bytes(layout) : 0;
  p.width = w, p.height = h;
  return p;
}

const PixelLayout kI8 = PixelLayout::kI8, kBgra = PixelLayout::kBgra8888;

// find_palettes answers with one number per entry: the index of the palette an i8 picture takes,
// or -1 for a picture without one and for an entry that is no i8 picture.
TEST(FindPalettes, OwnAfterElseNearestSharedBefore) {
  struct Case {
    const char *label;
    std::vector<PaletteProbe> entries;
    std::vector<int> want;
  };
  // In the third case the entries are ui 0, a 1, b 2, b~ 3, c 4. Picture b takes 3, right after
  // it; c steps back over b~, since a name ending in '~' is not shared, and reaches 0. The two
  // cases with a~ differ on purpose: an a~ of two rows is no palette, so the search goes on to ui,
  // while an a~ of one row that cannot be read ends it with -1.
  const Case cases[] = {
      {"own palette after", {probe("logo", kI8, 4, 4), probe("logo~", kBgra, 3, 1)}, {1, -1}},
      {"own of a long name: 7 bytes and ~",
       {probe("settings", kI8, 4, 4), probe("setting~", kBgra, 3, 1)},
       {1, -1}},
      {"shared before, own palettes of others skipped",
       {probe("ui", kBgra, 9, 1), probe("a", kI8, 2, 2), probe("b", kI8, 2, 2),
        probe("b~", kBgra, 2, 1), probe("c", kI8, 2, 2)},
       {-1, 0, 3, -1, 0}},
      {"the nearest shared one",
       {probe("ui", kBgra, 9, 1), probe("icons", kBgra, 5, 1), probe("a", kI8, 2, 2)},
       {-1, -1, 1}},
      {"none", {probe("a", kI8, 2, 2), probe("x", kBgra, 2, 1)}, {-1, -1}},
      {"gray8 is no i8 picture",
       {probe("ui", kBgra, 9, 1), probe("a", PixelLayout::kGray8, 2, 2)},
       {-1, -1}},
      {"not palettes: 2 high, 257 wide, argb8888",
       {probe("p", kBgra, 4, 2), probe("q", kBgra, 257, 1),
        probe("r", PixelLayout::kArgb8888, 4, 1), probe("a", kI8, 2, 2)},
       {-1, -1, -1, -1}},
      {"256 wide is one", {probe("p", kBgra, 256, 1), probe("a", kI8, 2, 2)}, {-1, 0}},
      {"own named but no palette: the shared one",
       {probe("ui", kBgra, 9, 1), probe("a", kI8, 2, 2), probe("a~", kBgra, 2, 2)},
       {-1, 0, -1}},
      {"own palette that cannot be read: none",
       {probe("ui", kBgra, 9, 1), probe("a", kI8, 2, 2), probe("a~", kBgra, 2, 1, false)},
       {-1, -1, -1}},
      {"an unreadable entry is no palette",
       {probe("ui", kBgra, 9, 1, false), probe("a", kI8, 2, 2)},
       {-1, -1}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    EXPECT_EQ(find_palettes(k.entries), k.want);
  }
}

// The palette holds 2 colours, so the indices 2 and 255 are both beyond it. The return value
// counts such pixels, and preview's note about them gives the same kind of count.
TEST(FindPalettes, IndicesBeyondThePaletteAreTransparentBlack) {
  const uint8_t palette[] = {1, 2, 3, 4, 5, 6, 7, 8};  // B G R A, twice
  const uint8_t indices[] = {1, 0, 2, 255};
  uint8_t rgba[16];
  EXPECT_EQ(indices_to_rgba(indices, 4, palette, 2, rgba), 2u);
  // Index 1 picks the stored bytes 5, 6, 7, 8 in the order B G R A, which come out as R G B A: 7,
  // 6, 5, 8. The eight zeros are the two pixels beyond the palette, alpha included.
  const uint8_t want[] = {7, 6, 5, 8, 3, 2, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 16), std::vector<uint8_t>(want, want + 16));
}

// A picture of n colours, each pixel its own mix of them; seed tells the
// colours of one picture from another's.
std::vector<uint8_t> colours(uint32_t w, uint32_t h, uint32_t n, uint32_t seed) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (uint32_t i = 0; i < w * h; ++i) {
    // The step of 7 visits every remainder of n when n is no multiple of 7: n 4 and seed 1 give 1,
    // 0, 3, 2 and again. Adding seed * 16 moves each picture to its own stretch of k, here 16 to
    // 19, so a picture shown in another's palette comes out in the wrong colours.
    const uint32_t k = (i * 7 + seed) % n + seed * 16;
    uint8_t *p = &rgba[4 * i];
    // 37 is odd, so red alone differs for every k below 256. Alpha takes the values 255, 195 and
    // 135, so a palette that lost its alpha would show in the comparisons.
    p[0] = uint8_t(k * 37), p[1] = uint8_t(k * 11 + seed), p[2] = uint8_t(200 - k),
    p[3] = uint8_t(255 - (k % 3) * 60);
  }
  return rgba;
}

// The tests write source PNGs with make, describe them with manifest where the order or the
// palettes matter, and run the tool on the folder. Since a source has few enough colours for i8 to
// hold exactly, the pictures shown must equal the source PNGs pixel for pixel.
class Palettes : public testing_support::ToolTest {
 protected:
  struct Source {
    const char *name;
    uint32_t w, h, n, seed;
  };
  // An ASSERT here leaves this helper but not the test that called it, so a failed write is
  // reported and the test goes on.
  void make(const std::string &dir, const Source &s) {
    fs::create_directories(file(dir));
    const std::vector<uint8_t> rgba = colours(s.w, s.h, s.n, s.seed);
    std::string error;
    ASSERT_TRUE(write_png(file(dir) + "/" + s.name + ".png", rgba.data(), s.w, s.h,
                          PixelLayout::kRgba8888, &error))
        << error;
  }
  // Replaces the folder's manifest. The tests call make first, which creates the folder.
  void manifest(const std::string &dir, const std::string &text) {
    write_file(file(dir + "/pakmora.toml"), std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Gives four bytes a pixel in the order R G B A, whatever colour type the PNG has, so PNGs of
  // different origin can be compared directly.
  std::vector<uint8_t> png_pixels(const std::string &path) {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    std::string error;
    EXPECT_TRUE(decode_image(read_file(path), ImageKind::kPng, w, h, rgba, error)) << path << error;
    return rgba;
  }
  // Reads the names from the raw bytes rather than through the reader, so the entry order is
  // checked independently of it. The count is the little-endian number in bytes 4 and 5; the
  // records are 16 bytes each and start at byte 16.
  std::vector<std::string> names(const std::vector<uint8_t> &pack) {
    std::vector<std::string> out;
    for (size_t i = 0; i < size_t(pack[4] | pack[5] << 8); ++i) {
      // The name starts at byte 7 of its record, so that of entry 1 is at 16 + 16 + 7 = 39.
      const char *n = reinterpret_cast<const char *>(&pack[16 + 16 * i + 7]);
      // A name of the full 8 bytes, such as "settings", has no terminator, hence the bounded
      // length.
      out.emplace_back(n, strnlen(n, 8));
    }
    return out;
  }
  // Every picture of sources previewed and extracted as PNG: the source's
  // pixels, through the pack at path.
  void shows_sources(const std::string &pack, const std::string &dir,
                     const std::vector<Source> &sources, const std::vector<std::string> &stored) {
    // Pictures left from an earlier preview must not stand in for ones this run failed to write; a
    // test may come here twice.
    fs::remove_all(file("view"));
    const ToolRun r = run({"preview", pack, "-o", file("view"), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Even with -q a missing palette or an index beyond one is noted on the error stream, so an
    // empty stream means that every picture found its colours.
    EXPECT_EQ(r.err, "");
    for (const Source &s : sources) {
      SCOPED_TRACE(s.name);
      // The file names of preview begin with the entry's index, so the source's place in the pack
      // is needed, not its place in sources. "b" at entry 3 is 003-b.png.
      size_t at = 0;
      while (at < stored.size() && stored[at] != s.name) ++at;
      ASSERT_LT(at, stored.size());
      const std::vector<uint8_t> want = png_pixels(file(dir + "/" + s.name + ".png"));
      const std::string shown = picture_file_name(at, stored.size(), s.name) + ".png";
      EXPECT_EQ(png_pixels(file("view/" + shown)), want);
      // Runs without -q, because the line that names the palette's entry is checked next.
      const ToolRun x = run({"extract", pack, s.name, "-o", file("x.png"), "--png", "-f"});
      ASSERT_EQ(x.status, 0) << x.err;
      EXPECT_NE(x.err.find(" i8 in the colours of entry "), std::string::npos) << x.err;
      EXPECT_EQ(png_pixels(file("x.png")), want);
    }
  }
  // What the reader's C call gives each entry of the pack at path.
  std::vector<int> reader_palettes(const std::string &path) {
    int status = 0;
    pakmora_pack *h = pakmora_pack_open(path.c_str(), 0, &status);
    // The function returns a value, so a fatal ASSERT cannot be used here; the check below returns
    // an empty list instead.
    EXPECT_NE(h, nullptr) << status;
    std::vector<int> out;
    if (!h) return out;
    const pakmora_reader *r = pakmora_pack_reader(h);
    // Each result is an entry index, or a PAKMORA_ERR_ code where there is no palette to give. The
    // reader is obtained from the pack handle, so it is used up before the handle is closed.
    for (int i = 0; i < pakmora_reader_count(r); ++i) out.push_back(pakmora_reader_palette(r, i));
    pakmora_pack_close(h);
    return out;
  }
  // Unpacks to a folder and builds that folder without further options: the manifest that unpack
  // writes must carry the layouts, names, order and palettes for the bytes to come out equal.
  void round_trips(const std::string &pack) {
    fs::remove_all(file("back"));
    ASSERT_EQ(run({"unpack", pack, "-o", file("back"), "-q"}).status, 0);
    ASSERT_EQ(run({"build", file("back"), "-o", file("back.pack"), "-f", "-q"}).status, 0);
    EXPECT_EQ(read_file(file("back.pack")), read_file(pack));
  }
};

// --layout i8 alone: each picture's own palette after it.
TEST_F(Palettes, OwnPalettesShowTheirColours) {
  // "settings" fills all 8 bytes of a name, so its palette keeps 7 of them and is called
  // "setting~"; "icon" has room for the '~'.
  const std::vector<Source> sources = {{"icon", 9, 5, 20, 1}, {"settings", 6, 6, 3, 2}};
  for (const Source &s : sources) make("in", s);
  ASSERT_EQ(run({"build", file("in"), "-o", file("p.pack"), "--layout", "i8", "-q"}).status, 0);
  const std::vector<uint8_t> pack = read_file(file("p.pack"));
  EXPECT_EQ(names(pack), (std::vector<std::string>{"icon", "icon~", "settings", "setting~"}));
  shows_sources(file("p.pack"), "in", sources, names(pack));
  round_trips(file("p.pack"));
  // Compressed, tiled: the note and the palettes travel with the pack.
  ASSERT_EQ(run({"build", file("in"), "-o", file("c.pack"), "--layout", "i8", "-q", "--compress",
                 "--tiled", "lz4"})
                .status,
            0);
  shows_sources(file("c.pack"), "in", sources, names(read_file(file("c.pack"))));
}

// Pictures of two shared palettes interleaved, and a strip that reads as a
// palette between: a copy of the picture's palette right before it, so each
// finds its own.  The table says so, the header names the copy, unpack marks
// it and builds the pack again.
TEST_F(Palettes, InterleavedSharedPalettesGetCopies) {
  const std::vector<Source> sources = {{"a", 5, 4, 6, 1}, {"b", 4, 4, 5, 2}, {"c", 3, 7, 4, 3},
                                       {"d", 6, 2, 7, 4}, {"e", 4, 4, 2, 5}, {"f", 5, 5, 3, 6}};
  for (const Source &s : sources) make("in", s);
  // One row of at most 256 bgra8888 pixels under a name without '~' is just what a shared palette
  // looks like. Stored before a2, it would be taken for a2's palette if no copy stood between
  // them.
  make("in", {"strip", 7, 1, 7, 9});
  // Has the colour count and seed of b, and so b's colours; its other shape keeps it a picture of
  // its own.
  make("in", {"a2", 5, 4, 5, 2});
  // The order of the tables here is the order of the pictures in the pack, and it decides where
  // copies are needed: e comes before c, and f follows d with the same palette.
  manifest("in",
           "[defaults]\nlayout = \"i8\"\n\n"
           "[[picture]]\nfile = \"a.png\"\npalette = \"ui\"\n\n"
           "[[picture]]\nfile = \"b.png\"\npalette = \"icons\"\n\n"
           "[[picture]]\nfile = \"e.png\"\n\n"
           "[[picture]]\nfile = \"c.png\"\npalette = \"ui\"\n\n"
           "[[picture]]\nfile = \"d.png\"\npalette = \"icons\"\n\n"
           "[[picture]]\nfile = \"f.png\"\npalette = \"icons\"\n\n"
           "[[picture]]\nfile = \"strip.png\"\nlayout = \"bgra8888\"\n\n"
           "[[picture]]\nfile = \"a2.png\"\npalette = \"icons\"\n");
  const ToolRun r =
      run({"build", file("in"), "-o", file("p.pack"), "--header", file("p.h"), "-j", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> pack = read_file(file("p.pack"));
  const std::vector<std::string> stored = names(pack);
  // Before c the nearest shared palette is icons at 2, so ui is copied to 6; before d it is that
  // ui, so icons is copied to 8. f still finds 8 and needs no copy. strip at 11 hides it from a2,
  // which gets the copy at 12. e~ at 5 hides nothing, being an own palette.
  EXPECT_EQ(stored, (std::vector<std::string>{"ui", "a", "icons", "b", "e", "e~", "ui", "c",
                                              "icons", "d", "f", "strip", "icons", "a2"}));
  EXPECT_NE(r.out.find("copy of entry 0  a.png\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("copy of entry 2  b.png\n"), std::string::npos) << r.out;
  const std::vector<uint8_t> h = read_file(file("p.h"));
  const std::string header(h.begin(), h.end());
  // The header gives the index of the copy, not of the original: c has 6 rather than 0, and d and
  // f share 8.
  for (const char *line : {"_A_PALETTE 0\n", "_B_PALETTE 2\n", "_E_PALETTE 5\n", "_C_PALETTE 6\n",
                           "_D_PALETTE 8\n", "_F_PALETTE 8\n", "_A2_PALETTE 12\n"})
    EXPECT_NE(header.find(line), std::string::npos) << line << header;
  // The same pack at any -j.
  ASSERT_EQ(run({"build", file("in"), "-o", file("j.pack"), "-j", "1", "-q"}).status, 0);
  // The first build used three workers and this one a single worker; neither the entry order nor
  // any byte may depend on that.
  EXPECT_EQ(read_file(file("j.pack")), pack);

  const int no = PAKMORA_ERR_ARGUMENT;
  // Entries that are no i8 pictures, the palettes themselves and strip, give the argument error
  // rather than an index.
  EXPECT_EQ(reader_palettes(file("p.pack")),
            (std::vector<int>{no, 0, no, 2, 5, no, no, 6, no, 8, 8, no, no, 12}));
  // strip is left out: it is stored as bgra8888, and shows_sources expects extract to report i8
  // for each picture.
  std::vector<Source> shown = sources;
  shown.push_back({"a2", 5, 4, 5, 2});
  shows_sources(file("p.pack"), "in", shown, stored);
  // list --json gives each i8 entry its palette.
  const ToolRun json = run({"list", "--json", file("p.pack"), "-q"});
  EXPECT_NE(json.out.find("\"name\": \"c\", \"name_hex\": \"63\""), std::string::npos);
  EXPECT_NE(json.out.find("\"pixel_layout\": \"i8\", \"palette\": 6,"), std::string::npos)
      << json.out;
  // Palettes and strip must have no palette member at all, not one with an error code in it.
  EXPECT_EQ(json.out.find("\"pixel_layout\": \"bgra8888\", \"palette\""), std::string::npos);

  round_trips(file("p.pack"));
  // This is the manifest round_trips has just unpacked, so it has to be read after that call.
  const std::vector<uint8_t> m = read_file(file("back/pakmora.toml"));
  const std::string text(m.begin(), m.end());
  EXPECT_NE(text.find("[[picture]]\n# A copy of entry 0, the palette of the i8 pictures after it\n"
                      "file = \"006-ui.png\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# A copy of entry 2,"), std::string::npos);
  EXPECT_EQ(text.find("# A copy of entry 5,"), std::string::npos);  // an own palette: no copy
}

// What the builder refuses so that readers find the right palette.
TEST_F(Palettes, NamesThatWouldMisleadAreRefused) {
  make("in", {"a", 4, 4, 3, 1});
  make("in", {"strip", 3, 1, 3, 2});
  struct Case {
    const char *label, *manifest, *says;
  };
  // In the second case strip is one row of bgra8888 right behind a. Under the name "a~" it meets
  // every condition of an own palette, and an own palette goes before the shared "ui" that a asked
  // for.
  const Case cases[] = {
      {"a shared name ending in ~",
       "[[picture]]\nfile = \"a.png\"\nlayout = \"i8\"\npalette = \"ui~\"\n",
       "a.png: palette \"ui~\": a shared palette's name may not end in '~'"},
      {"an entry that reads as the picture's own palette",
       "[[picture]]\nfile = \"a.png\"\nlayout = \"i8\"\npalette = \"ui\"\n\n"
       "[[picture]]\nfile = \"strip.png\"\nname = \"a~\"\nlayout = \"bgra8888\"\n",
       "strip.png: \"a~\" right after the i8 picture a.png reads as its own palette"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    manifest("in", k.manifest);
    const ToolRun r = run({"build", file("in"), "-o", file("p.pack")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
    // A refused build must not leave a pack behind. Both cases use the same path, which works
    // because neither may create it.
    EXPECT_FALSE(fs::exists(file("p.pack")));
  }
}

// A palette that is missing or damaged: grey indices and one note, the exit
// status as before; an index beyond the palette: transparent black, noted.
TEST_F(Palettes, MissingOrDamagedPalettesShowGrey) {
  make("in", {"a", 4, 3, 4, 1});  // 4 colours: a palette of 2 x 2 has the same bytes
  make("in", {"b", 5, 2, 4, 2});
  manifest("in",
           "[defaults]\nlayout = \"i8\"\n\n[[picture]]\nfile = \"a.png\"\n\n"
           "[[picture]]\nfile = \"b.png\"\npalette = \"ui\"\n");
  ASSERT_EQ(run({"build", file("in"), "-o", file("p.pack"), "-q"}).status, 0);
  const std::vector<uint8_t> pack = read_file(file("p.pack"));
  ASSERT_EQ(names(pack), (std::vector<std::string>{"a", "a~", "ui", "b"}));
  EXPECT_EQ(reader_palettes(file("p.pack")),
            (std::vector<int>{1, PAKMORA_ERR_ARGUMENT, PAKMORA_ERR_ARGUMENT, 2}));
  const ToolRun info = run({"info", file("p.pack")});
  EXPECT_NE(info.out.find("\npixel layouts (the pack's note): 1-byte i8, 4-byte bgra8888\n"
                          "i8 pictures: 2, each with its palette\n"),
            std::string::npos)
      << info.out;
  // The place of an entry's data, a 24-bit little-endian number in the first three bytes of its
  // record. The data opens with a 4-byte header, width and then height, which is why pixels are
  // read from 4 bytes further on.
  auto block = [&](std::vector<uint8_t> &p, size_t i) {
    const uint8_t *e = &p[16 + 16 * i];
    return size_t(e[0] | e[1] << 8 | e[2] << 16);
  };
  struct Case {
    const char *label;
    size_t entry;  // the palette damaged
    int how;       // 0: 2 rows high, 1: a 2-byte type, 2: renamed to end in '~'
    const char *picture;
  };
  const Case cases[] = {{"own palette 2 high", 1, 0, "a"},
                        {"own palette of 2-byte pixels", 1, 1, "a"},
                        {"shared palette 2 high", 2, 0, "b"},
                        {"shared palette renamed", 2, 2, "b"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    // Each case damages a fresh copy, so the faults do not add up.
    std::vector<uint8_t> bad = pack;
    uint8_t *record = &bad[16 + 16 * k.entry];
    if (k.how == 0) {
      const size_t at = block(bad, k.entry);
      const uint32_t w = uint32_t(bad[at] | bad[at + 1] << 8);
      // The palette of 4 x 1 becomes 2 x 2: 16 bytes either way, so the entry still fits its place
      // and is unfit as a palette by its shape alone.
      bad[at] = uint8_t(w / 2), bad[at + 1] = 0, bad[at + 2] = 2;  // the same bytes, 2 rows
    } else if (k.how == 1) {
      record[6] = 1;  // rgb565: twice as many pixels, no palette
      const size_t at = block(bad, k.entry);
      // Four pixels of 4 bytes become eight of 2 bytes, again 16 bytes, so the size of the data
      // stays right and the pixel type is what rules the palette out.
      bad[at] = uint8_t(bad[at] * 2);
    } else {
      // The name starts at byte 7 and "ui" is two letters long, so this is the byte behind them.
      // The palette now counts as some picture's own and is passed over when b looks for a shared
      // one.
      record[7 + 2] = '~';  // "ui~"
    }
    write_file(file("bad.pack"), bad);
    const std::vector<int> found = reader_palettes(file("bad.pack"));
    // "No entry" tells an i8 picture without a palette from an entry that is no i8 picture, which
    // gives the argument error. Pictures a and b are the entries 0 and 3.
    EXPECT_EQ(found[std::string(k.picture) == "a" ? 0 : 3], PAKMORA_ERR_NO_ENTRY);
    fs::remove_all(file("view"));
    ToolRun r = run({"preview", file("bad.pack"), "-o", file("view"), "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, std::string("pakmora: preview: note: 1 i8 picture (\"") + k.picture +
                         "\") has no palette that can be read: shown as grey indices\n");
    const size_t at = std::string(k.picture) == "a" ? 0 : 3;
    const std::vector<uint8_t> grey =
        png_pixels(file("view/" + picture_file_name(at, 4, k.picture) + ".png"));
    const size_t data = block(bad, at) + 4;
    for (size_t i = 0; i < grey.size() / 4; ++i) {
      // In grey the stored index is itself the brightness, so red must equal the raw byte, and the
      // pixel is opaque.
      ASSERT_EQ(grey[4 * i], bad[data + i]) << i;
      ASSERT_EQ(grey[4 * i + 3], 255) << i;
    }
    r = run({"info", file("bad.pack")});
    EXPECT_NE(r.out.find(std::string("\ni8 pictures: 2, 1 without a palette that can be read (\"") +
                         k.picture + "\"): shown grey\n"),
              std::string::npos)
        << r.out;
    r = run({"extract", file("bad.pack"), k.picture, "-o", file("x.png"), "--png", "-f", "-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string("pakmora: extract: note: 1 i8 picture (\"") + k.picture +
                         "\") has no palette that can be read: shown as grey indices\n");
  }
  // An index beyond its palette's colours: transparent black.
  std::vector<uint8_t> bad = pack;
  const size_t data = block(bad, 3) + 4;
  // The second pixel of b, at a value far beyond the 4 colours of its palette. The palette itself
  // is intact, so the picture must keep its colours and lose just this pixel.
  bad[data + 1] = 200;
  write_file(file("bad.pack"), bad);
  fs::remove_all(file("view"));
  const ToolRun r = run({"preview", file("bad.pack"), "-o", file("view"), "-q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "pakmora: preview: note: \"b\": 1 pixel with an index beyond its palette (shown "
            "transparent black)\n");
  const std::vector<uint8_t> shown = png_pixels(file("view/003-b.png"));
  // Bytes 4 to 7 of the R G B A data are that second pixel. All four must be 0: alpha too, not
  // black alone.
  EXPECT_EQ(std::vector<uint8_t>(shown.begin() + 4, shown.begin() + 8), std::vector<uint8_t>(4, 0));
  std::vector<uint8_t> want = png_pixels(file("in/b.png"));
  // The same pixel is cleared in the source, so that comparing the whole picture proves the other
  // nine unchanged.
  std::fill(want.begin() + 4, want.begin() + 8, uint8_t(0));
  EXPECT_EQ(shown, want);
}

// Without the layout note nothing says the 1-byte pixels are indices: grey,
// no note; --show says it.
TEST_F(Palettes, ShowRuleSaysI8WithoutANote) {
  make("in", {"a", 4, 3, 3, 1});
  ASSERT_EQ(run({"build", file("in"), "-o", file("p.pack"), "--layout", "i8", "-q"}).status, 0);
  std::vector<uint8_t> pack = read_file(file("p.pack"));
  // Flipping every bit makes sure that the check differs from the right one, whatever its value
  // was.
  pack[15] ^= 0xFF;  // the note's check: no note
  write_file(file("p.pack"), pack);
  // With no layouts known, entry 0 does not count as an i8 picture either, so both entries give
  // the argument error instead of "no entry".
  EXPECT_EQ(reader_palettes(file("p.pack")),
            (std::vector<int>{PAKMORA_ERR_ARGUMENT, PAKMORA_ERR_ARGUMENT}));
  ToolRun r = run({"extract", file("p.pack"), "a", "-o", file("g.png"), "--png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("as PNG gray8\n"), std::string::npos) << r.err;
  // The rule makes the pixels of type 30 indices again. The palette a~ at entry 1 needs no rule of
  // its own, since 4-byte pixels are taken as bgra8888 by default, and so the source's colours
  // come back.
  r = run({"extract", file("p.pack"), "a", "-o", file("c.png"), "--png", "--show", "30=i8"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("as PNG i8 in the colours of entry 1\n"), std::string::npos) << r.err;
  EXPECT_EQ(png_pixels(file("c.png")), png_pixels(file("in/a.png")));
}

}  // namespace
