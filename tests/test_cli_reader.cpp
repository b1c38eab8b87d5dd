// SPDX-License-Identifier: MIT
// The inspecting commands read packs through the library's reader: a --show
// rule reaches every stored form of its type, a payload of exactly raw
// length is taken by its bytes (and --raw / --compressed say better), a
// tiled picture larger than its size record is cropped as decompression
// crops it, and list --json and extract agree on what an entry holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pack_view.h"
#include "packmaker.h"
#include "pakmora.h"
#include "reader_fixtures.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using testing_support::c;
using testing_support::read_file;
using testing_support::write_file;

class CliReader : public testing_support::ToolTest {
 protected:
  // The pack of pictures in the given form (tiled, method; compressed).
  std::string make(const std::vector<packmaker::SamplePicture> &pics, uint8_t tiled, uint8_t method,
                   bool compressed, const std::string &name) {
    std::string raw = io.file(name + ".raw"), packed = file(name);
    write_file(raw, packmaker::build_pack(pics, tiled, method));
    if (!compressed) {
      write_file(packed, read_file(raw));
      return packed;
    }
    testing_support::MessageLog quiet;
    Pakmora lib;
    lib.res_pic_compress(c(raw), c(packed), true);
    EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    return packed;
  }
};

// --show 34=bgr565 shows a type-34 picture as bgr565 in every form: raw,
// LZ4 (type 35), and tiled (type 39, whose pixel-format code 34 shares with
// type 1 and the unnamed 2-byte types: the first rule for one of them
// applies).
TEST_F(CliReader, ShowRuleReachesEveryForm) {
  const std::vector<packmaker::SamplePicture> pics = {
      packmaker::make_picture("bgr", 34, packmaker::PixelKind::kFlat, 40, 30, 16, 16, 3)};
  struct Case {
    const char *label;
    uint8_t tiled, method;
    bool compressed;
  };
  const Case cases[] = {{"raw", 0, 0, false},      {"raw, tiled header", 1, 2, false},
                        {"LZ4", 0, 0, true},       {"run-length tiles", 1, 1, true},
                        {"LZ4 tiles", 1, 2, true}, {"raw tiles", 1, 3, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    const std::string pack = make(pics, k.tiled, k.method, k.compressed, "p.pack");
    // A rule for another pixel-format code is passed over.
    for (const char *rules : {"34=bgr565", "30=a8,36=rgb565,34=bgr565"}) {
      const testing_support::ToolRun r =
          run({"extract", pack, "bgr", "-o", file("bgr.png"), "-f", "--png", "--show", rules});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("as PNG bgr565"), std::string::npos) << rules << ": " << r.err;
    }
  }
}

// A compressed pack whose LZ4 block is exactly the raw size: extract,
// preview and diff take the block for what it is; --raw takes it as
// pixels, as a host that knows the pack is raw would.
TEST_F(CliReader, PayloadOfExactlyRawLength) {
  std::vector<uint8_t> pixels;
  const std::vector<uint8_t> block = reader_fixtures::exact_block(pixels);
  const std::string packed = file("exact.z.pack"), raw = file("exact.pack");
  write_file(packed, packmaker::build_pack({{"noise", 5, 100, 100, 0, 0, block}}, 0, 0));
  write_file(raw, packmaker::build_pack({{"noise", 5, 100, 100, 0, 0, pixels}}, 0, 0));
  struct Case {
    const char *option;  // nullptr: none
    const std::vector<uint8_t> *want;
  };
  for (const Case k :
       {Case{nullptr, &pixels}, Case{"--compressed", &pixels}, Case{"--raw", &block}}) {
    SCOPED_TRACE(k.option ? k.option : "no option");
    std::vector<std::string> args = {"extract", packed, "noise", "-o", file("out"), "-f"};
    if (k.option) args.push_back(k.option);
    const testing_support::ToolRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file("out")), *k.want);
  }
  const testing_support::ToolRun d = run({"diff", raw, packed});
  EXPECT_EQ(d.status, 0) << d.out << d.err;
  const testing_support::ToolRun forced = run({"diff", "--raw", raw, packed});
  EXPECT_EQ(forced.status, 1) << forced.out << forced.err;
  EXPECT_NE(forced.out.find("pixels differ"), std::string::npos) << forced.out;
}

// A tiled picture larger than its entry's size record: extract gives what
// decompression gives, the top-left part of the size record's size.
TEST_F(CliReader, TiledPictureLargerThanItsSizeRecordIsCropped) {
  const packmaker::SamplePicture p =
      packmaker::make_picture("grad", 1, packmaker::PixelKind::kGradient, 40, 30, 16, 16, 4);
  const std::string pack = make({p}, 1, 2, true, "t.pack");
  std::vector<uint8_t> bytes = read_file(pack);
  const uint32_t at = testing_support::entries_of(bytes)[0].entry.offset;
  bytes[at] = 33;      // width 33 of the picture's 40
  bytes[at + 2] = 20;  // height 20 of 30
  write_file(pack, bytes);
  std::string in = pack, back = io.file("back.pack");
  testing_support::MessageLog quiet;
  Pakmora lib;
  lib.res_pic_decompress(c(in), c(back));
  ASSERT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
  const testing_support::ToolRun r = run({"extract", pack, "grad", "-o", file("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file("out")), testing_support::entries_of(read_file(back))[0].payload);
  EXPECT_EQ(run({"diff", pack, back}).status, 0);
}

// A type-39 entry that holds a raw tiled picture's header in a pack that
// is not tiled is no tiled picture to the reader, the listing included: a
// job would take its payload for an LZ4 block.
TEST_F(CliReader, ListingAndExtractAgreeOnAnUntiledType39) {
  std::vector<uint8_t> payload = {'C', 'W', 'A', 'R', 2, 0, 2, 0, 2, 0, 2, 0, 1, 2, 1, 0};
  for (int i = 0; i < 8; ++i) payload.push_back(uint8_t(i));
  const std::string pack = file("u.pack");
  write_file(pack, packmaker::build_pack({{"whole", 39, 2, 2, 0, 0, payload}}, 0, 0));
  const testing_support::ToolRun l = run({"list", "--json", pack});
  ASSERT_EQ(l.status, 0) << l.err;
  const json doc = json::parse(l.out);
  EXPECT_TRUE(doc["entries"][0]["tiled_picture"].is_null()) << l.out;
  const testing_support::ToolRun x = run({"extract", pack, "whole", "-o", file("out")});
  EXPECT_EQ(x.status, 1);
  EXPECT_NE(x.err.find("is damaged"), std::string::npos) << x.err;
}

}  // namespace
