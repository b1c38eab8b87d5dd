// SPDX-License-Identifier: MIT
// The layouts a build stores: chosen per picture where nothing names one
// (opaque, alpha, depth, masks), explicit settings kept as they were, and
// every layout's round trips: build -> unpack -> build gives the same bytes,
// build -> preview gives the source's pixels after the layout's quantization.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "image_reader.h"
#include "pixel_layout.h"
#include "png_writer.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace pakmora_builder;
using testing_support::read_file;
using testing_support::ToolRun;
using testing_support::write_file;

// What a picture looks like, for the fixtures below.
enum class Look { kOpaque, kAlpha, kGrey, kMask, kMaskOpaque, kTwoColours, kEveryPixelItsOwn };

// A w x h RGBA picture of the given look.  Masks hide arbitrary colours under
// their fully transparent pixels: only the pixels that show count.
std::vector<uint8_t> picture(Look look, uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (uint32_t i = 0; i < w * h; ++i) {
    uint8_t *p = &rgba[4 * i];
    p[0] = uint8_t(i * 7), p[1] = uint8_t(i * 13 + 5), p[2] = uint8_t(i * 29 + 9), p[3] = 255;
    switch (look) {
      case Look::kOpaque: break;
      case Look::kAlpha: p[3] = uint8_t(i * 3); break;
      case Look::kGrey: p[1] = p[2] = p[0]; break;
      case Look::kMask:
        p[3] = uint8_t(i * 5);
        if (p[3]) p[0] = 200, p[1] = 40, p[2] = 10;
        break;
      case Look::kMaskOpaque: p[0] = 1, p[1] = 2, p[2] = 3; break;
      case Look::kEveryPixelItsOwn: p[0] = uint8_t(i), p[1] = uint8_t(i >> 8); break;
      case Look::kTwoColours:
        p[0] = i % 2 ? 200 : 201, p[1] = 40, p[2] = 10, p[3] = uint8_t(i * 5 | 1);
        break;
    }
  }
  return rgba;
}

// The table's row for the picture named name, and its layout column.
std::string row_of(const std::string &table, const std::string &name) {
  const size_t at = table.find("\n" + name + " ");
  return at == std::string::npos ? "" : table.substr(at + 1, table.find('\n', at + 1) - at - 1);
}

std::string layout_of(const std::string &table, const std::string &name) {
  std::istringstream row(row_of(table, name));
  std::string word, type, layout;
  row >> word >> type >> layout;
  return layout;
}

class BuildLayouts : public testing_support::ToolTest {
 protected:
  void make(const std::string &dir, const std::string &name, Look look, uint32_t w = 9,
            uint32_t h = 5) {
    fs::create_directories(file(dir));
    const std::vector<uint8_t> rgba = picture(look, w, h);
    std::string error;
    ASSERT_TRUE(write_png(file(dir) + "/" + name + ".png", rgba.data(), w, h,
                          PixelLayout::kRgba8888, &error))
        << error;
  }
  std::string built(const std::vector<std::string> &args) {
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return "\n" + r.out;
  }
};

// Nothing names a layout: each picture takes the one it needs; --depth 32
// the 8-bit pair; explicit settings, a type alone and [layouts] rules keep
// what they gave before.
TEST_F(BuildLayouts, DefaultLayoutFitsThePicture) {
  make("in", "opaque", Look::kOpaque);
  make("in", "alpha", Look::kAlpha);
  make("in", "grey", Look::kGrey);
  make("in", "mask", Look::kMask);
  struct Case {
    const char *label;
    std::vector<std::string> flags;
    const char *opaque, *alpha, *grey, *mask;
  };
  const Case cases[] = {
      {"default", {}, "rgb565", "rgb565a8", "rgb565", "rgb565a8"},
      {"depth 16", {"--depth", "16"}, "rgb565", "rgb565a8", "rgb565", "rgb565a8"},
      {"depth 32", {"--depth", "32"}, "rgb888", "bgra8888", "rgb888", "bgra8888"},
      {"masks", {"--masks", "a8"}, "rgb565", "rgb565a8", "rgb565", "a8"},
      {"flatten", {"--alpha", "flatten"}, "rgb565", "rgb565", "rgb565", "rgb565"},
      {"type alone", {"--type", "11"}, "bgra8888", "bgra8888", "bgra8888", "bgra8888"},
      {"layout", {"--layout", "gray8"}, "gray8", "gray8", "gray8", "gray8"},
      {"layout and masks",
       {"--layout", "rgb888", "--masks", "a8"},
       "rgb888",
       "rgb888",
       "rgb888",
       "rgb888"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    std::vector<std::string> args = {"build", file("in"), "-o", file("p.pack"), "-f"};
    args.insert(args.end(), k.flags.begin(), k.flags.end());
    const std::string table = built(args);
    EXPECT_EQ(layout_of(table, "opaque"), k.opaque) << table;
    EXPECT_EQ(layout_of(table, "alpha"), k.alpha) << table;
    EXPECT_EQ(layout_of(table, "grey"), k.grey) << table;
    EXPECT_EQ(layout_of(table, "mask"), k.mask) << table;
  }
  // The type follows the chosen layout's pixel size; the pack holds it.
  const std::string table = built({"build", file("in"), "-o", file("p.pack"), "-f"});
  EXPECT_NE(row_of(table, "opaque").find("    1  rgb565 "), std::string::npos) << table;
  EXPECT_NE(row_of(table, "alpha").find("   32  rgb565a8 "), std::string::npos) << table;
  const std::vector<uint8_t> pack = read_file(file("p.pack"));
  ASSERT_GE(pack.size(), 16u + 4 * 16);
  std::vector<int> types;
  for (size_t i = 0; i < 4; ++i) types.push_back(pack[16 + 16 * i + 6]);
  EXPECT_EQ(types, (std::vector<int>{32, 1, 32, 1}));  // alpha, grey, mask, opaque

  // A manifest's [defaults] and [layouts]: depth 32 from [defaults]; a rule
  // for type 1 gives the opaque pictures its layout.
  const std::string manifest =
      "[defaults]\ndepth = 32\n\n[[picture]]\nfile = \"opaque.png\"\n\n"
      "[[picture]]\nfile = \"alpha.png\"\n\n[[picture]]\nfile = \"grey.png\"\ndepth = 16\n\n"
      "[layouts]\n1 = \"bgr565\"\n";
  write_file(file("in/pakmora.toml"), std::vector<uint8_t>(manifest.begin(), manifest.end()));
  const std::string m = built({"build", file("in"), "-o", file("p.pack"), "-f"});
  EXPECT_EQ(layout_of(m, "opaque"), "rgb888") << m;
  EXPECT_EQ(layout_of(m, "alpha"), "bgra8888") << m;
  EXPECT_EQ(layout_of(m, "grey"), "bgr565") << m;
  fs::remove(file("in/pakmora.toml"));
}

TEST_F(BuildLayouts, BadDepthAndMasksAreUsageErrors) {
  make("in", "a", Look::kOpaque);
  expect_usage_error({"build", file("in"), "-o", file("p.pack"), "--depth", "24"}, "16 or 32");
  expect_usage_error({"build", file("in"), "-o", file("p.pack"), "--masks", "a4"}, "a8 or none");
  const std::string manifest = "[defaults]\ndepth = 8\n[[picture]]\nfile = \"a.png\"\n";
  write_file(file("in/pakmora.toml"), std::vector<uint8_t>(manifest.begin(), manifest.end()));
  expect_usage_error({"build", file("in"), "-o", file("p.pack")}, "'depth' must be 16 or 32");
  EXPECT_FALSE(fs::exists(file("p.pack")));
}

// Masks: one colour under varying alpha (what fully transparent pixels hide
// does not count) is stored a8, its colour in the table and the header; two
// colours are no mask; an opaque picture of one colour is a mask of 255s.
TEST_F(BuildLayouts, MasksKeepTheirColour) {
  make("in", "mask", Look::kMask);
  make("in", "solid", Look::kMaskOpaque);
  make("in", "two", Look::kTwoColours);
  const std::string table = built(
      {"build", file("in"), "-o", file("p.pack"), "-f", "--masks", "a8", "--header", file("p.h")});
  EXPECT_NE(row_of(table, "mask").find("   30  a8 "), std::string::npos) << table;
  EXPECT_NE(row_of(table, "mask").find("colour #c8280a"), std::string::npos) << table;
  EXPECT_NE(row_of(table, "solid").find("colour #010203"), std::string::npos) << table;
  EXPECT_EQ(layout_of(table, "two"), "rgb565a8") << table;
  EXPECT_EQ(row_of(table, "two").find("colour"), std::string::npos) << table;
  const std::vector<uint8_t> h = read_file(file("p.h"));
  const std::string header(h.begin(), h.end());
  EXPECT_NE(header.find("_MASK_COLOUR UINT32_C(0xc8280a)"), std::string::npos) << header;
  EXPECT_NE(header.find("_SOLID_COLOUR UINT32_C(0x010203)"), std::string::npos) << header;
  EXPECT_EQ(header.find("_TWO_COLOUR"), std::string::npos) << header;
  // The stored alpha is the picture's.
  const std::vector<uint8_t> pack = read_file(file("p.pack"));
  const std::vector<uint8_t> src = picture(Look::kMask, 9, 5);
  const uint32_t offset = uint32_t(pack[16] | pack[17] << 8 | pack[18] << 16);
  for (size_t i = 0; i < 45; ++i) ASSERT_EQ(pack[offset + 4 + i], src[4 * i + 3]) << i;
}

// Every layout, and the chosen ones with masks: unpack then build gives the
// same pack; preview (shown in the layout it was stored in) gives the source
// after the layout's quantization.
TEST_F(BuildLayouts, EveryLayoutRoundTrips) {
  make("in", "p", Look::kAlpha, 13, 7);
  const std::vector<uint8_t> src = picture(Look::kAlpha, 13, 7);
  std::vector<std::string> names;
  for (size_t at = 0, end;; at = end + 2) {
    const std::string all = layout_names();
    end = all.find(", ", at);
    names.push_back(all.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) break;
  }
  ASSERT_EQ(names.size(), 12u);
  names.push_back("");  // chosen: rgb565a8
  int n = 0;
  for (const std::string &name : names) {
    SCOPED_TRACE(name.empty() ? "chosen" : name);
    PixelLayout layout = PixelLayout::kRgb565a8;
    if (!name.empty()) {
      ASSERT_TRUE(layout_from_name(name, layout));
    }
    const std::string pack = file("l" + std::to_string(n) + ".pack");
    const std::string back = "back" + std::to_string(n), shots = file("s" + std::to_string(n++));
    std::vector<std::string> args = {"build", file("in"), "-o", pack, "-q"};
    if (!name.empty()) args.insert(args.end(), {"--layout", name});
    ASSERT_EQ(run(args).status, 0);
    const std::vector<uint8_t> bytes = read_file(pack);
    const int type = bytes[16 + 6];

    ASSERT_EQ(run({"unpack", pack, "-o", file(back), "-q", "--show",
                   std::to_string(type) + "=" + layout_name(layout)})
                  .status,
              0);
    ASSERT_EQ(run({"build", file(back), "-o", file(back + ".pack"), "-q"}).status, 0);
    EXPECT_EQ(read_file(file(back + ".pack")), bytes);

    ASSERT_EQ(run({"preview", pack, "-o", shots, "-q", "--show",
                   std::to_string(type) + "=" + layout_name(layout)})
                  .status,
              0);
    const std::vector<uint8_t> png = read_file(shots + "/000-p.png");
    std::vector<uint8_t> shown;
    std::string error;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(decode_image(png, ImageKind::kPng, w, h, shown, error)) << error;
    std::vector<uint8_t> stored(13 * 7 * layout_bytes(layout)), want(13 * 7 * 4);
    rgba_to_pixels(src.data(), 13, 7, layout, ConvertOptions(), stored.data());
    pixels_to_rgba(stored.data(), 13 * 7, layout, want.data());
    EXPECT_EQ(shown, want);
  }
}

// i8: each picture's colours become indices into a palette entry of its own
// that follows it (bgra8888, N x 1, named from the picture's name), exact;
// the same bytes at any -j and compressed as compress does; unpack builds
// it back; more than 256 colours is refused with the count.
TEST_F(BuildLayouts, IndexedPicturesCarryTheirPalette) {
  make("in", "icon", Look::kAlpha, 9, 5);     // 45 pixels, each its own colour
  make("in", "logo1234", Look::kMask, 8, 8);  // one colour under 64 alphas
  const std::string table =
      built({"build", file("in"), "-o", file("p.pack"), "-f", "--layout", "i8", "-j", "1"});
  EXPECT_EQ(layout_of(table, "icon"), "i8") << table;
  EXPECT_NE(row_of(table, "icon~").find("   11  bgra8888 "), std::string::npos) << table;
  EXPECT_NE(row_of(table, "icon~").find(" 45x1 "), std::string::npos) << table;
  EXPECT_NE(row_of(table, "logo123~").find("bgra8888"), std::string::npos) << table;

  // The indices and the palette give back the source, colour for colour.
  const std::vector<uint8_t> pack = read_file(file("p.pack"));
  auto entry = [&](size_t i, uint32_t &w, uint32_t &h) {
    const uint8_t *e = &pack[16 + 16 * i];
    const uint32_t at = uint32_t(e[0] | e[1] << 8 | e[2] << 16);
    w = uint32_t(pack[at] | pack[at + 1] << 8), h = uint32_t(pack[at + 2] | pack[at + 3] << 8);
    return &pack[at + 4];
  };
  ASSERT_EQ(pack[4], 4);  // icon, icon~, logo1234, logo123~
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const std::vector<uint8_t> src = k ? picture(Look::kMask, 8, 8) : picture(Look::kAlpha, 9, 5);
    uint32_t w, h, n, one;
    const uint8_t *indices = entry(2 * k, w, h), *palette = entry(2 * k + 1, n, one);
    EXPECT_EQ(one, 1u);
    EXPECT_EQ(pack[16 + 16 * (2 * k) + 6], 30);
    EXPECT_EQ(pack[16 + 16 * (2 * k + 1) + 6], 11);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      ASSERT_LT(indices[i], n);
      const uint8_t *c = palette + 4 * indices[i];  // B, G, R, A
      ASSERT_EQ(c[2], src[4 * i]) << i;
      ASSERT_EQ(c[1], src[4 * i + 1]) << i;
      ASSERT_EQ(c[0], src[4 * i + 2]) << i;
      ASSERT_EQ(c[3], src[4 * i + 3]) << i;
    }
  }

  for (const char *j : {"2", "5"}) {
    ASSERT_EQ(
        run({"build", file("in"), "-o", file("j.pack"), "-f", "-q", "--layout", "i8", "-j", j})
            .status,
        0);
    EXPECT_EQ(read_file(file("j.pack")), pack) << j;
    ASSERT_EQ(run({"build", file("in"), "-o", file("c.pack"), "-f", "-q", "--layout", "i8", "-j", j,
                   "--compress", "--tiled", "lz4"})
                  .status,
              0);
    ASSERT_EQ(run({"build", file("in"), "-o", file("t.pack"), "-f", "-q", "--layout", "i8",
                   "--tiled", "lz4"})
                  .status,
              0);
    ASSERT_EQ(run({"compress", file("t.pack"), file("tc.pack"), "-f", "-q"}).status, 0);
    EXPECT_EQ(read_file(file("c.pack")), read_file(file("tc.pack"))) << j;
  }
  ASSERT_EQ(run({"unpack", file("p.pack"), "-o", file("back"), "-q"}).status, 0);
  ASSERT_EQ(run({"build", file("back"), "-o", file("back.pack"), "-q"}).status, 0);
  EXPECT_EQ(read_file(file("back.pack")), pack);

  // 257 colours and more: refused, naming the count, at any -j.
  make("many", "a", Look::kOpaque, 4, 4);
  make("many", "b", Look::kEveryPixelItsOwn, 20, 13);  // 260 pixels of 260 colours
  for (const char *j : {"1", "4"}) {
    const ToolRun r = run({"build", file("many"), "-o", file("m.pack"), "--layout", "i8", "-j", j});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("b.png: 260 colours; i8 holds at most 256"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("m.pack")));
  }
}

// Pictures naming one palette share it: one entry before the first of
// them, the union of their colours in table order (and a copy before b,
// which would find "own" nearer); each picture's indices give its own
// colours back.
TEST_F(BuildLayouts, PicturesShareANamedPalette) {
  make("in", "a", Look::kMask, 8, 4);
  make("in", "b", Look::kTwoColours, 6, 3);
  make("in", "c", Look::kAlpha, 5, 5);
  const std::string manifest =
      "[defaults]\nlayout = \"i8\"\npalette = \"ui\"\n\n[[picture]]\nfile = \"a.png\"\n\n"
      "[[picture]]\nfile = \"c.png\"\npalette = \"own\"\n\n[[picture]]\nfile = \"b.png\"\n";
  write_file(file("in/pakmora.toml"), std::vector<uint8_t>(manifest.begin(), manifest.end()));
  const std::string table = built({"build", file("in"), "-o", file("p.pack"), "-f", "-j", "1"});
  const std::vector<uint8_t> pack = read_file(file("p.pack"));
  ASSERT_EQ(pack[4], 6) << table;  // ui, a, own, c, ui, b
  std::vector<std::string> names;
  for (size_t i = 0; i < 6; ++i)
    names.push_back(
        std::string(reinterpret_cast<const char *>(&pack[16 + 16 * i + 7]),
                    strnlen(reinterpret_cast<const char *>(&pack[16 + 16 * i + 7]), 8)));
  EXPECT_EQ(names, (std::vector<std::string>{"ui", "a", "own", "c", "ui", "b"}));
  auto entry = [&](size_t i, uint32_t &w, uint32_t &h) {
    const uint8_t *e = &pack[16 + 16 * i];
    const uint32_t at = uint32_t(e[0] | e[1] << 8 | e[2] << 16);
    w = uint32_t(pack[at] | pack[at + 1] << 8), h = uint32_t(pack[at + 2] | pack[at + 3] << 8);
    return &pack[at + 4];
  };
  struct Use {
    size_t picture, palette;
    Look look;
    uint32_t w, h;
  };
  for (const Use &u : {Use{1, 0, Look::kMask, 8, 4}, Use{5, 4, Look::kTwoColours, 6, 3},
                       Use{3, 2, Look::kAlpha, 5, 5}}) {
    SCOPED_TRACE(u.picture);
    const std::vector<uint8_t> src = picture(u.look, u.w, u.h);
    uint32_t w, h, n, one;
    const uint8_t *indices = entry(u.picture, w, h), *palette = entry(u.palette, n, one);
    ASSERT_EQ(w * h, u.w * u.h);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      ASSERT_LT(indices[i], n);
      const uint8_t *c = palette + 4 * indices[i];
      ASSERT_EQ(
          (std::array<uint8_t, 4>{c[2], c[1], c[0], c[3]}),
          (std::array<uint8_t, 4>{src[4 * i], src[4 * i + 1], src[4 * i + 2], src[4 * i + 3]}))
          << i;
    }
  }
  ASSERT_EQ(run({"build", file("in"), "-o", file("j.pack"), "-f", "-q", "-j", "4", "--header",
                 file("j.h")})
                .status,
            0);
  EXPECT_EQ(read_file(file("j.pack")), pack);
  // The generated header gives each picture its palette's index.
  const std::vector<uint8_t> h = read_file(file("j.h"));
  const std::string header(h.begin(), h.end());
  for (const char *line : {"_A_PALETTE 0\n", "_C_PALETTE 2\n", "_B_PALETTE 4\n"})
    EXPECT_NE(header.find(line), std::string::npos) << line << header;
  EXPECT_EQ(header.find("_UI_PALETTE"), std::string::npos) << header;
  ASSERT_EQ(run({"unpack", file("p.pack"), "-o", file("back"), "-q"}).status, 0);
  ASSERT_EQ(run({"build", file("back"), "-o", file("back.pack"), "-q"}).status, 0);
  EXPECT_EQ(read_file(file("back.pack")), pack);

  // Too many colours together: refused, naming the count and the picture.
  make("in", "many", Look::kEveryPixelItsOwn, 20, 13);
  const std::string more = manifest + "\n[[picture]]\nfile = \"many.png\"\n";
  write_file(file("in/pakmora.toml"), std::vector<uint8_t>(more.begin(), more.end()));
  ToolRun r = run({"build", file("in"), "-o", file("m.pack")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("palette \"ui\": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" colours with many.png; a palette holds at most 256"), std::string::npos)
      << r.err;
  // A palette for a picture that is not i8: a manifest error.
  const std::string wrong = "[[picture]]\nfile = \"a.png\"\nlayout = \"rgb565\"\npalette = \"x\"\n";
  write_file(file("in/pakmora.toml"), std::vector<uint8_t>(wrong.begin(), wrong.end()));
  r = run({"build", file("in"), "-o", file("m.pack")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("a.png: 'palette' is for layout i8"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(file("m.pack")));
}

}  // namespace
