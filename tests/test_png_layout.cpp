// SPDX-License-Identifier: MIT
// The command-line tool's pixel layouts, its --show parser and its PNG
// writer: every layout's byte order, the parser's refusals, and PNGs that
// read back (through the sample maker's PNG reader) as the converted pixels,
// with the layout named in a text chunk.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <set>
#include <string>
#include <vector>

#include "packmaker.h"
#include "pixel_layout.h"
#include "png_writer.h"
#include "test_support.h"

namespace {

using namespace pakmora_builder;

struct LayoutCase {
  const char *name;
  std::vector<uint8_t> pixel;  // one pixel as stored
  uint8_t r, g, b, a;
};

// Each pixel's channels are told apart by value, so a swapped byte shows.
const LayoutCase kLayoutCases[] = {
    {"gray8", {0x5a}, 0x5a, 0x5a, 0x5a, 255},
    {"a8", {0x5a}, 0, 0, 0, 0x5a},
    // 0xF81F: R 31, G 0, B 31; 0x07E0: G 63 alone; 0x8410: R 16, G 32, B 16.
    {"rgb565", {0xe0, 0x07}, 0, 255, 0, 255},
    {"rgb565", {0x00, 0xf8}, 255, 0, 0, 255},
    {"rgb565", {0x10, 0x84}, 0x84, 0x82, 0x84, 255},
    {"rgb565", {0x1f, 0x00}, 0, 0, 255, 255},
    {"rgb565be", {0xf8, 0x00}, 255, 0, 0, 255},
    {"rgb565be", {0x07, 0xe0}, 0, 255, 0, 255},
    {"rgb565be", {0x84, 0x10}, 0x84, 0x82, 0x84, 255},
    {"rgb565a8", {0x00, 0xf8, 0x5a}, 255, 0, 0, 0x5a},
    {"rgb565a8", {0x1f, 0x00, 0x80}, 0, 0, 255, 0x80},
    {"bgr565", {0x00, 0xf8}, 0, 0, 255, 255},
    {"bgr565", {0x1f, 0x00}, 255, 0, 0, 255},
    {"rgb888", {1, 2, 3}, 1, 2, 3, 255},
    {"bgr888", {1, 2, 3}, 3, 2, 1, 255},
    {"argb8888", {4, 1, 2, 3}, 1, 2, 3, 4},
    {"rgba8888", {1, 2, 3, 4}, 1, 2, 3, 4},
    {"bgra8888", {3, 2, 1, 4}, 1, 2, 3, 4},
    {"abgr8888", {4, 3, 2, 1}, 1, 2, 3, 4},
};

TEST(PixelLayout, ByteOrderOfEveryLayout) {
  for (const LayoutCase &k : kLayoutCases) {
    SCOPED_TRACE(k.name);
    PixelLayout layout;
    ASSERT_TRUE(layout_from_name(k.name, layout));
    EXPECT_STREQ(layout_name(layout), k.name);
    ASSERT_EQ(layout_bytes(layout), k.pixel.size());
    // Two pixels: the second shows that the step is the layout's size.
    std::vector<uint8_t> src = k.pixel;
    src.insert(src.end(), k.pixel.begin(), k.pixel.end());
    uint8_t rgba[8] = {0};
    pixels_to_rgba(src.data(), 2, layout, rgba);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(rgba[4 * i + 0], k.r);
      EXPECT_EQ(rgba[4 * i + 1], k.g);
      EXPECT_EQ(rgba[4 * i + 2], k.b);
      EXPECT_EQ(rgba[4 * i + 3], k.a);
    }
  }
  PixelLayout unused;
  EXPECT_FALSE(layout_from_name("RGB565", unused));
  EXPECT_EQ(layout_names(),
            "gray8, a8, rgb565, rgb565be, bgr565, rgb565a8, rgb888, bgr888, argb8888, rgba8888, "
            "bgra8888, abgr8888");
  EXPECT_FALSE(layout_from_name("rgb", unused));
}

TEST(PixelLayout, WritingGivesTheHandComputedBytes) {
  // The same table the other way: the colour in, the stored bytes out.
  for (const LayoutCase &k : kLayoutCases) {
    SCOPED_TRACE(k.name);
    PixelLayout layout;
    ASSERT_TRUE(layout_from_name(k.name, layout));
    const uint8_t rgba[8] = {k.r, k.g, k.b, k.a, k.r, k.g, k.b, k.a};
    std::vector<uint8_t> out(2 * k.pixel.size());
    rgba_to_pixels(rgba, 2, 1, layout, ConvertOptions(), out.data());
    std::vector<uint8_t> want = k.pixel;
    want.insert(want.end(), k.pixel.begin(), k.pixel.end());
    EXPECT_EQ(out, want);
  }
}

TEST(PixelLayout, EveryLayoutRoundTripsItsOwnBytes) {
  // Stored bytes to RGBA and back are the same bytes, for every value of
  // the 1- and 2-byte layouts and a spread of the wider ones: what unpack
  // writes as PNG, build reads back exactly.
  const char *const names[] = {"gray8",  "a8",     "rgb565",   "rgb565be", "bgr565",   "rgb565a8",
                               "rgb888", "bgr888", "argb8888", "rgba8888", "bgra8888", "abgr8888"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    PixelLayout layout;
    ASSERT_TRUE(layout_from_name(name, layout));
    const uint32_t bpp = layout_bytes(layout);
    const uint32_t count = 65536;
    std::vector<uint8_t> stored(size_t(count) * bpp), rgba(size_t(count) * 4), back(stored.size());
    uint32_t lcg = 12345;
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t b = 0; b < bpp; ++b)
        stored[i * bpp + b] =
            bpp <= 2 ? uint8_t(i >> (8 * b)) : uint8_t((lcg = lcg * 1664525u + 1013904223u) >> 24);
    if (bpp == 1) stored.resize(256), rgba.resize(256 * 4), back.resize(256);
    const uint32_t n = uint32_t(stored.size() / bpp);
    pixels_to_rgba(stored.data(), n, layout, rgba.data());
    rgba_to_pixels(rgba.data(), n, 1, layout, ConvertOptions(), back.data());
    EXPECT_EQ(back, stored);
  }
}

TEST(PixelLayout, AlphaIsKeptFlattenedOrPremultiplied) {
  // Half-covered orange (255, 128, 0, 128) over a blue background.
  const uint8_t rgba[4] = {255, 128, 0, 128};
  struct Case {
    AlphaMode mode;
    uint8_t want[4];  // rgba8888
  };
  const Case cases[] = {
      {AlphaMode::kKeep, {255, 128, 0, 128}},
      // (c * 128 + bg * 127 + 127) / 255 with bg 0, 0, 255
      {AlphaMode::kFlatten, {128, 64, 127, 255}},
      // (c * 128 + 127) / 255
      {AlphaMode::kPremultiply, {128, 64, 0, 128}},
  };
  PixelLayout layout;
  ASSERT_TRUE(layout_from_name("rgba8888", layout));
  for (const Case &k : cases) {
    SCOPED_TRACE(alpha_name(k.mode));
    ConvertOptions o;
    o.alpha = k.mode;
    o.background[0] = 0, o.background[1] = 0, o.background[2] = 255;
    uint8_t out[4];
    rgba_to_pixels(rgba, 1, 1, layout, o, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(k.want, k.want + 4));
  }
}

TEST(PixelLayout, DitheringIsDeterministicAndKeepsTheMean) {
  // A flat colour between two 565 steps: no dither rounds every pixel the
  // same way; each dither mixes the two neighbouring steps so that the mean
  // stays near the colour, and gives the same bytes every time.
  const uint32_t w = 16, h = 16;
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4)
    rgba[i] = 100, rgba[i + 1] = 100, rgba[i + 2] = 100, rgba[i + 3] = 255;
  PixelLayout layout;
  ASSERT_TRUE(layout_from_name("rgb565", layout));
  for (Dither d : {Dither::kNone, Dither::kBayer4, Dither::kBayer8, Dither::kDiffusion}) {
    SCOPED_TRACE(dither_name(d));
    ConvertOptions o;
    o.dither = d;
    std::vector<uint8_t> a(size_t(w) * h * 2), b(a.size());
    rgba_to_pixels(rgba.data(), w, h, layout, o, a.data());
    rgba_to_pixels(rgba.data(), w, h, layout, o, b.data());
    EXPECT_EQ(a, b);
    std::vector<uint8_t> shown(size_t(w) * h * 4);
    pixels_to_rgba(a.data(), size_t(w) * h, layout, shown.data());
    double red = 0;
    std::set<uint8_t> levels;
    for (size_t i = 0; i < shown.size(); i += 4) red += shown[i], levels.insert(shown[i]);
    red /= w * h;
    if (d == Dither::kNone) {
      EXPECT_EQ(levels, (std::set<uint8_t>{99}));  // 100 -> 12 of 31 -> 99
    } else {
      EXPECT_EQ(levels, (std::set<uint8_t>{99, 107})) << "two neighbouring steps";
      EXPECT_NEAR(red, 100.0, 1.0);
    }
  }
  // Two pixels by hand: the matrix gives thresholds (2M + 1) * 255 / 32 of 7
  // and 135, so 100 narrows to R 12, G 24, B 12 (word 0x630C), then to R 12,
  // G 25, B 12 (word 0x632C).
  ConvertOptions o;
  o.dither = Dither::kBayer4;
  uint8_t out[8];
  const uint8_t two[8] = {100, 100, 100, 255, 100, 100, 100, 255};
  rgba_to_pixels(two, 2, 1, layout, o, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x0c, 0x63, 0x2c, 0x63}));
}

TEST(PixelLayout, DefaultsFollowTheSampleMaker) {
  // The maker writes grey for 1 byte, RGB565 for 2, RGB565 + alpha for 3 and
  // B G R A for 4: its packs must show right with no --show at all.
  const std::vector<uint8_t> rgba = {200, 100, 50, 255, 10, 20, 30, 255};
  for (uint8_t type : {30, 1, 32, 11}) {
    SCOPED_TRACE(int(type));
    std::vector<uint8_t> pixels, back(8);
    ASSERT_TRUE(packmaker::rgba_to_pixels(rgba, type, pixels));
    const uint32_t bpp = uint32_t(packmaker::bytes_per_pixel(type));
    pixels_to_rgba(pixels.data(), 2, default_layout(bpp), back.data());
    for (size_t i = 0; i < 8; ++i) {
      const uint8_t *p = &rgba[i / 4 * 4];
      int want = type == 30 ? (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8 : p[i % 4];
      if (i % 4 == 3) want = 255;
      const int slack = (type == 1 || type == 32) && i % 4 != 3 ? 4 : 0;  // 565: 5 or 6 bits
      EXPECT_NEAR(back[i], want, slack) << i;
    }
  }
}

TEST(ShowParser, AcceptsRulesAndRefusesMistakes) {
  ShowMap map;
  std::string error;
  ASSERT_TRUE(parse_show("1=rgb565,11=argb8888,30=gray8", map, error)) << error;
  ASSERT_TRUE(parse_show("39=bgra8888,31=a8", map, error)) << error;  // adds to the map
  ASSERT_EQ(map.size(), 5u);
  EXPECT_EQ(map[1].type, 11);
  EXPECT_EQ(map[1].layout, PixelLayout::kArgb8888);

  struct Case {
    const char *text;
    const char *says;
  };
  const Case bad[] = {
      {"", "empty item"},
      {"1=rgb565,", "empty item"},
      {",1=rgb565", "empty item"},
      {"1", "not TYPE=LAYOUT"},
      {"1:rgb565", "not TYPE=LAYOUT"},
      {"=rgb565", "no type code"},
      {"256=gray8", "no type code"},
      {"-1=gray8", "no type code"},
      {"+1=rgb565", "no type code"},
      {"0x1=rgb565", "no type code"},
      {" 1=rgb565", "no type code"},
      {"1000=rgb565", "no type code"},
      {"1=rgb656", "unknown layout 'rgb656'"},
      {"1=", "unknown layout ''"},
      {"1=RGB565", "unknown layout"},
      {"1=rgb888", "type 1 has 2-byte pixels, rgb888 has 3"},
      {"30=rgb565", "type 30 has 1-byte pixels"},
      {"11=rgb888", "type 11 has 4-byte pixels"},
      {"38=rgb565", "JPEG"},
      {"2=rgb565,2=bgr565", "given twice"},
  };
  for (const Case &k : bad) {
    SCOPED_TRACE(k.text);
    ShowMap fresh;
    EXPECT_FALSE(parse_show(k.text, fresh, error));
    EXPECT_NE(error.find(k.says), std::string::npos) << error;
    EXPECT_TRUE(fresh.empty());
  }
  // A rule already in the map counts as given twice; a refused text adds
  // none of its rules, also those before the mistake.
  EXPECT_FALSE(parse_show("2=bgr565,1=rgb565", map, error));
  EXPECT_NE(error.find("type 1 given twice"), std::string::npos) << error;
  EXPECT_EQ(map.size(), 5u);
  EXPECT_FALSE(parse_show("1=nope", map, error));
  EXPECT_NE(error.find("layouts: gray8, a8, rgb565"), std::string::npos) << error;
}

TEST(ShowParser, LayoutForPrefersTheStoredTypeAndKeepsPixelSize) {
  ShowMap map;
  std::string error;
  ASSERT_TRUE(parse_show("1=bgr565,14=rgb565,39=bgra8888,30=a8", map, error)) << error;
  EXPECT_EQ(layout_for(map, 14, 1, 2), PixelLayout::kRgb565);  // stored type first
  EXPECT_EQ(layout_for(map, 1, 1, 2), PixelLayout::kBgr565);
  EXPECT_EQ(layout_for(map, 39, 1, 2), PixelLayout::kBgr565);     // 39's rule is 4 bytes
  EXPECT_EQ(layout_for(map, 39, 11, 4), PixelLayout::kBgra8888);  // here it fits
  EXPECT_EQ(layout_for(map, 31, 30, 1), PixelLayout::kA8);
  EXPECT_EQ(layout_for(map, 5, 5, 3), PixelLayout::kRgb565a8);
  EXPECT_EQ(layout_for({}, 99, 99, 1), PixelLayout::kGray8);
  EXPECT_EQ(layout_for({}, 99, 99, 4), PixelLayout::kBgra8888);
}

// The text of the first tEXt chunk with the keyword, or "" when none.
std::string png_text(const std::vector<uint8_t> &png, const std::string &key) {
  size_t at = 8;  // behind the signature
  while (at + 12 <= png.size()) {
    uint32_t n = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                 uint32_t(png[at + 2]) << 8 | png[at + 3];
    std::string kind(png.begin() + long(at) + 4, png.begin() + long(at) + 8);
    if (at + 12 + n > png.size()) break;
    std::string data(png.begin() + long(at) + 8, png.begin() + long(at + 8 + n));
    if (kind == "tEXt" && data.compare(0, key.size() + 1, key + '\0') == 0)
      return data.substr(key.size() + 1);
    at += 12 + n;
  }
  return "";
}

TEST(PngWriter, ReadsBackAsTheConvertedPixelsWithItsLayout) {
  testing_support::TempDir dir;
  const uint32_t w = 7, h = 5;  // odd sides: rows are not padded
  for (const LayoutCase &k : kLayoutCases) {
    SCOPED_TRACE(k.name);
    PixelLayout layout;
    ASSERT_TRUE(layout_from_name(k.name, layout));
    std::vector<uint8_t> pixels =
        packmaker::make_pixels(packmaker::PixelKind::kNoise, w, h, layout_bytes(layout), 7);
    std::vector<uint8_t> want(size_t(w) * h * 4);
    pixels_to_rgba(pixels.data(), size_t(w) * h, layout, want.data());
    const std::string path = dir.file(std::string(k.name) + ".png");
    std::string error;
    ASSERT_TRUE(write_png(path, pixels.data(), w, h, layout, &error)) << error;
    uint32_t rw = 0, rh = 0;
    std::vector<uint8_t> back;
    ASSERT_TRUE(packmaker::load_png_rgba(path, rw, rh, back, error)) << error;
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(back, want);
    const std::vector<uint8_t> file = testing_support::read_file(path);
    EXPECT_EQ(png_text(file, kPngLayoutKey), k.name);
    EXPECT_EQ(png_text(file, "Software").rfind("pakmora ", 0), 0u);
    // IHDR's colour type (byte 25): no alpha channel where the layout has none.
    const uint8_t kColour[] = {0, 4, 2, 6};  // grey, grey + alpha, RGB, RGBA
    ASSERT_GT(file.size(), 25u);
    EXPECT_EQ(file[25], kColour[layout_channels(layout) - 1]);
  }
}

TEST(PngWriter, RefusesWhatItCannotWrite) {
  testing_support::TempDir dir;
  const uint8_t pixel[4] = {1, 2, 3, 4};
  struct Case {
    std::string path;
    uint32_t w, h;
    const char *says;
  };
  const Case cases[] = {
      {dir.file("empty.png"), 0, 1, "empty picture"},
      {dir.file("empty.png"), 1, 0, "empty picture"},
      {dir.file("no/such/folder.png"), 1, 1, "No such file or directory"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.says);
    std::string error;
    EXPECT_FALSE(write_png(k.path, pixel, k.w, k.h, PixelLayout::kRgba8888, &error));
    EXPECT_NE(error.find(k.says), std::string::npos) << error;
    EXPECT_FALSE(testing_support::exists(k.path));
  }
  EXPECT_FALSE(write_png(dir.file("x.png"), pixel, 0, 0, PixelLayout::kGray8, nullptr));
#ifndef _WIN32
  // A full disk gives the system's reason (a device that is always full,
  // made in the folder so that the file removed after the failure is ours).
  if (geteuid() == 0 && mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    std::string error;
    std::vector<uint8_t> big(256 * 256 * 4, 7);
    EXPECT_FALSE(write_png(dir.file("full"), big.data(), 256, 256, PixelLayout::kRgba8888, &error));
    EXPECT_EQ(error.rfind("No space left on device", 0), 0u) << error;
  }
#endif
}

}  // namespace
