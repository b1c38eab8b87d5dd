// SPDX-License-Identifier: MIT
// The preview page as a person sees it: rendered by a real browser (headless
// Chromium's --screenshot), the thumbnails must show in the grid where the
// page puts them, each in its layout's colours: not blank, not a broken
// image.  Skipped where no Chromium is installed (scripts/install-deps.sh
// installs it for make test).
#include <gtest/gtest.h>

#ifndef _WIN32

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "packmaker.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::shell_quote;
using testing_support::ToolRun;

// The browser on PATH, or empty.
std::string find_chromium() {
  if (const char *set = std::getenv("PAKMORA_CHROMIUM")) return set;
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    for (const char *name : {"chromium", "chromium-browser"}) {
      fs::path p = fs::path(dirs.substr(at, end - at)) / name;
      if (access(p.c_str(), X_OK) == 0) return p.string();
    }
    at = end + 1;
  }
  return "";
}

struct Rgb {
  int r, g, b;
};

// Where a colour shows in an RGBA screenshot: the bounding box of its
// pixels and how many there are.
struct Found {
  uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  size_t count = 0;
  uint32_t width() const { return count ? x1 - x0 + 1 : 0; }
  uint32_t height() const { return count ? y1 - y0 + 1 : 0; }
};

// Searches rows y_from to y_to (text in other rows may hold any grey).
Found find_colour(const std::vector<uint8_t> &rgba, uint32_t w, uint32_t h, Rgb c,
                  uint32_t y_from = 0, uint32_t y_to = UINT32_MAX) {
  Found f;
  for (uint32_t y = y_from; y < h && y <= y_to; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
      if (std::abs(p[0] - c.r) > 3 || std::abs(p[1] - c.g) > 3 || std::abs(p[2] - c.b) > 3)
        continue;
      f.x0 = std::min(f.x0, x), f.y0 = std::min(f.y0, y);
      f.x1 = std::max(f.x1, x), f.y1 = std::max(f.y1, y);
      ++f.count;
    }
  return f;
}

packmaker::SamplePicture solid(const std::string &name, uint8_t type, uint16_t side,
                               std::vector<uint8_t> pixel) {
  packmaker::SamplePicture p{name, type, side, side, side, side, {}};
  for (int i = 0; i < side * side; ++i)
    p.payload.insert(p.payload.end(), pixel.begin(), pixel.end());
  return p;
}

class PreviewPage : public testing_support::ToolTest {};

TEST_F(PreviewPage, ThumbnailsShowInTheirColours) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "no Chromium on PATH";

  // Solid pictures of four layouts, and one of four colours a quarter each
  // in BGR565 (red in the low five bits, blue in the high five).
  std::vector<packmaker::SamplePicture> pictures = {
      solid("red", 1, 16, {0x00, 0xF8}),         // RGB565 little-endian
      solid("green", 32, 16, {0, 200, 0}),       // R, G, B
      solid("blue", 11, 16, {0xFF, 0, 0, 200}),  // A, R, G, B
      solid("grey", 30, 8, {0x80}),              // grey
      // yellow, cyan / magenta, white
      {"quad", 36, 2, 2, 2, 2, {0xFF, 0x07, 0xE0, 0xFF, 0x1F, 0xF8, 0xFF, 0xFF}},
  };
  testing_support::write_file(file("in.pack"), packmaker::build_pack(pictures, 0, 0));
  const std::string dir = file("view");
  ToolRun r = run({"-q", "preview", file("in.pack"), "-o", dir, "--show",
                   "1=rgb565,32=rgb888,11=argb8888,30=gray8,36=bgr565"});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string shot = file("shot.png");
  std::string cmd = shell_quote(chromium) +
                    " --headless --disable-gpu --disable-quic --no-first-run"
                    " --disable-background-networking --disable-component-update --disable-sync"
                    " --hide-scrollbars --force-device-scale-factor=1 --window-size=1100,900"
                    " --user-data-dir=" +
                    shell_quote(file("profile")) + " --screenshot=" + shell_quote(shot);
  if (geteuid() == 0) cmd += " --no-sandbox";  // Chromium will not start as root without it
  cmd += " " + shell_quote("file://" + dir + "/index.html") + " >" +
         shell_quote(file("chromium.log")) + " 2>&1";
  ASSERT_EQ(std::system(("timeout 120 " + cmd).c_str()), 0) << cmd;

  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
  std::string error;
  ASSERT_TRUE(packmaker::load_png_rgba(shot, w, h, rgba, error)) << error;

  // Each solid picture fills a 128-pixel square thumbnail; the grid puts
  // them left to right on one row, in table order.
  const Rgb colours[] = {{255, 0, 0}, {0, 200, 0}, {0, 0, 200}, {128, 128, 128}};
  const Found row = find_colour(rgba, w, h, colours[0]);
  ASSERT_GT(row.count, 0u) << "no thumbnail shows";
  Found before;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(pictures[i].name);
    const Found f = find_colour(rgba, w, h, colours[i], row.y0, row.y1);
    EXPECT_EQ(f.width(), 128u);
    EXPECT_EQ(f.height(), 128u);
    EXPECT_EQ(f.count, 128u * 128u);  // solid: no icon, no gap, nothing over it
    if (i > 0) {
      EXPECT_EQ(f.y0, before.y0);
      EXPECT_GT(f.x0, before.x1);
    }
    before = f;
  }
  // The four-colour picture: each quarter in its place, in BGR565's colours.
  const Found yellow = find_colour(rgba, w, h, {255, 255, 0}, row.y0, row.y1);
  const Found cyan = find_colour(rgba, w, h, {0, 255, 255}, row.y0, row.y1);
  const Found magenta = find_colour(rgba, w, h, {255, 0, 255}, row.y0, row.y1);
  for (const Found *q : {&yellow, &cyan, &magenta}) {
    EXPECT_EQ(q->width(), 64u);
    EXPECT_EQ(q->height(), 64u);
    EXPECT_EQ(q->count, 64u * 64u);
  }
  EXPECT_EQ(yellow.y0, before.y0);  // on the row of the others, after them
  EXPECT_GT(yellow.x0, before.x1);
  EXPECT_EQ(cyan.x0, yellow.x0 + 64);
  EXPECT_EQ(cyan.y0, yellow.y0);
  EXPECT_EQ(magenta.x0, yellow.x0);
  EXPECT_EQ(magenta.y0, yellow.y0 + 64);
}

// A page of hundreds of pictures: totals and a summary per type code at the
// top, every entry numbered and its thumbnail linking to its picture, and a
// table of every entry; numbers never broken across lines.
TEST_F(PreviewPage, PageForManyPictures) {
  std::vector<packmaker::SamplePicture> pictures;
  for (int i = 0; i < 300; ++i)
    pictures.push_back(packmaker::make_picture("p" + std::to_string(i), i % 2 ? 1 : 30,
                                               packmaker::PixelKind::kNoise, 4, 4, 4, 4,
                                               uint32_t(i)));
  pictures.push_back({"shot", 38, 1, 1, 0, 0, packmaker::make_jpeg_block(32, 24, 8, 5)});
  testing_support::write_file(file("in.pack"), packmaker::build_pack(pictures, 0, 0));
  ToolRun r = run({"-q", "preview", file("in.pack"), "-o", file("view")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> bytes = testing_support::read_file(file("view/index.html"));
  const std::string html(bytes.begin(), bytes.end());
  auto has = [&](const std::string &s) { return html.find(s) != std::string::npos; };
  auto count = [&](const std::string &s) {
    size_t n = 0;
    for (size_t at = html.find(s); at != std::string::npos; at = html.find(s, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(has("<p>301 entries: 300 pictures, raw <span class=\"nb\">7200 bytes</span>"));
  EXPECT_TRUE(has("<tr><td class=\"num\">1</td><td class=\"num\">150</td><td>raw</td>"));
  EXPECT_TRUE(has("<tr><td class=\"num\">30</td><td class=\"num\">150</td><td>raw</td>"));
  EXPECT_TRUE(has("<tr><td class=\"num\">38</td><td class=\"num\">1</td><td>JPEG block</td>"));
  EXPECT_TRUE(has("<figcaption><span class=\"no\">#299</span><b>p299</b>"));
  EXPECT_TRUE(has("<a class=\"pic\" href=\"042-p42.png\"><img src=\"042-p42.png\""));
  EXPECT_EQ(count("<tr><td class=\"num\">"), 301u + 3u);  // every entry, every type
  EXPECT_TRUE(has("<td><a href=\"#e7\">p7</a></td>"));
  EXPECT_FALSE(has("break-all"));
  EXPECT_FALSE(has("<script"));
}

// Pictures are converted on several threads: the files are the same for
// any -j.
TEST_F(PreviewPage, SameFilesForAnyWorkerCount) {
  std::vector<packmaker::SamplePicture> pictures;
  for (int i = 0; i < 40; ++i)
    pictures.push_back(packmaker::make_picture("p" + std::to_string(i), i % 3 ? 11 : 1,
                                               packmaker::PixelKind::kGradient, uint16_t(8 + i),
                                               uint16_t(5 + i % 7), 4, 4, uint32_t(i)));
  testing_support::write_file(file("in.pack"), packmaker::build_pack(pictures, 1, 2));
  ASSERT_EQ(run({"-q", "compress", file("in.pack"), file("in.z")}).status, 0);
  std::map<std::string, std::vector<uint8_t>> first;
  for (const char *jobs : {"1", "8"}) {
    SCOPED_TRACE(jobs);
    const std::string dir = file(std::string("view") + jobs);
    ToolRun r = run({"-q", "preview", file("in.z"), "-o", dir, "-j", jobs});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto &e : fs::directory_iterator(dir))
      files[e.path().filename().string()] = testing_support::read_file(e.path().string());
    EXPECT_EQ(files.size(), 41u);
    if (first.empty())
      first = files;
    else
      EXPECT_TRUE(files == first);
  }
}

}  // namespace

#endif  // _WIN32
