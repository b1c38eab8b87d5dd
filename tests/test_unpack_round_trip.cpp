// SPDX-License-Identifier: MIT
// unpack of a compressed pack, then build: the raw pack that compresses back
// to it, with the facts compression keeps (a code that only one raw code
// compresses to, a tile size fitting left alone) as they were, and a note
// naming every entry whose facts compression did not keep, and why.
#include <filesystem>
#include <string>
#include <vector>

#include "png_writer.h"
#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::ToolRun;

class UnpackRoundTrip : public testing_support::ToolTest {
 protected:
  // A w x h RGBA picture file of some texture under the work folder.
  void picture(const std::string &name, uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t((i / 4) % 7 * 30 + i % 4 * 50);
    std::string error;
    ASSERT_TRUE(pakmora_builder::write_png(file(name), rgba.data(), w, h,
                                           pakmora_builder::PixelLayout::kRgba8888, &error))
        << error;
  }
  void text(const std::string &name, const std::string &content) {
    testing_support::write_file(file(name), std::vector<uint8_t>(content.begin(), content.end()));
  }
  // build -> compress -> unpack -> build -> compress; returns unpack's run.
  ToolRun round_trip(const std::string &manifest) {
    EXPECT_EQ(run({"build", file(manifest), "-o", file("a.raw"), "-q"}).status, 0);
    EXPECT_EQ(run({"compress", file("a.raw"), file("a.pack"), "-q"}).status, 0);
    ToolRun u = run({"unpack", file("a.pack"), "-o", file("back")});
    EXPECT_EQ(u.status, 0) << u.err;
    ToolRun b = run({"build", file("back"), "-o", file("b.raw"), "-q"});
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(run({"compress", file("b.raw"), file("b.pack"), "-q"}).status, 0);
    EXPECT_EQ(read_file(file("b.pack")), read_file(file("a.pack")));
    return u;
  }
};

TEST_F(UnpackRoundTrip, TiledPacksCompressBackWhateverTheirCodes) {
  picture("p5.png", 32, 32), picture("p13.png", 32, 32), picture("p10.png", 32, 16);
  picture("p6.png", 40, 8), picture("p1.png", 16, 16);
  text("m.toml",
       "[pack]\ntiled = \"lz4\"\n"
       "[[picture]]\nfile = \"p5.png\"\ntype = 5\nlayout = \"rgb888\"\ntile = \"8x8\"\n"
       "[[picture]]\nfile = \"p13.png\"\ntype = 13\nlayout = \"bgra8888\"\ntile = \"16x16\"\n"
       "[[picture]]\nfile = \"p10.png\"\ntype = 10\nlayout = \"rgb888\"\ntile = \"8x8\"\n"
       "[[picture]]\nfile = \"p6.png\"\ntype = 6\nlayout = \"rgb565\"\ntile = \"8x16\"\n"
       "[[picture]]\nfile = \"p1.png\"\ntype = 1\ntile = \"64x64\"\n");
  const ToolRun u = round_trip("m.toml");
  const std::vector<uint8_t> m = read_file(file("back/pakmora.toml"));
  const std::string manifest(m.begin(), m.end());
  // Codes one raw code alone has (10), and the usual one of a shared format
  // where it has the size (11 for 13), else the first that has (5 for 5).
  for (const char *kept : {"name = \"p10\"\ntype = 10\n", "name = \"p5\"\ntype = 5\n",
                           "name = \"p13\"\ntype = 11\n", "name = \"p6\"\ntype = 36\n"})
    EXPECT_NE(manifest.find(kept), std::string::npos) << kept << manifest;
  // A fitting that changed nothing keeps the tile asked for.
  const size_t p10 = manifest.find("name = \"p10\"");
  const std::string p10_item = manifest.substr(p10, manifest.find("[[picture]]", p10) - p10);
  EXPECT_NE(p10_item.find("tile = \"8x8\""), std::string::npos) << manifest;
  // Each lost fact named, with its entries.
  EXPECT_NE(u.err.find("note: 1 tiled picture \"p1\" is stored in one tile, so the tile size "
                       "asked for is gone"),
            std::string::npos)
      << u.err;
  EXPECT_NE(u.err.find("note: 1 tiled picture \"p6\" keeps the tile fitted to a side of the "
                       "picture"),
            std::string::npos)
      << u.err;
  EXPECT_NE(u.err.find("\"p13\": 11, one of 11, 13"), std::string::npos) << u.err;
  EXPECT_NE(u.err.find("\"p6\": 36, one of 6, 36"), std::string::npos) << u.err;
  EXPECT_EQ(u.err.find("\"p10\": "), std::string::npos) << u.err;
  EXPECT_NE(manifest.find("# Note: 1 tiled picture \"p1\" is stored in one tile"),
            std::string::npos);
}

TEST_F(UnpackRoundTrip, RenamedCodesOfWholePicturesComeBack) {
  // 34 compresses to 35, which decompression leaves as 35: only 34 gives
  // 35, so the raw pack comes back byte for byte.
  picture("p.png", 12, 9), picture("q.png", 5, 5);
  text("m.toml",
       "[[picture]]\nfile = \"p.png\"\ntype = 34\nlayout = \"rgb565\"\n"
       "[[picture]]\nfile = \"q.png\"\ntype = 1\n");
  const ToolRun u = round_trip("m.toml");
  EXPECT_EQ(u.err.find("note:"), std::string::npos) << u.err;
  EXPECT_EQ(read_file(file("b.raw")), read_file(file("a.raw")));
}

}  // namespace
