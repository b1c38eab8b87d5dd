// SPDX-License-Identifier: MIT
// Options the tool does not take silently: combinations that would do
// nothing are usage errors or one-line notes, the same fact gets the same
// note from every command, compress and decompress take -o like the other
// commands, and the build table cuts wide columns visibly.
#include <filesystem>
#include <string>
#include <vector>

#include "png_writer.h"
#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::ToolRun;

class CliOptions : public testing_support::ToolTest {
 protected:
  // A folder of two RGBA pictures of w x h, of noise or of one colour.
  std::string pictures(uint32_t w, uint32_t h, bool flat = false) {
    const std::string dir = file(flat ? "flat" : "pics");
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = flat ? 9 : uint8_t(i * 37 + i / 5);
    for (const char *name : {"/a.png", "/b.png"}) {
      std::string error;
      EXPECT_TRUE(pakmora_builder::write_png(dir + name, rgba.data(), w, h,
                                             pakmora_builder::PixelLayout::kRgba8888, &error))
          << error;
    }
    return dir;
  }
};

TEST_F(CliOptions, OptionsThatWouldDoNothingAreUsageErrors) {
  const std::string dir = pictures(4, 4), out = file("x.pack");
  struct Case {
    std::vector<std::string> args;
    const char *says;
  };
  const Case cases[] = {
      {{"build", dir, "-o", out, "--tile", "8x8"}, "--tile needs a tiled pack: --tiled METHOD"},
      {{"build", dir, "-o", out, "--dither", "bayer4", "--layout", "bgra8888"},
       "--dither does nothing to --layout bgra8888"},
      {{"build", dir, "-o", out, "--dither", "diffusion", "--layout", "gray8"},
       "--dither does nothing to --layout gray8"},
      {{"build", dir, "-o", out, "--type", "1", "--layout", "bgra8888"},
       "--layout bgra8888 has 4-byte pixels, --type 1 has 2"},
      {{"build", dir, "-o", out, "--type", "30", "--layout", "rgb565"},
       "--layout rgb565 has 2-byte pixels, --type 30 has 1"},
  };
  for (const Case &k : cases) expect_usage_error(k.args, k.says);
  EXPECT_FALSE(testing_support::exists(out));

  // What they do when they do something.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--tile", "8x8", "--tiled", "rle"},
        {"--dither", "bayer4", "--layout", "rgb565"},
        {"--dither", "none", "--layout", "bgra8888"},
        {"--type", "1", "--layout", "bgr565"}}) {
    std::vector<std::string> all = {"build", dir, "-o", out, "-f"};
    all.insert(all.end(), args.begin(), args.end());
    ToolRun r = run(all);
    EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
    EXPECT_EQ(r.err.find("did nothing"), std::string::npos) << r.err;
  }
}

TEST_F(CliOptions, ADitherNoPictureUsesIsNoted) {
  // 32-bit layouts chosen (rgb888, bgra8888): nothing to dither.
  ToolRun r = run(
      {"build", pictures(4, 4), "-o", file("x.pack"), "--depth", "32", "--dither", "bayer8"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\nbuild: --dither did nothing: no picture has a 565 layout\n"),
            std::string::npos)
      << r.err;
}

TEST_F(CliOptions, BuildCompressNotesLostTilesAsCompressDoes) {
  // 2 x 2 LZ4 tiles of noise are no smaller than their pixels.
  const std::string dir = pictures(16, 16);
  ToolRun b =
      run({"build", dir, "-o", file("c.pack"), "--compress", "--tiled", "lz4", "--tile", "2x2"});
  ASSERT_EQ(b.status, 0) << b.err;
  ASSERT_EQ(run({"build", dir, "-o", file("r.pack"), "-q"}).status, 0);
  ToolRun c =
      run({"compress", file("r.pack"), file("c2.pack"), "--tile", "2x2", "--method", "lz4"});
  ASSERT_EQ(c.status, 0) << c.err;
  const std::string note = ": 2 pictures stored uncompressed (tiles no smaller than the pixels)\n";
  EXPECT_NE(b.err.find("\nbuild" + note), std::string::npos) << b.err;
  EXPECT_NE(c.err.find("\ncompress" + note), std::string::npos) << c.err;
  // Tiles that pay: no note.
  ToolRun quiet =
      run({"build", pictures(16, 16, true), "-o", file("c3.pack"), "--compress", "--tiled", "rle"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("stored uncompressed"), std::string::npos) << quiet.err;
}

TEST_F(CliOptions, CompressAndDecompressTakeOutputOption) {
  const std::string dir = pictures(8, 8);
  ASSERT_EQ(run({"build", dir, "-o", file("r.pack"), "-q"}).status, 0);
  ASSERT_EQ(run({"compress", file("r.pack"), file("a.cpk"), "-q"}).status, 0);
  ASSERT_EQ(run({"compress", "-q", "-o", file("b.cpk"), file("r.pack")}).status, 0);
  ASSERT_EQ(run({"decompress", file("b.cpk"), "--output=" + file("back.pack"), "-q"}).status, 0);
  EXPECT_EQ(read_file(file("a.cpk")), read_file(file("b.cpk")));
  EXPECT_EQ(read_file(file("back.pack")), read_file(file("r.pack")));
  // -o keeps the output rules: an existing file needs -f.
  ToolRun again = run({"compress", file("r.pack"), "-o", file("a.cpk")});
  EXPECT_EQ(again.status, 1);
  testing_support::expect_one_error_line(again, "already exists");
}

TEST_F(CliOptions, MessagesNameEachPlaceOnce) {
  // A folder's picture in a message: the folder, then the file, once each.
  const std::string dir = pictures(2, 2);
  ToolRun r = run({"build", dir, "-o", file("x.pack"), "--type", "38"});
  EXPECT_EQ(r.status, 2);
  testing_support::expect_one_error_line(r, "pakmora: build: " + dir + ": a.png: type 38 holds");
  EXPECT_EQ(r.err.find("a.png: a.png"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("pakmora: build: pakmora"), std::string::npos) << r.err;
}

TEST_F(CliOptions, BuildTableCutsWideColumnsAndSaysRaw) {
  // Names of control bytes are shown escaped, 4 characters a byte: 32 here.
  const std::string dir = pictures(2, 2);
  const std::string manifest = file("m.toml");
  const std::string text =
      "[[picture]]\nfile = \"pics/a.png\"\nname = \"\\\\x01\\\\x02\\\\x03\\\\x04"
      "\\\\x05\\\\x06\\\\x07\\\\x08\"\n";
  testing_support::write_file(manifest, std::vector<uint8_t>(text.begin(), text.end()));
  ToolRun cut = run({"build", manifest, "-o", file("x.pack"), "--layout", "bgra8888"});
  ASSERT_EQ(cut.status, 0) << cut.err;
  EXPECT_NE(cut.out.find("\n\\x01\\x02\\x0\u2026   11  bgra8888"), std::string::npos) << cut.out;
  ToolRun wide =
      run({"build", manifest, "-o", file("x.pack"), "-f", "--wide", "--layout", "bgra8888"});
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_NE(wide.out.find("\n\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08   11  bgra8888"),
            std::string::npos)
      << wide.out;
  // A raw pack is no compression: "raw" where a ratio would stand.
  EXPECT_NE(cut.err.find(" bytes (raw) in "), std::string::npos) << cut.err;
  EXPECT_EQ(cut.err.find('%'), std::string::npos) << cut.err;
  ToolRun packed = run({"build", manifest, "-o", file("c.pack"), "--compress"});
  EXPECT_NE(packed.err.find("%) in "), std::string::npos) << packed.err;
}

TEST_F(CliOptions, HashHeaderHoldsSizeAndHashApartFromTheNames) {
  ASSERT_EQ(run({"build", pictures(4, 4), "-o", file("p.pack"), "-q"}).status, 0);
  ASSERT_EQ(
      run({"header", file("p.pack"), "-o", file("p.h"), "--hash-header", file("p_hash.h"), "-q"})
          .status,
      0);
  const std::vector<uint8_t> names = read_file(file("p.h")), hash = read_file(file("p_hash.h"));
  const std::string n(names.begin(), names.end()), h(hash.begin(), hash.end());
  EXPECT_EQ(n.find("#define P_PACK_HASH"), std::string::npos) << n;
  EXPECT_NE(n.find("#define P_COUNT 2"), std::string::npos) << n;
  EXPECT_NE(h.find("#define P_PACK_HASH UINT64_C(0x"), std::string::npos) << h;
  EXPECT_NE(h.find("#define P_PACK_SIZE UINT32_C("), std::string::npos) << h;
  ToolRun v = run({"verify", "--hash", file("p_hash.h"), file("p.pack")});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  // Embedded bytes need the size: that header includes the other.
  ASSERT_EQ(run({"header", file("p.pack"), "-o", file("e.h"), "--hash-header", file("e_hash.h"),
                 "--embed", "-q"})
                .status,
            0);
  const std::vector<uint8_t> embed = read_file(file("e.h"));
  EXPECT_NE(std::string(embed.begin(), embed.end()).find("#include \"e_hash.h\""),
            std::string::npos);
  expect_usage_error({"header", file("p.pack"), "--hash-header", file("x.h")},
                     "--hash-header writes two files");
  expect_usage_error({"build", file("pics"), "-o", file("q.pack"), "--hash-header", file("x.h")},
                     "--hash-header needs --header");
}

}  // namespace
