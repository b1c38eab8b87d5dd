// SPDX-License-Identifier: MIT
// The pakmora tool on JPEG blocks, run as a separate process on packs whose
// blocks hold streams libjpeg-turbo wrote: list --json tells what each holds,
// info counts them, verify fails cut, malformed and mis-sized blocks and
// warns of streams a baseline device decoder cannot take, preview draws them,
// extract writes their streams as files.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "jpeg_facts.h"
#include "jpeg_maker.h"
#include "packmaker.h"
#include "pakmora.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;
using packmaker::SamplePicture;
using testing_support::c;
using testing_support::read_file;
using testing_support::ToolRun;
using testing_support::write_file;

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

jpeg_maker::Options shape(int components, int h, int v) {
  jpeg_maker::Options o;
  o.components = components;
  o.h = h;
  o.v = v;
  return o;
}

// One JPEG entry of the test pack and what list --json must say of it.
struct JpegEntry {
  const char *name;
  Bytes stream;         // the bare stream as libjpeg wrote it (or other bytes)
  uint16_t bw, bh;      // the block header's size
  size_t cut = 0;       // bytes of the stream kept, 0: all
  size_t trailing = 0;  // zero bytes after the stream
  // Expected:
  bool stream_present;
  const char *sof;  // nullptr: null
  const char *sampling;
  int orientation;  // 0: null
  bool device_baseline;
  bool malformed;
  bool size_differs;
};

// The order matters, because tests pick entries by position: 2 is "grey", 3 "rst", 4 "exif6", 7
// "cut", and the first six are the set without broken blocks. Append new entries at the end, and
// then adjust the counts that the info and verify tests spell out.
std::vector<JpegEntry> jpeg_entries() {
  jpeg_maker::Options exif;
  exif.exif = true;
  exif.exif_fields.orientation = 6;
  jpeg_maker::Options progressive;
  progressive.progressive = true;
  // One-by-one sampling makes each MCU 8x8 pixels, so the 24x16 frame has 3 x 2 = 6 of them,
  // enough for an interval of 2 to put markers inside the scan.
  jpeg_maker::Options restarts = shape(3, 1, 1);
  restarts.restart_interval = 2;
  const Bytes base = jpeg_maker::make_jpeg();
  // Every stream has a 24x16 frame, so "wrong" is wrong only through the 640x480 in its block
  // header. "cut" loses its last 10 bytes, and with them the EOI marker. "trail" keeps the full
  // stream and gains 5 zero bytes, which must not count as damage.
  return {
      {"base420", base, 24, 16, 0, 0, true, "baseline", "4:2:0", 0, true, false, false},
      {"full444", jpeg_maker::make_jpeg(shape(3, 1, 1)), 24, 16, 0, 0, true, "baseline", "4:4:4", 0,
       true, false, false},
      {"grey", jpeg_maker::make_jpeg(shape(1, 1, 1)), 24, 16, 0, 0, true, "baseline", "4:0:0", 0,
       true, false, false},
      {"rst", jpeg_maker::make_jpeg(restarts), 24, 16, 0, 0, true, "baseline", "4:4:4", 0, true,
       false, false},
      {"exif6", jpeg_maker::make_jpeg(exif), 24, 16, 0, 0, true, "baseline", "4:2:0", 6, true,
       false, false},
      {"prog", jpeg_maker::make_jpeg(progressive), 24, 16, 0, 0, true, "progressive", "4:2:0", 0,
       false, false, false},
      {"wrong", base, 640, 480, 0, 0, true, "baseline", "4:2:0", 0, true, false, true},
      {"cut", base, 24, 16, base.size() - 10, 0, true, "baseline", "4:2:0", 0, false, true, false},
      {"trail", base, 24, 16, 0, 5, true, "baseline", "4:2:0", 0, true, false, false},
  };
}

// Cuts first and pads second, so with both set the zeros would follow the shortened stream. The
// block header takes bw and bh from the entry and not from the stream, which is how a size
// mismatch gets into a pack.
Bytes block_of(const JpegEntry &j) {
  Bytes s = j.stream;
  if (j.cut) s.resize(j.cut);
  s.insert(s.end(), j.trailing, 0);
  return jpeg_maker::jpeg_block(s, j.bw, j.bh);
}

class CliJpeg : public testing_support::ToolTest {
 protected:
  // A raw pack of the given JPEG entries, with a picture of pixels first and
  // a type-38 block that holds no stream last.
  std::string make(const std::vector<JpegEntry> &jpegs, const std::string &name,
                   uint8_t tiled = 0) {
    std::vector<SamplePicture> pictures;
    pictures.push_back(
        packmaker::make_picture("pix", 1, packmaker::PixelKind::kGradient, 8, 4, 4, 4, 1));
    // The picture of pixels takes index 0, so JPEG entry i lands at pack index i + 1. The tests
    // rely on that shift, and on the block without a stream being the last entry.
    for (const JpegEntry &j : jpegs)
      pictures.push_back(
          SamplePicture{j.name, packmaker::kTypeJpeg, j.bw, j.bh, 0, 0, block_of(j)});
    // The 40 bytes asked for here follow an 8-byte block header: verify -v reports this entry as
    // 48 bytes.
    pictures.push_back(SamplePicture{"fake", packmaker::kTypeJpeg, 32, 24, 0, 0,
                                     packmaker::make_jpeg_block(32, 24, 40, 2)});
    const std::string path = file(name);
    write_file(path, packmaker::build_pack(pictures, tiled, tiled ? 2 : 0));
    return path;
  }
};

TEST_F(CliJpeg, ListJsonTellsWhatEachBlockHolds) {
  const std::vector<JpegEntry> jpegs = jpeg_entries();
  const std::string raw = make(jpegs, "raw.pack", 1);
  // A compressed tiled pack copies the blocks: it must tell the same.
  std::string packed = file("packed.pack");
  {
    testing_support::MessageLog quiet;
    std::string in = raw;
    Pakmora().res_pic_compress(c(in), c(packed), true);
    ASSERT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
  }
  for (const std::string &pack : {raw, packed}) {
    SCOPED_TRACE(pack);
    ToolRun r = run({"list", "--json", pack});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["version"], 1);
    const json &entries = doc["entries"];
    ASSERT_EQ(entries.size(), jpegs.size() + 2);
    EXPECT_TRUE(entries[0]["jpeg"].is_null());  // a picture of pixels

    for (size_t i = 0; i < jpegs.size(); ++i) {
      const JpegEntry &j = jpegs[i];
      SCOPED_TRACE(j.name);
      const json &g = entries[i + 1]["jpeg"];
      ASSERT_TRUE(g.is_object());
      EXPECT_EQ(g["stream"], j.stream_present);
      EXPECT_EQ(g["status"], j.malformed ? "malformed" : "ok");
      EXPECT_EQ(g["sof"], j.sof);
      EXPECT_EQ(g["block_width"], j.bw);
      EXPECT_EQ(g["block_height"], j.bh);
      // Width and height come from the frame in the stream, so they stay 24 and 16 for "wrong"
      // too, whose block_width and block_height are 640 and 480.
      EXPECT_EQ(g["width"], 24);
      EXPECT_EQ(g["height"], 16);
      EXPECT_EQ(g["size_differs"], j.size_differs);
      EXPECT_EQ(g["sampling"], j.sampling);
      EXPECT_EQ(g["components"], std::string(j.sampling) == "4:0:0" ? 1 : 3);
      EXPECT_EQ(g["component_list"].size(), g["components"]);
      if (j.orientation)
        EXPECT_EQ(g["exif_orientation"], j.orientation);
      else
        EXPECT_TRUE(g["exif_orientation"].is_null());
      EXPECT_EQ(g["device_baseline"], j.device_baseline);
      // A reason is due for "prog" and "cut", the two entries that are not baseline for a device;
      // a mere size mismatch, as in "wrong", gets none.
      EXPECT_EQ(g["reason"].is_null(), j.device_baseline);
      // The stream starts right after the 8-byte block header, and offsets count from the start of
      // the block, which is why 8 is added to the stream length further down.
      EXPECT_EQ(g["stream_offset"], 8);
      EXPECT_EQ(g["trailing"], j.trailing);
      EXPECT_EQ(g["error_offset"].is_null(), !j.malformed);
      // A cut stream has no EOI to measure to, so its end is not checked. For "trail" the end must
      // come before the five zero bytes, which j.stream does not include.
      if (!j.malformed) {
        EXPECT_EQ(g["stream_end"], 8 + j.stream.size());
        EXPECT_GT(g["scan_bytes"].get<uint64_t>(), 0u);
        EXPECT_GE(g["huffman_tables"].size(), 2u);
        EXPECT_GE(g["quant_tables"].size(), 1u);
      }
    }
    // Pack index 4 is "rst", the entry at position 3 of the table. With 6 MCUs, markers fall after
    // the second and the fourth; none follows the sixth, since the scan ends there, which makes 2.
    EXPECT_EQ(entries[4]["jpeg"]["restart_interval"], 2);
    EXPECT_EQ(entries[4]["jpeg"]["restart_markers"], 2);  // 6 MCUs, a marker every 2
    const json &fake = entries[jpegs.size() + 1]["jpeg"];
    EXPECT_EQ(fake["stream"], false);
    EXPECT_TRUE(fake["sof"].is_null());
    EXPECT_TRUE(fake["width"].is_null());
    EXPECT_EQ(fake["device_baseline"], false);
    EXPECT_EQ(fake["reason"], "no JPEG stream (SOI) after the block header");
  }
}

// The ten blocks are the nine of the table plus "fake". The 7 baseline ones are base420, full444,
// grey, rst, exif6, wrong and trail, so neither a size mismatch nor trailing bytes take a block
// out of that group; prog, cut and fake fill the other kinds.
TEST_F(CliJpeg, InfoCountsBlocksByKindAndSizeMismatches) {
  const std::string pack = make(jpeg_entries(), "in.pack");
  ToolRun r = run({"info", pack});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "JPEG blocks: 10, ")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n  kinds: 7 baseline, 1 progressive, 1 malformed, 1 no stream\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "\n  baseline device decoders take 7 of 10\n")) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "\n  frame size differs from the block header: 1 (\"wrong\": frame 24x16, "
                       "header 640x480)\n"))
      << r.out;
}

TEST_F(CliJpeg, VerifyFailsBrokenBlocksAndWarnsOfOthers) {
  const std::vector<JpegEntry> all = jpeg_entries();
  {
    SCOPED_TRACE("a cut and a mis-sized block");
    // Exactly "wrong" and "cut" fail, out of 11 entries: the picture, nine table entries and
    // "fake". "prog" is a warning and does not by itself change the exit status, as the next block
    // shows.
    ToolRun r = run({"verify", make(all, "all.pack")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        contains(r.out, "\"wrong\": JPEG SIZE MISMATCH (frame 24x16, block header 640x480)\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out,
                         "\"cut\": JPEG MALFORMED (the stream is cut inside entropy-coded "
                         "data, at byte "))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\"prog\": warning: JPEG not baseline (progressive coding)\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "\"base420\"")) << r.out;
    EXPECT_FALSE(contains(r.out, "\"fake\"")) << r.out;  // no stream: noted with -v only
    EXPECT_TRUE(contains(r.out,
                         "verify: 2 of 11 entries failed the JPEG check; 1 JPEG block is "
                         "not baseline (warning)\n"))
        << r.out;
    testing_support::expect_one_error_line(r, "failed the JPEG check");
  }
  const std::vector<JpegEntry> sound(all.begin(), all.begin() + 6);  // up to "prog"
  const std::string pack = make(sound, "sound.pack");
  {
    SCOPED_TRACE("sound blocks, one progressive");
    ToolRun r = run({"verify", "-v", pack});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"prog\": warning: JPEG not baseline (progressive coding)\n"));
    EXPECT_TRUE(contains(r.out, "\"fake\": ok (48 bytes; JPEG block without a stream)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "; 1 JPEG block is not baseline (warning)\n")) << r.out;
  }
  {
    SCOPED_TRACE("--strict");
    // --strict turns the warning for "prog" and the pass of "fake" into failures. The summary then
    // ends right after the failure count, without the part about blocks that are not baseline.
    ToolRun r = run({"verify", "--strict", pack});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "\"prog\": JPEG NOT BASELINE (progressive coding)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"fake\": JPEG NO STREAM (")) << r.out;
    EXPECT_TRUE(contains(r.out, "verify: 2 of 8 entries failed the JPEG check\n")) << r.out;
  }
}

// The first segment of marker in a bare stream: where its FF stands.
size_t segment_at(const Bytes &s, uint8_t marker) {
  // Starts past the two bytes of SOI and needs four readable bytes, marker and length, at each
  // step. It suits segments ahead of the scan; entropy-coded data has no lengths to hop by.
  for (size_t at = 2; at + 4 <= s.size();) {
    if (s[at + 1] == marker) return at;
    // The big-endian length counts its own two bytes but not the marker, hence the 2 added. A
    // segment that starts FF C4 00 1F has length 31, and the next one stands 33 bytes on.
    at += 2 + (size_t(s[at + 2]) << 8 | s[at + 3]);
  }
  ADD_FAILURE() << "no marker " << int(marker);
  return 0;
}

// Each of the four blocks passes plain verify and fails --strict for a different reason: no block
// header, a DC symbol, sampling factors, no stream.
TEST_F(CliJpeg, VerifyIsStrictWhereADeviceDecoderFails) {
  const Bytes base = jpeg_maker::make_jpeg();  // 4:2:0
  Bytes dc16 = base, odd = base;
  // The segment opens with 2 marker bytes, 2 length bytes and 1 table id, so the 16 code counts
  // start at 5 and the first symbol at 21. The value 16 lies above 11, the limit for 8-bit
  // samples.
  dc16[segment_at(dc16, 0xC4) + 5 + 16] = 16;  // the first DC table's first symbol
  const size_t sof = segment_at(odd, 0xC0);
  // Component records of 3 bytes (id, factors, table) start at offset 10, which puts the factors
  // of Y at 11, Cb at 14 and Cr at 17. In 0x12 the high half is the horizontal factor 1 and the
  // low half the vertical factor 2.
  odd[sof + 14] = odd[sof + 17] = 0x12;  // Y 2x2 over chroma 1x2: 4:2:2 by ratio only
  std::vector<SamplePicture> pictures = {
      {"bare", packmaker::kTypeJpeg, 24, 16, 0, 0, base},  // no "JPEG" block header
      {"dc16", packmaker::kTypeJpeg, 24, 16, 0, 0, jpeg_maker::jpeg_block(dc16, 24, 16)},
      {"odd", packmaker::kTypeJpeg, 24, 16, 0, 0, jpeg_maker::jpeg_block(odd, 24, 16)},
      {"fake", packmaker::kTypeJpeg, 32, 24, 0, 0, packmaker::make_jpeg_block(32, 24, 40, 2)},
  };
  const std::string pack = file("strict.pack");
  write_file(pack, packmaker::build_pack(pictures, 0, 0));

  ToolRun plain = run({"verify", pack});
  EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_TRUE(contains(plain.out,
                       "\"dc16\": warning: JPEG not baseline (a DC Huffman symbol above 11 in "
                       "an 8-bit frame)\n"))
      << plain.out;
  EXPECT_TRUE(contains(plain.out, "\"odd\": warning: JPEG not baseline (sampling factors"))
      << plain.out;
  EXPECT_FALSE(contains(plain.out, "\"bare\"")) << plain.out;

  ToolRun strict = run({"verify", "--strict", pack});
  EXPECT_EQ(strict.status, 1);
  EXPECT_TRUE(contains(strict.out, "\"bare\": JPEG NO BLOCK HEADER (")) << strict.out;
  EXPECT_TRUE(contains(strict.out, "\"dc16\": JPEG NOT BASELINE (a DC Huffman symbol"))
      << strict.out;
  EXPECT_TRUE(contains(strict.out, "\"odd\": JPEG NOT BASELINE (sampling")) << strict.out;
  EXPECT_TRUE(contains(strict.out, "\"fake\": JPEG NO STREAM (")) << strict.out;
  EXPECT_TRUE(contains(strict.out, "verify: 4 of 4 entries failed the JPEG check\n")) << strict.out;

  // list --json says malformed only of what verify fails; factors named as they are.
  ToolRun list = run({"list", "--json", pack});
  ASSERT_EQ(list.status, 0) << list.err;
  const json entries = json::parse(list.out)["entries"];
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["jpeg"]["status"], "ok");
  EXPECT_EQ(entries[0]["jpeg"]["block_header"], false);
  EXPECT_EQ(entries[1]["jpeg"]["device_baseline"], false);
  // The ratio alone would read 4:2:2 and hide why the stream is not baseline for a device, so the
  // factors are listed as they are, in the order Y, Cb, Cr.
  EXPECT_EQ(entries[2]["jpeg"]["sampling"], "2x2,1x2,1x2");
  EXPECT_EQ(entries[2]["jpeg"]["device_baseline"], false);
  EXPECT_EQ(entries[3]["jpeg"]["status"], "no stream");

  ToolRun x = run({"extract", pack, "odd", "-o", file("odd.jpg")});
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_TRUE(contains(x.err, "3 components Y 2x2, Cb 1x2, Cr 1x2")) << x.err;
}

TEST_F(CliJpeg, PreviewDrawsDecodedBlocksAndBoxesTheRest) {
  const std::vector<JpegEntry> jpegs = jpeg_entries();
  const std::string pack = make(jpegs, "in.pack");
  const std::string dir = file("preview");
  ToolRun r = run({"preview", pack, "-o", dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "; 2 JPEG blocks do not decode (shown as boxes)")) << r.err;
  const std::vector<uint8_t> page = read_file(dir + "/index.html");
  const std::string html(page.begin(), page.end());

  for (size_t i = 0; i < jpegs.size(); ++i) {
    const JpegEntry &j = jpegs[i];
    SCOPED_TRACE(j.name);
    // File names begin with the pack index in three digits: the first JPEG entry has index 1 and
    // gives 001-base420.png. The padding here covers indexes up to 99.
    const std::string png =
        dir + "/" + (i + 1 < 10 ? "00" : "0") + std::to_string(i + 1) + "-" + j.name + ".png";
    EXPECT_TRUE(contains(html, "<b>" + std::string(j.name) + "</b>type 38, JPEG block"));
    if (j.malformed) {
      EXPECT_FALSE(fs::exists(png));
      EXPECT_TRUE(contains(html, "does not decode (")) << html;
      continue;
    }
    // The PNG holds what libjpeg decodes from the stream, as RGB or grey.
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    std::string error;
    ASSERT_TRUE(packmaker::load_png_rgba(png, w, h, rgba, error)) << error;
    pakmora_cli::DecodedJpeg d;
    ASSERT_TRUE(pakmora_cli::decode_jpeg(j.stream.data(), j.stream.size(), 1u << 20, d, error));
    ASSERT_EQ(w, d.width);
    ASSERT_EQ(h, d.height);
    // Compares red, green and blue but not alpha. A grey stream decodes to one channel, so its
    // single sample must appear in all three.
    for (size_t p = 0; p < size_t(w) * h; ++p)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(rgba[4 * p + size_t(k)],
                  d.pixels[p * size_t(d.channels) + size_t(d.channels == 1 ? 0 : k)])
            << p;
  }
  // Facts in the captions; the block without a stream is a box.
  EXPECT_TRUE(contains(html,
                       "progressive 24x16, 3 components 4:2:0, not for a baseline device "
                       "decoder: progressive coding"))
      << html;
  EXPECT_TRUE(contains(html, "baseline 24x16, 3 components 4:2:0, Exif orientation 6")) << html;
  EXPECT_TRUE(contains(html, "block header says 640x480")) << html;
  EXPECT_TRUE(contains(html, "does not decode (no JPEG stream)")) << html;
}

TEST_F(CliJpeg, ExtractWritesTheStream) {
  const std::vector<JpegEntry> jpegs = jpeg_entries();
  const std::string pack = make(jpegs, "in.pack");
  const Bytes &base = jpegs[0].stream;
  // The stream is asked for by the file extension, in either case (a.jpg, b.JPEG), or by --jpeg,
  // which makes c.bin acceptable as a name. The expected bytes are the streams as they were made,
  // without block header or padding.
  const struct {
    std::vector<std::string> args;
    std::string name;
    Bytes expect;
  } cases[] = {
      {{"base420"}, "a.jpg", base},
      {{"grey"}, "b.JPEG", jpegs[2].stream},
      {{"exif6", "--jpeg"}, "c.bin", jpegs[4].stream},
      {{"trail"}, "d.jpg", base},  // the bytes after EOI are left out
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> args = {"extract", pack};
    args.insert(args.end(), k.args.begin(), k.args.end());
    args.insert(args.end(), {"-o", file(k.name)});
    ToolRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file(k.name)), k.expect);
    EXPECT_TRUE(contains(r.err, "JPEG stream, " + std::to_string(k.expect.size()) + " bytes"))
        << r.err;
  }
  {
    SCOPED_TRACE("to standard output");
    ToolRun r = run({"extract", pack, "rst", "--jpeg", "-o", "-", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), jpegs[3].stream);
  }
  {
    SCOPED_TRACE("a cut stream: written as it stands, with a warning");
    ToolRun r = run({"extract", pack, "cut", "-o", file("cut.jpg"), "-q"});
    EXPECT_EQ(r.status, 0);
    // The file must hold exactly the bytes the block kept, base.size() - 10 of them. The exit
    // status stays 0, and -q does not silence the warning.
    EXPECT_EQ(read_file(file("cut.jpg")), Bytes(base.begin(), base.begin() + long(jpegs[7].cut)));
    testing_support::expect_one_error_line(r, "warning: the stream of \"cut\" is malformed");
  }
  // Each argument list ends with the output path, because the loop takes args.back() as the file
  // that must not exist after the failure. "base420" fails here because neither its output name
  // nor an option asks for the stream.
  const struct {
    std::vector<std::string> args;
    const char *says;
  } failures[] = {
      {{"fake", "-o", file("f.jpg")}, "\"fake\" holds no JPEG stream"},
      {{"pix", "-o", file("p.jpg")}, "\"pix\" is a picture of pixels, not a JPEG block"},
      {{"pix", "--jpeg", "-o", file("p.bin")}, "not a JPEG block"},
      {{"base420", "-o", file("x.bin")}, "(its stream: -o FILE.jpg or --jpeg)"},
  };
  for (const auto &k : failures) {
    SCOPED_TRACE(k.says);
    std::vector<std::string> args = {"extract", pack};
    args.insert(args.end(), k.args.begin(), k.args.end());
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 1);
    testing_support::expect_one_error_line(r, k.says);
    EXPECT_FALSE(fs::exists(args.back()));
  }
  expect_usage_error({"extract", pack, "base420", "--jpeg", "--png", "-o", file("y.png")},
                     "--jpeg and --png exclude each other");
  expect_usage_error({"extract", pack, "base420", "--jpeg", "--region", "0,0,1,1", "-o", file("y")},
                     "a JPEG stream is written whole");
}

}  // namespace
