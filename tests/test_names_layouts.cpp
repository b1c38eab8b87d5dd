// SPDX-License-Identifier: MIT
// What a built pack carries beyond its pictures: the names the builder makes
// from file names (stable as files come and go, whole UTF-8 characters,
// hidden files skipped), the layout note in the maker's header bytes and
// every reader of it, the generated header's names and layouts, and
// compression that stores each tiled picture by its smallest method.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builder.h"
#include "image_reader.h"
#include "pack_layouts.h"
#include "pakmora.h"
#include "pakmora_layouts.h"
#include "pakmora_reader.h"
#include "png_writer.h"
#include "short_name.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace pakmora_builder;
using testing_support::read_file;
using testing_support::ToolRun;
using testing_support::write_file;

void write_text(const std::string &path, const std::string &text) {
  write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A w x h picture of one colour.
void flat_png(const std::string &path, uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgba[i % 4];
  std::string error;
  ASSERT_TRUE(write_png(path, pixels.data(), w, h, PixelLayout::kRgba8888, &error)) << error;
}

// The pictures the builder makes of a folder without a manifest: file -> name.
std::map<std::string, std::string> folder_names(const std::string &dir, const std::string &out) {
  Manifest m;
  std::string error;
  EXPECT_TRUE(folder_as_manifest(dir, m, error)) << error;
  BuildReport report;
  EXPECT_EQ(build_pack(m, BuildSettings(), out, report), kBuildOk) << report.error;
  std::map<std::string, std::string> names;
  for (const BuiltPicture &p : report.pictures) names[p.file] = p.name;
  return names;
}

// ---- names ------------------------------------------------------------------

TEST(ShortName, NamesThatFitStayLongerOnesTakePrefixAndHash) {
  EXPECT_EQ(short_name(""), "");
  EXPECT_EQ(short_name("logo"), "logo");
  EXPECT_EQ(short_name("12345678"), "12345678");
  // Pinned: stored names of packs in use must not move with a new release.
  EXPECT_EQ(short_name("settings-dark"), "sett726g");
  const std::string digits = "0123456789abcdefghjkmnpqrstvwxyz";
  for (const std::string stem : {"123456789", "settings-light", "a-very-long-file-name-indeed"}) {
    SCOPED_TRACE(stem);
    const std::string s = short_name(stem);
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s.substr(0, 4), stem.substr(0, 4));
    for (char c : s.substr(4)) EXPECT_NE(digits.find(c), std::string::npos);
  }
  // One byte more, at the end where a cut would not see it, is another name.
  EXPECT_NE(short_name("settings-dark"), short_name("settings-dark2"));
  EXPECT_NE(short_name("settings-dark"), short_name("settings-darl"));
}

TEST(ShortName, CutsAtCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t max;
    std::string prefix;
  };
  const Case cases[] = {
      {"abcdef", 4, "abcd"},
      {"ab\xC3\xA9z", 4, "ab\xC3\xA9"},  // e-acute ends at the cut
      {"abc\xC3\xA9", 4, "abc"},         // e-acute would be split
      {"a\xE2\x82\xAC"
       "xyz",
       3, "a"},  // euro sign: 3 bytes
      {"a\xE2\x82\xAC"
       "xyz",
       4, "a\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80xx", 3, ""},  // a 4-byte character
      {"\xF0\x9F\x98\x80xx", 4, "\xF0\x9F\x98\x80"},
      {"ab\x80\x80\x80\x80", 4, "ab\x80\x80"},  // no UTF-8: bytes
      {"ab", 4, "ab"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text + " " + std::to_string(k.max));
    EXPECT_EQ(utf8_prefix(k.text, k.max), k.prefix);
  }
  const std::string s = short_name("\xC3\xA9t\xC3\xA9-sombre");  // "été-sombre"
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(s.substr(0, 3), "\xC3\xA9t");
  EXPECT_LT(static_cast<unsigned char>(s[3]), 0x80);  // a hash character, not half of "é"
}

class NamesTest : public testing_support::ToolTest {};

TEST_F(NamesTest, ShortNamesStayWhenFilesComeAndGo) {
  const std::string dir = file("icons");
  fs::create_directory(dir);
  for (const char *f : {"go.png", "settings-dark.png", "settings-light.png", "network-wired.png"})
    flat_png(dir + "/" + f, 2, 2, {1, 2, 3, 255});
  const auto before = folder_names(dir, file("a.pack"));
  // Files that share the long names' first bytes come, one goes.
  for (const char *f : {"settings-darker.png", "settings.png", "network-wireless.png", "a.png"})
    flat_png(dir + "/" + f, 2, 2, {1, 2, 3, 255});
  fs::remove(dir + "/settings-light.png");
  const auto after = folder_names(dir, file("b.pack"));
  ASSERT_EQ(after.size(), 7u);
  for (const auto &kv : before)
    if (after.count(kv.first)) {
      EXPECT_EQ(after.at(kv.first), kv.second) << kv.first;
    }
  EXPECT_EQ(after.at("go.png"), "go");
  EXPECT_EQ(after.at("settings.png"), "settings");
}

TEST_F(NamesTest, HiddenFilesAreNoPicturesOfAFolder) {
  const std::string dir = file("d");
  fs::create_directory(dir);
  for (const char *f : {"x.png", ".x.png", "._x.png"})
    flat_png(dir + "/" + f, 1, 1, {0, 0, 0, 255});
  const auto names = folder_names(dir, file("a.pack"));
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"x.png", "x"}}));
}

// Debian's tango-icon-theme: its 32 x 32 icons, and its 16 x 16 ones as
// NAME-16.png, in one folder, as a user drops an icon set in.
TEST_F(NamesTest, AThemesIconsBuildWithoutANamesMap) {
  const fs::path theme = "/usr/share/icons/Tango";
  if (!fs::is_directory(theme / "32x32")) GTEST_SKIP() << "no " << theme;
  const std::string dir = file("tango");
  fs::create_directory(dir);
  size_t count = 0;
  for (const char *size : {"32x32", "16x16"}) {
    for (const auto &e : fs::recursive_directory_iterator(theme / size)) {
      if (e.path().extension() != ".png") continue;
      const std::string stem = e.path().stem().string() + (size[0] == '1' ? "-16" : "");
      std::error_code ec;
      // Copies: many of the theme's files are links to one picture, which
      // the builder would take once.
      fs::copy_file(fs::canonical(e.path()), dir + "/" + stem + ".png", ec);
      if (!ec) ++count;
    }
  }
  ASSERT_GT(count, 1500u);
  const auto names = folder_names(dir, file("tango.pack"));
  EXPECT_EQ(names.size(), count);
  std::map<std::string, std::string> by_name;
  for (const auto &kv : names) {
    EXPECT_LE(kv.second.size(), 8u);
    EXPECT_TRUE(by_name.emplace(kv.second, kv.first).second)
        << kv.first << " and " << by_name[kv.second] << " share " << kv.second;
  }
}

// ---- the layout note -------------------------------------------------------

// CRC-8 of the note, polynomial 0x07 from 0, as docs/format.md gives it.
uint8_t note_check(const uint8_t *h) {
  uint8_t c = 0;
  for (int i = 6; i <= 12; ++i) {
    c ^= h[i];
    for (int k = 0; k < 8; ++k) c = uint8_t(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
  }
  return c;
}

TEST(LayoutNote, ReadsBackWhatWasWrittenAndNothingDamaged) {
  const uint8_t sets[][4] = {
      {PAKMORA_PIXELS_GRAY8, PAKMORA_PIXELS_RGB565, PAKMORA_PIXELS_RGB565A8,
       PAKMORA_PIXELS_BGRA8888},
      {0, PAKMORA_PIXELS_BGR565, 0, 0},
      {PAKMORA_PIXELS_A8, PAKMORA_PIXELS_RGB565BE, PAKMORA_PIXELS_BGR888, PAKMORA_PIXELS_ABGR8888},
  };
  for (const auto &set : sets) {
    uint8_t h[16], back[4];
    for (int i = 0; i < 16; ++i) h[i] = uint8_t(0xA0 + i);
    ASSERT_EQ(pakmora_layout_note_write(h, set), 0);
    EXPECT_EQ(h[6], 'L');
    EXPECT_EQ(h[7], 'Y');
    EXPECT_EQ(h[8], 1);
    EXPECT_EQ(h[15], note_check(h));
    for (int i : {0, 1, 2, 3, 4, 5, 13, 14}) EXPECT_EQ(h[i], 0xA0 + i) << i;  // not the note's
    ASSERT_EQ(pakmora_layout_note_read(h, back), 1);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(set, set + 4));
    // Any one bit flipped in the note's bytes makes it no note.
    for (int i : {6, 7, 8, 9, 10, 11, 12, 15})
      for (int bit = 0; bit < 8; ++bit) {
        uint8_t d[16];
        std::memcpy(d, h, 16);
        d[i] ^= uint8_t(1 << bit);
        EXPECT_EQ(pakmora_layout_note_read(d, back), 0) << i << " " << bit;
        EXPECT_EQ(back[0] | back[1] | back[2] | back[3], 0);
      }
  }
  // A well-checked note with a layout in the slot of another pixel size, or
  // of another version, is no note either; the writer refuses the first.
  uint8_t h[16] = {0}, back[4];
  const uint8_t wrong[4] = {PAKMORA_PIXELS_RGB565, 0, 0, 0};
  EXPECT_EQ(pakmora_layout_note_write(h, wrong), -1);
  EXPECT_EQ(h[6], 0);
  const uint8_t ok[4] = {0, PAKMORA_PIXELS_RGB565, 0, 0};
  ASSERT_EQ(pakmora_layout_note_write(h, ok), 0);
  h[9] = PAKMORA_PIXELS_RGB565, h[15] = note_check(h);
  EXPECT_EQ(pakmora_layout_note_read(h, back), 0);
  h[9] = 0, h[8] = 2, h[15] = note_check(h);
  EXPECT_EQ(pakmora_layout_note_read(h, back), 0);
  const uint8_t zeros[16] = {0};
  EXPECT_EQ(pakmora_layout_note_read(zeros, back), 0);
}

TEST(LayoutNote, ItsListAndTheBuildersAreOneList) {
  // Every builder layout has a value, of the same pixel size, and back.
  const std::string all = layout_names();
  size_t named = 0;
  for (size_t at = 0; at < all.size(); ++named) {
    size_t end = all.find(", ", at);
    if (end == std::string::npos) end = all.size();
    PixelLayout layout;
    ASSERT_TRUE(layout_from_name(all.substr(at, end - at), layout));
    const int code = pixels_code(layout);
    ASSERT_GT(code, 0) << layout_name(layout);
    EXPECT_EQ(pakmora_pixels_bytes(code), int(layout_bytes(layout)));
    EXPECT_EQ(layout_of_code(code), layout);
    at = end + 2;
  }
  EXPECT_GE(named, 12u);
  EXPECT_EQ(pakmora_pixels_bytes(0), 0);
  EXPECT_EQ(pakmora_pixels_bytes(PAKMORA_PIXELS_COUNT), 0);
  EXPECT_STREQ(pakmora_pixels_name(-1), "unknown");
  EXPECT_STREQ(pakmora_pixels_name(PAKMORA_PIXELS_RGB565), "rgb565");
}

// Pictures whose colours tell a layout from its neighbours: a 565 word
// read in the wrong byte order or with R and B swapped gives other colours.
class LayoutNoteTest : public testing_support::ToolTest {
 protected:
  void SetUp() override {
    dir = file("src");
    fs::create_directory(dir);
    flat_png(dir + "/red.png", 3, 2, {255, 0, 0, 255});
    flat_png(dir + "/teal.png", 2, 3, {0, 255, 255, 255});
  }

  // The layout the reader's C call gives each entry of pack.
  std::vector<int> noted(const std::string &pack) {
    int status = 0;
    pakmora_pack *h = pakmora_pack_open(pack.c_str(), 0, &status);
    EXPECT_NE(h, nullptr) << status;
    std::vector<int> out;
    if (!h) return out;
    const pakmora_reader *r = pakmora_pack_reader(h);
    for (int i = 0; i < pakmora_reader_count(r); ++i)
      out.push_back(pakmora_reader_pixel_layout(r, i));
    pakmora_pack_close(h);
    return out;
  }

  // The first pixel of the PNG `extract --png` writes of entry 0.
  std::array<uint8_t, 4> extracted(const std::string &pack, std::vector<std::string> more = {}) {
    const std::string png = file("x.png");
    std::vector<std::string> args = {"extract", "-f", "-q", pack, "--index", "0", "-o", png};
    args.insert(args.end(), more.begin(), more.end());
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return first_pixel(png);
  }

  static std::array<uint8_t, 4> first_pixel(const std::string &png) {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    std::string error;
    EXPECT_TRUE(decode_image(read_file(png), ImageKind::kPng, w, h, rgba, error)) << error;
    if (rgba.size() < 4) return {};
    return {rgba[0], rgba[1], rgba[2], rgba[3]};
  }

  std::string dir;
};

TEST_F(LayoutNoteTest, TravelsWithRawAndCompressedPacks) {
  const std::array<uint8_t, 4> red = {255, 0, 0, 255};
  const std::string raw = file("a.pack"), packed = file("a.z.pack"), tiled = file("t.z.pack");
  ASSERT_EQ(run({"build", dir, "-o", raw, "-q", "--layout", "rgb565be"}).status, 0);
  ASSERT_EQ(run({"compress", "-q", raw, packed}).status, 0);
  ASSERT_EQ(
      run({"build", dir, "-o", tiled, "-q", "--layout", "rgb565be", "--tiled", "rle", "--compress"})
          .status,
      0);
  for (const std::string &pack : {raw, packed, tiled}) {
    SCOPED_TRACE(pack);
    EXPECT_EQ(noted(pack), (std::vector<int>{PAKMORA_PIXELS_RGB565BE, PAKMORA_PIXELS_RGB565BE}));
    EXPECT_EQ(extracted(pack), red);
    // --show still wins: the same bytes read as little-endian words.
    EXPECT_NE(extracted(pack, {"--png", "--show", "1=rgb565,39=rgb565"}), red);
    ToolRun r = run({"list", "--json", "-q", pack});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["header"]["layouts"],
              nlohmann::json::parse(R"({"1": null, "2": "rgb565be", "3": null, "4": null})"));
    EXPECT_EQ(j["entries"][1]["pixel_layout"], "rgb565be");
    r = run({"info", pack});
    EXPECT_NE(r.out.find("pixel layouts (the pack's note): 2-byte rgb565be\n"), std::string::npos)
        << r.out;
    ASSERT_EQ(run({"preview", "-q", "-f", pack, "-o", file("pv")}).status, 0);
    EXPECT_EQ(first_pixel(file("pv/000-red.png")), red);
  }
  // unpack writes the pictures in their colours and builds back the same pack.
  ASSERT_EQ(run({"unpack", "-q", packed, "-o", file("un")}).status, 0);
  EXPECT_EQ(first_pixel(file("un/000-red.png")), red);
  ASSERT_EQ(run({"build", "-q", file("un"), "-o", file("again.pack")}).status, 0);
  EXPECT_EQ(read_file(file("again.pack")), read_file(raw));
}

TEST_F(LayoutNoteTest, AbsentWhereTheUserOwnsTheBytesOrASizeHasTwoLayouts) {
  struct Case {
    const char *label;
    std::string manifest;
    std::vector<uint8_t> maker_bytes;  // header bytes 6..12 and 15
  };
  const Case cases[] = {
      {"header_extra given",
       "[pack]\nheader_extra = \"0000000000000000\"\n[[picture]]\nfile = \"*.png\"\n",
       {0, 0, 0, 0, 0, 0, 0, 0}},
      {"header_extra given, any bytes",
       "[pack]\nheader_extra = \"0102030405060708\"\n[[picture]]\nfile = \"*.png\"\n",
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"two layouts of 2 bytes",
       "[[picture]]\nfile = \"red.png\"\nlayout = \"rgb565\"\n"
       "[[picture]]\nfile = \"teal.png\"\nlayout = \"bgr565\"\n",
       {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    write_text(dir + "/pakmora.toml", k.manifest);
    ASSERT_EQ(run({"build", "-f", "-q", dir, "-o", file("a.pack")}).status, 0);
    const std::vector<uint8_t> bytes = read_file(file("a.pack"));
    std::vector<uint8_t> maker(bytes.begin() + 6, bytes.begin() + 13);
    maker.push_back(bytes[15]);
    EXPECT_EQ(maker, k.maker_bytes);
    EXPECT_EQ(noted(file("a.pack")), (std::vector<int>{0, 0}));
    ToolRun r = run({"list", "--json", "-q", file("a.pack")});
    EXPECT_TRUE(nlohmann::json::parse(r.out)["header"]["layouts"].is_null());
  }
}

TEST_F(LayoutNoteTest, ADamagedNoteIsIgnored) {
  const std::string pack = file("a.pack");
  ASSERT_EQ(run({"build", dir, "-o", pack, "-q", "--layout", "bgr565"}).status, 0);
  EXPECT_EQ(extracted(pack), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  std::vector<uint8_t> bytes = read_file(pack);
  bytes[10] ^= 0x01;  // the 2-byte slot: bgr565 becomes rgb565be, the check no longer holds
  write_file(pack, bytes);
  EXPECT_EQ(noted(pack), (std::vector<int>{0, 0}));
  // As without a note: the default rgb565, which swaps bgr565's red to blue.
  EXPECT_EQ(extracted(pack), (std::array<uint8_t, 4>{0, 0, 255, 255}));
}

// ---- the generated header ----------------------------------------------------

TEST_F(LayoutNoteTest, BuiltHeaderNamesEntriesByTheirFilesAndCompiles) {
  flat_png(dir + "/settings-dark.png", 2, 2, {9, 9, 9, 255});
  flat_png(dir + "/img_0001.png", 2, 2, {9, 9, 9, 255});
  // Layouts of the manifest, one of them with no note to back it (two
  // layouts of 3 bytes).
  write_text(dir + "/pakmora.toml",
             "[defaults]\nlayout = \"rgb565\"\n"
             "[[picture]]\nfile = \"img_0001.png\"\nname = \"splash\"\nlayout = \"rgb888\"\n"
             "[[picture]]\nfile = \"teal.png\"\nlayout = \"rgb565a8\"\n"
             "[[picture]]\nfile = \"*.png\"\n");
  const std::string h = file("icons.h");
  ToolRun r = run({"build", "-q", dir, "-o", file("icons.pack"), "--header", h});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text;
  for (uint8_t c : read_file(h)) text += char(c);
  for (const std::string line :
       {"#define ICONS_SPLASH 0\n", "#define ICONS_RED 2 /* \"red\" */\n",
        "#define ICONS_SETTINGS_DARK 3 /* \"sett726g\" */\n",
        "#define ICONS_SPLASH_LAYOUT PAKMORA_PIXELS_RGB888\n",
        "#define ICONS_SETTINGS_DARK_LAYOUT PAKMORA_PIXELS_RGB565\n",
        "#define ICONS_TEAL_LAYOUT PAKMORA_PIXELS_RGB565A8\n",
        " *     3  ICONS_SETTINGS_DARK  \"sett726g\"\n",
        "#ifndef PAKMORA_PIXELS_RGB565\n#define PAKMORA_PIXELS_RGB565 3\n#endif\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // With the layouts of the public header, in strict C99.
  const std::string include = fs::path(__FILE__).parent_path().parent_path().string() + "/include";
  const std::string src = file("use.c");
  write_text(src,
             "#include \"pakmora_layouts.h\"\n#include \"icons.h\"\n"
             "int main(void) {\n"
             "  return ICONS_SETTINGS_DARK_LAYOUT == PAKMORA_PIXELS_RGB565 &&\n"
             "         ICONS_SETTINGS_DARK == 3 && ICONS_COUNT == 4 ? 0 : 1;\n}\n");
  const std::string q = testing_support::shell_quote(file(""));
  const std::string cmd = "cc -std=c99 -pedantic -Wall -Wextra -Werror -I" + q + " -I" +
                          testing_support::shell_quote(include) + " " + src + " -o " + file("use");
#ifndef _WIN32
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_EQ(std::system(testing_support::shell_quote(file("use")).c_str()), 0);
#endif

  // The header of the pack alone names entries by their stored names, and
  // has no layouts where the pack has no note (two layouts of 3 bytes) ...
  r = run({"header", "-q", file("icons.pack"), "-o", file("alone.h")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string alone;
  for (uint8_t c : read_file(file("alone.h"))) alone += char(c);
  EXPECT_NE(alone.find("#define ICONS_SETT726G 3\n"), std::string::npos) << alone;
  EXPECT_EQ(alone.find("LAYOUT"), std::string::npos);
  EXPECT_EQ(alone.find("PAKMORA_PIXELS"), std::string::npos);
  EXPECT_EQ(alone.find("/* \""), std::string::npos);
  // ... and the note's where it has one.
  write_text(dir + "/pakmora.toml",
             "[defaults]\nlayout = \"rgb565\"\n[[picture]]\nfile = \"*.png\"\n");
  ASSERT_EQ(run({"build", "-q", "-f", dir, "-o", file("noted.pack")}).status, 0);
  ASSERT_EQ(run({"header", "-q", file("noted.pack"), "-o", file("noted.h")}).status, 0);
  std::string noted_text;
  for (uint8_t c : read_file(file("noted.h"))) noted_text += char(c);
  EXPECT_NE(noted_text.find("#define NOTED_SETT726G_LAYOUT PAKMORA_PIXELS_RGB565\n"),
            std::string::npos)
      << noted_text;
}

// ---- tiles chosen per picture ---------------------------------------------

class AutoTilesTest : public testing_support::ToolTest {
 protected:
  // A tiled raw pack (header method `method`) of four grey pictures, each of
  // which one method stores smallest: one long run (run-length), noise (raw
  // rows), and two repeating patterns (LZ4).
  std::string make_raw(uint8_t method) {
    const std::string dir = file("src");
    fs::create_directories(dir);
    auto grey = [&](const std::string &name, uint32_t w, uint32_t h, auto value) {
      std::vector<uint8_t> rgba(size_t(w) * h * 4);
      for (uint32_t i = 0; i < w * h; ++i)
        rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = value(i), rgba[4 * i + 3] = 255;
      std::string error;
      ASSERT_TRUE(write_png(dir + "/" + name, rgba.data(), w, h, PixelLayout::kRgba8888, &error));
    };
    uint32_t seed = 12345;
    grey("a-flat.png", 64, 1, [](uint32_t) { return uint8_t(77); });
    grey("b-noise.png", 24, 24, [&](uint32_t) {
      seed = seed * 1103515245u + 12345u;
      return uint8_t(seed >> 16);
    });
    grey("c-pattern.png", 96, 40, [](uint32_t i) { return uint8_t(i % 7 * 31); });
    grey("d-pattern.png", 80, 80, [](uint32_t i) { return uint8_t(i % 5 * 40 + i / 400); });
    const std::string raw = file("raw" + std::to_string(method) + ".pack");
    const char *const names[] = {"", "rle", "lz4", "raw"};
    ToolRun r = run({"build", "-q", "-f", dir, "-o", raw, "--layout", "gray8", "--tiled",
                     names[method], "--tile", "32x32"});
    EXPECT_EQ(r.status, 0) << r.err;
    return raw;
  }

  static int compress(const std::string &in, const std::string &out, int tiles, int workers) {
    pakmora_options o{};
    o.tiles = tiles;
    o.workers = workers;
    o.sink = [](int, const char *, void *) {};
    return pakmora_compress_file(in.c_str(), out.c_str(), &o);
  }
};

uint32_t entry_length(const std::vector<uint8_t> &pack, size_t i) {
  const uint8_t *e = pack.data() + 16 + 16 * i;
  return uint32_t(e[4] | e[5] << 8 | e[15] << 16);
}

std::string magic_of(const std::vector<uint8_t> &pack, size_t i) {
  const uint8_t *e = pack.data() + 16 + 16 * i;
  const uint32_t offset = uint32_t(e[0] | e[1] << 8 | e[2] << 16 | uint32_t(e[3]) << 24);
  return std::string(reinterpret_cast<const char *>(pack.data() + offset + 4), 4);
}

TEST_F(AutoTilesTest, EachPictureTakesItsSmallestMethodAndEveryReaderTakesIt) {
  // One method for the whole pack, each in turn, then the choice per picture.
  std::vector<std::vector<uint8_t>> by_method(4);
  for (uint8_t m = 1; m <= 3; ++m) {
    const std::string z = file("z" + std::to_string(m) + ".pack");
    ASSERT_EQ(compress(make_raw(m), z, PAKMORA_TILES_HEADER, 1), PAKMORA_OK);
    by_method[m] = read_file(z);
  }
  const std::string raw = make_raw(1), chosen = file("auto.pack");
  ASSERT_EQ(compress(raw, chosen, PAKMORA_TILES_AUTO, 1), PAKMORA_OK);
  const std::vector<uint8_t> a = read_file(chosen), in = read_file(raw);
  ASSERT_EQ(a.size() >= 16 + 4 * 16, true);
  EXPECT_EQ(
      std::vector<std::string>({magic_of(a, 0), magic_of(a, 1), magic_of(a, 2), magic_of(a, 3)}),
      (std::vector<std::string>{"CELR", "CWAR", "C4ZL", "C4ZL"}));
  for (size_t i = 0; i < 4; ++i) {
    uint32_t best = UINT32_MAX;
    for (int m : {3, 1, 2}) best = std::min(best, entry_length(by_method[size_t(m)], i));
    EXPECT_EQ(entry_length(a, i), best) << i;
  }
  // The header: the input's but byte 14, the method most pictures took.
  EXPECT_EQ(a[14], 2);
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15}) EXPECT_EQ(a[i], in[i]) << i;
  // Workers change nothing.
  ASSERT_EQ(compress(raw, file("auto4.pack"), PAKMORA_TILES_AUTO, 4), PAKMORA_OK);
  EXPECT_EQ(read_file(file("auto4.pack")), a);

  // The library's decompressor gives the pictures of a one-method pack.
  pakmora_options quiet{};
  quiet.sink = [](int, const char *, void *) {};
  ASSERT_EQ(pakmora_decompress_file(chosen.c_str(), file("back.pack").c_str(), &quiet), PAKMORA_OK);
  ASSERT_EQ(pakmora_decompress_file(file("z1.pack").c_str(), file("back1.pack").c_str(), &quiet),
            PAKMORA_OK);
  std::vector<uint8_t> back = read_file(file("back.pack")), back1 = read_file(file("back1.pack"));
  ASSERT_EQ(back.size(), back1.size());
  back[14] = back1[14];
  EXPECT_EQ(back, back1);
  // The reader gives every picture's pixels, whole and in part.
  for (int i = 0; i < 4; ++i) {
    pakmora_entry e{};
    ASSERT_EQ(pakmora_find_entry(file("back1.pack").c_str(), nullptr, i, &e), 0);
    std::vector<uint8_t> want(size_t(e.width) * e.height), got(want.size()), part(4);
    ASSERT_GE(pakmora_read_region(file("back1.pack").c_str(), nullptr, i, 0, 0, e.width, e.height,
                                  want.data(), want.size()),
              0);
    ASSERT_GE(pakmora_read_region(chosen.c_str(), nullptr, i, 0, 0, e.width, e.height, got.data(),
                                  got.size()),
              0);
    EXPECT_EQ(got, want) << i;
    ASSERT_GE(pakmora_read_region(chosen.c_str(), nullptr, i, e.width - 2, 0, 2, 1, part.data(),
                                  part.size()),
              0);
    EXPECT_EQ(part[1], want[size_t(e.width) - 1]) << i;
  }
}

TEST_F(AutoTilesTest, TheToolAsksForItInCompressAndBuild) {
  const std::string raw = make_raw(1);
  ASSERT_EQ(compress(raw, file("lib.pack"), PAKMORA_TILES_AUTO, 1), PAKMORA_OK);
  ToolRun r = run({"compress", "-q", raw, file("cli.pack"), "--method", "auto"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file("cli.pack")), read_file(file("lib.pack")));
  r = run({"build", "-q", file("src"), "-o", file("b.pack"), "--layout", "gray8", "--tiled", "auto",
           "--tile", "32x32", "--compress"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> built = read_file(file("b.pack")), lib = read_file(file("lib.pack"));
  ASSERT_EQ(built.size(), lib.size());
  EXPECT_EQ(built[14], 2);
  built[14] = lib[14] = 0;  // the raw packs' own methods differ
  EXPECT_EQ(built, lib);
  expect_usage_error({"build", file("src"), "-o", file("c.pack"), "--tiled", "auto"},
                     "--tiled auto chooses each picture's tiles while compressing");
}

}  // namespace
