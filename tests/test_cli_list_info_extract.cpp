// SPDX-License-Identifier: MIT
// The pakmora tool's commands that look inside packs, run as a separate
// process: list --json (parsed, and checked against the bytes of the pack),
// info, extract (raw pixels and PNG, whole pictures and rectangles), and the
// -j option of the converting commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "internal.h"
#include "pack_view.h"
#include "packmaker.h"
#include "pakmora.h"
#include "pixel_layout.h"
#include "png_writer.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::c;
using testing_support::expect_one_error_line;
using testing_support::read_file;
using testing_support::ToolRun;
using testing_support::ViewEntry;
using testing_support::write_file;

// The forms a pack of the test pictures takes.
enum class Form { kRaw, kRawTiled, kLz4, kTiled1, kTiled2, kTiled3, kBackTiled };

// Pairs the header bytes of a pack with what its entries hold; the two are independent. "raw,
// tiled header" and "decompressed from tiles" have a tiled header over uncompressed pictures, so
// the tool must not judge entries by the header alone.
struct FormCase {
  const char *label;
  Form form;
  uint8_t tiled, method;
  bool compressed;  // the entries hold compressed pictures
};

// Some tests pick rows by position, 2 for untiled LZ4 and 4 for LZ4 tiles, and others look rows up
// by form, so keep the order and one row per form.
const FormCase kForms[] = {
    {"raw", Form::kRaw, 0, 0, false},
    {"raw, tiled header", Form::kRawTiled, 1, 2, false},
    {"LZ4 blocks", Form::kLz4, 0, 0, true},
    {"run-length tiles", Form::kTiled1, 1, 1, true},
    {"LZ4 tiles", Form::kTiled2, 1, 2, true},
    {"raw tiles", Form::kTiled3, 1, 3, true},
    {"decompressed from tiles", Form::kBackTiled, 1, 2, false},
};

// Bytes 6..12 and 15 of the header, which only the pack's maker gives a
// meaning: they must show in the listing as they stand.
const uint8_t kHeaderExtra[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAB};

const packmaker::SamplePicture &picture(const std::string &name) {
  // An unknown name records a failure and yields the first picture, so the caller still gets a
  // usable reference while the test is already marked as failed.
  for (const auto &p : packmaker::test_pictures())
    if (p.name == name) return p;
  ADD_FAILURE() << "no test picture " << name;
  return packmaker::test_pictures()[0];
}

// Copies the rectangle row by row out of the uncompressed sample, whose rows follow each other
// without padding. The rectangle must lie inside the picture, as nothing here checks it.
std::vector<uint8_t> cut(const packmaker::SamplePicture &p, uint32_t x, uint32_t y, uint32_t w,
                         uint32_t h) {
  const size_t bpp = size_t(packmaker::bytes_per_pixel(p.type));
  std::vector<uint8_t> out;
  for (uint32_t r = 0; r < h; ++r) {
    // For x 17, y 9 in the 100 pixels wide "grad0001" with 2-byte pixels, the first row starts at
    // byte (9 * 100 + 17) * 2 = 1834, and 30 pixels take 60 bytes.
    const auto from = p.payload.begin() + long((size_t(y + r) * p.width + x) * bpp);
    out.insert(out.end(), from, from + long(w * bpp));
  }
  return out;
}

// Intermediate packs are made through io, while names() looks at work, so a test that checks what
// the tool left behind sees the finished pack but not the steps that led to it.
class CliPackTools : public testing_support::ToolTest {
 protected:
  // The test pictures in the given form, as the file name.
  std::string make(const FormCase &f, const std::string &name) {
    std::string raw = io.file("raw-" + name), packed = io.file("packed-" + name);
    write_file(raw,
               packmaker::build_pack(packmaker::test_pictures(), f.tiled, f.method, kHeaderExtra));
    std::string result = raw;
    testing_support::MessageLog quiet;
    Pakmora lib;
    // The form decompressed from tiles has compressed set to false, because its final entries are
    // raw, yet it must pass through compression first. The second check on the form then undoes
    // it, which leaves type 39 over raw pixels.
    if (f.compressed || f.form == Form::kBackTiled) {
      lib.res_pic_compress(c(raw), c(packed), true);
      EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
      result = packed;
    }
    if (f.form == Form::kBackTiled) {
      result = io.file("back-" + name);
      lib.res_pic_decompress(c(packed), c(result));
      EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    }
    // copy_file throws when the target exists, which is why loops over several forms remove the
    // pack at the end of each round.
    fs::copy_file(result, file(name));
    return file(name);
  }

  std::set<std::string> names() const { return work.names(); }
};

// A stored tiled picture's header and tile sizes, read here from its bytes.
struct TiledExpect {
  // Set for raw pixels stored in one piece after the header, with no tile table. The tile count is
  // then 0, as for a picture without pixels, and the listing must give null for the smallest tile.
  bool whole;
  uint64_t tiles;
  uint32_t smallest, largest;
};

TiledExpect tiled_expect(const std::vector<uint8_t> &payload, const pakmora::TiledHeader &h) {
  const uint64_t raw = uint64_t(h.width) * h.height * h.bytes_per_pixel;
  if (raw == 0) return {false, 0, 0, 0};  // a picture without pixels has no tiles
  // Must come after the test for no pixels: with raw at 0, a bare 16-byte header would satisfy
  // this size check and pass for a whole picture.
  if (h.magic == pakmora::kMagicRaw && payload.size() == 16 + raw) return {true, 0, 0, 0};
  // Rounds up in both directions, so partial tiles at the right and bottom edges count. A width of
  // 70 over tiles 32 wide, say, gives (70 + 31) / 32 = 3 columns.
  const uint64_t tiles = uint64_t((h.width + h.tile_width - 1) / h.tile_width) *
                         ((h.height + h.tile_height - 1) / h.tile_height);
  uint32_t lo = UINT32_MAX, hi = 0;
  for (uint64_t t = 0; t < tiles; ++t) {
    // Behind the 16-byte header stands a table of 8-byte records with the tile's size in the
    // second word: the size of tile 2 is read at 16 + 16 + 4 = 36. The payload is taken to hold
    // the whole table.
    const uint32_t n = pakmora::get_u32(payload.data() + 16 + 8 * t + 4);
    lo = std::min(lo, n), hi = std::max(hi, n);
  }
  return {false, tiles, lo, hi};
}

// The pixel size of an entry as stored: a tiled picture's own, the size
// its payload shows for type 39 after decompression, else the type's.
uint64_t stored_bytes_per_pixel(const ViewEntry &v) {
  if (v.entry.type != 39) return uint64_t(packmaker::bytes_per_pixel(v.entry.type));
  // A payload under 16 bytes cannot hold a tiled header; 0 then stands for no known magic, and the
  // division below decides.
  const uint32_t magic = v.payload.size() >= 16 ? pakmora::get_u32(v.payload.data()) : 0;
  if (magic == pakmora::kMagicLz4 || magic == pakmora::kMagicRle || magic == pakmora::kMagicRaw)
    return v.payload[13];
  // A decompressed 100x75 picture of 15000 bytes gives 15000 / 7500 = 2. Without pixels the result
  // is 2, to avoid dividing by zero; the caller multiplies it by a zero area, so the value has no
  // effect on its total.
  const uint64_t pixels = uint64_t(v.size.width) * v.size.height;
  return pixels ? v.payload.size() / pixels : 2;
}

// list --json in every form: a document that parses, and whose every field
// is what the pack's bytes say.
TEST_F(CliPackTools, ListJsonMatchesThePackBytes) {
  for (const FormCase &f : kForms) {
    SCOPED_TRACE(f.label);
    const std::string pack = make(f, "in.pack");
    const std::vector<uint8_t> bytes = read_file(pack);
    const std::vector<ViewEntry> view = testing_support::entries_of(bytes);
    ToolRun r = run({"list", "--json", pack});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);  // throws, failing the test, when it is no JSON

    EXPECT_EQ(doc["schema"], "pakmora-list");
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["path"], pack);
    EXPECT_EQ(doc["file_size"], bytes.size());
    EXPECT_EQ(doc["header"]["count"], view.size());
    EXPECT_EQ(doc["header"]["tiled"], f.tiled);
    EXPECT_EQ(doc["header"]["tile_method"], f.method);
    // Header bytes 6 to 12 come first and byte 15 last, joined without a gap, which is why ab
    // follows 07 directly.
    EXPECT_EQ(doc["header"]["uninterpreted_hex"], "01020304050607ab");
    const json &entries = doc["entries"];
    ASSERT_EQ(entries.size(), view.size());
    size_t tiled_pictures = 0;
    for (size_t i = 0; i < view.size(); ++i) {
      const ViewEntry &v = view[i];
      const json &e = entries[i];
      SCOPED_TRACE(v.entry.name);
      EXPECT_EQ(e["index"], i);
      EXPECT_EQ(e["name"], v.entry.name);
      EXPECT_EQ(e["type"], v.entry.type);
      EXPECT_EQ(e["width"], v.size.width);
      EXPECT_EQ(e["height"], v.size.height);
      EXPECT_EQ(e["offset"], v.entry.offset);
      // Each entry has 4 bytes ahead of its payload, so the payload starts 4 further on and is 4
      // shorter than the entry.
      EXPECT_EQ(e["payload_offset"], v.entry.offset + 4);
      EXPECT_EQ(e["entry_length"], v.entry.length);
      EXPECT_EQ(e["payload_length"], v.entry.length - 4);

      // Packs keep the order of test_pictures(), compressed or not, so index i means the same
      // picture in both lists.
      const packmaker::SamplePicture &p = packmaker::test_pictures()[i];
      uint64_t bpp = uint64_t(packmaker::bytes_per_pixel(p.type));
      // JPEG blocks are copied as they are even into tiled packs, and decompressed packs hold no
      // tiled pictures despite their tiled header, so all three conditions are needed.
      const bool tiled = f.compressed && f.tiled && p.type != packmaker::kTypeJpeg;
      if (!tiled) {
        EXPECT_TRUE(e["tiled_picture"].is_null());
      } else {
        ++tiled_pictures;
        ASSERT_GE(v.payload.size(), 16u);
        const pakmora::TiledHeader h = pakmora::read_tiled_header(v.payload.data());
        const TiledExpect t = tiled_expect(v.payload, h);
        const json &tp = e["tiled_picture"];
        ASSERT_TRUE(tp.is_object());
        EXPECT_EQ(tp["magic"], std::string(v.payload.begin(), v.payload.begin() + 4));
        EXPECT_EQ(tp["magic_value"], h.magic);
        EXPECT_EQ(tp["layout"], t.whole ? "whole" : "tiles");
        EXPECT_EQ(tp["width"], h.width);
        EXPECT_EQ(tp["tile_width"], h.tile_width);
        EXPECT_EQ(tp["tile_height"], h.tile_height);
        EXPECT_EQ(tp["pixel_format"], h.pixel_format);
        EXPECT_EQ(tp["bytes_per_pixel"], h.bytes_per_pixel);
        EXPECT_EQ(tp["tile_count"], h.tile_count);
        EXPECT_EQ(tp["tiles"], t.tiles);
        if (t.tiles == 0) {
          EXPECT_TRUE(tp["smallest_tile"].is_null());
        } else {
          EXPECT_EQ(tp["smallest_tile"], t.smallest);
          EXPECT_EQ(tp["largest_tile"], t.largest);
        }
        bpp = h.bytes_per_pixel;  // type 39 itself says nothing of the pixels
      }
      const uint64_t raw = uint64_t(v.size.width) * v.size.height * bpp;
      if (p.type == packmaker::kTypeJpeg) {
        EXPECT_EQ(e["bytes_per_pixel"], 2);  // as every code outside the size table
      } else {
        EXPECT_EQ(e["bytes_per_pixel"], bpp);
        EXPECT_EQ(e["raw_size"], raw);
      }
      if (e["raw_size"] == 0) {
        // A picture without pixels has a raw size of 0, for which no ratio can be formed; the
        // field must be null and not 0.
        EXPECT_TRUE(e["ratio"].is_null());
      } else {
        // Whole per cent, rounded down: 1000 stored bytes of 15000 raw give 6. The raw size is
        // taken from the listing, since for JPEG blocks it was not compared above.
        EXPECT_EQ(e["ratio"], uint64_t(v.entry.length - 4) * 100 / e["raw_size"].get<uint64_t>());
      }
    }
    if (f.compressed && f.tiled) {
      // Guards against the tiled branch being skipped unnoticed, in which case the checks inside
      // it would prove nothing.
      EXPECT_GT(tiled_pictures, 10u);
    }

    // The same document into a file; nothing on standard output then.
    ToolRun to_file = run({"list", "--json", pack, "-o", file("list.json")});
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "");
    const std::vector<uint8_t> written = read_file(file("list.json"));
    EXPECT_EQ(std::string(written.begin(), written.end()), r.out);
    fs::remove(file("list.json"));
    fs::remove(pack);
  }
}

// Names are bytes: the JSON string shows UTF-8 as it is, every other byte
// as U+FFFD or an escape, and name_hex keeps the bytes exactly.  An empty
// pack lists no entries.
TEST_F(CliPackTools, ListJsonNamesAndEmptyPack) {
  std::vector<packmaker::SamplePicture> pics = {
      packmaker::make_picture("full8chr", 30, packmaker::PixelKind::kFlat, 2, 2, 2, 2, 1),
      packmaker::make_picture("q\"\\\x01", 30, packmaker::PixelKind::kFlat, 2, 2, 2, 2, 1),
      packmaker::make_picture("\xc3\xa9t\xff", 30, packmaker::PixelKind::kFlat, 2, 2, 2, 2, 1),
      packmaker::make_picture("", 30, packmaker::PixelKind::kFlat, 2, 2, 2, 2, 1),
  };
  write_file(file("names.pack"), packmaker::build_pack(pics, 0, 0));
  ToolRun r = run({"list", "--json", file("names.pack")});
  ASSERT_EQ(r.status, 0) << r.err;
  const json doc = json::parse(r.out);
  struct Case {
    const char *name, *hex;
  };
  // Rows stand in the order of pics. The bytes c3 a9 are valid UTF-8 and survive in the parsed
  // name, while name_hex for the same entry still shows the original ff.
  const Case cases[] = {
      {"full8chr", "66756c6c38636872"},
      {"q\"\\\x01", "71225c01"},
      {"\xc3\xa9t\xef\xbf\xbd", "c3a974ff"},  // the stray 0xFF shows as U+FFFD
      {"", ""},
  };
  ASSERT_EQ(doc["entries"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(doc["entries"][i]["name"], cases[i].name) << i;
    EXPECT_EQ(doc["entries"][i]["name_hex"], cases[i].hex) << i;
  }
  // Pure ASCII on the wire, whatever the names hold.
  EXPECT_TRUE(std::all_of(r.out.begin(), r.out.end(), [](char ch) { return ch > 0; }));

  write_file(file("empty.pack"), packmaker::build_pack({}, 0, 0));
  ToolRun e = run({"list", "--json", file("empty.pack")});
  ASSERT_EQ(e.status, 0) << e.err;
  const json empty = json::parse(e.out);
  EXPECT_EQ(empty["header"]["count"], 0);
  EXPECT_TRUE(empty["entries"].is_array());
  EXPECT_TRUE(empty["entries"].empty());
}

// info: raw or compressed as the type codes say, entries per type, and the
// total raw and stored sizes of the pictures.
TEST_F(CliPackTools, InfoSaysWhatThePackHolds) {
  struct Case {
    Form form;
    const char *look;
    std::vector<std::string> type_lines;  // as they begin: code, then count
  };
  // Of the 17 entries, 15 are pictures and 2 are JPEG blocks. Tiling gives all 15 the type 39, and
  // decompressing leaves them at 39, so for that form it is the payload sizes that tell raw from
  // compressed.
  const Case cases[] = {
      {Form::kRaw,
       "looks raw: type codes 1, 11, 30, 32, 34, 36 are renamed by compression",
       {"  1        3 entries   2-byte pixels", "  38       2 entries   JPEG blocks"}},
      {Form::kLz4,
       "looks compressed: type codes 14, 15, 31, 33 come only from compression",
       {"  14       3 entries   2-byte pixels  compressed form of 1",
        "  35       1 entry     2-byte pixels"}},
      {Form::kTiled2,
       "looks compressed: type code 39 comes only from compression",
       {"  39      15 entries", "  38       2 entries"}},
      {Form::kBackTiled,
       "type codes tell nothing; payload sizes look raw",
       {"  39      15 entries", "pictures decompressed from tiles"}},
  };
  for (const Case &k : cases) {
    // The result is dereferenced without a test for the end, so every form listed above must have
    // a row in kForms.
    const FormCase &f = *std::find_if(std::begin(kForms), std::end(kForms),
                                      [&](const FormCase &x) { return x.form == k.form; });
    SCOPED_TRACE(f.label);
    const std::string pack = make(f, "in.pack");
    ToolRun r = run({"info", pack});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match at the start alone, which makes this a prefix test. The text
    // "tile method 2" is fixed, so a tiled form added to the cases must use method 2.
    EXPECT_EQ(r.out.rfind(pack + ": 17 entries, " + std::to_string(fs::file_size(pack)) +
                              " bytes, " + (f.tiled ? "tiled (tile method 2)" : "untiled") + "\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\n" + std::string(k.look) + "\n"), std::string::npos) << r.out;
    for (const std::string &line : k.type_lines)
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

    // Totals, worked out here from the entry table.
    uint64_t pictures = 0, raw = 0, stored = 0;
    const std::vector<ViewEntry> view = testing_support::entries_of(read_file(pack));
    for (size_t i = 0; i < view.size(); ++i) {
      const packmaker::SamplePicture &p = packmaker::test_pictures()[i];
      if (p.type == packmaker::kTypeJpeg) continue;
      ++pictures, stored += view[i].entry.length - 4;
      raw += uint64_t(p.width) * p.height * stored_bytes_per_pixel(view[i]);
    }
    EXPECT_NE(r.out.find("pictures: " + std::to_string(pictures) + ", raw " + std::to_string(raw) +
                         " bytes, stored " + std::to_string(stored) + " bytes ("),
              std::string::npos)
        << r.out;
    fs::remove(pack);
  }
}

// info says when untiled LZ4 pictures are large enough that a GUI drawing
// them in pieces would decode each whole per piece; tiled and raw forms of the
// same pictures, and small pictures, get no such word.
TEST_F(CliPackTools, InfoSaysWhenTilesWouldServeAGui) {
  // The count and both names are fixed text, so adding another test picture above 32 KiB raw that
  // ends up as untiled LZ4 means changing this note.
  const char *note = "untiled LZ4: 2 pictures above 32 KiB raw (\"big32\", \"big01\"): ";
  for (Form form : {Form::kLz4, Form::kRaw, Form::kTiled2}) {
    const FormCase &f = *std::find_if(std::begin(kForms), std::end(kForms),
                                      [&](const FormCase &x) { return x.form == form; });
    SCOPED_TRACE(f.label);
    const std::string pack = make(f, "in.pack");
    ToolRun r = run({"info", pack});
    ASSERT_EQ(r.status, 0) << r.err;
    // One comparison covers both directions: the note must appear for untiled LZ4 and must be
    // absent for the raw and the tiled form.
    EXPECT_EQ(r.out.find(note) != std::string::npos, form == Form::kLz4) << r.out;
    fs::remove(pack);
  }
}

// extract: the rectangle's pixels as they stand, or a PNG of them in the
// layout chosen, in every form of the pack.
TEST_F(CliPackTools, ExtractWritesTheRectangle) {
  // x, y, w and h repeat the region as numbers for cut(), and span the whole picture when region
  // is empty. The layout matters for the PNG cases alone, as raw output goes through no pixel
  // conversion.
  struct Case {
    const char *name;
    std::vector<std::string> region;  // empty: the whole picture
    uint32_t x, y, w, h;
    bool png;
    std::vector<std::string> show;  // --show options
    pakmora_builder::PixelLayout layout;
  };
  using L = pakmora_builder::PixelLayout;
  // Rectangles touch borders as well as the inside: 39,29,1,1 is the last pixel of the 40x30
  // "noise11", and 31,0,39,45 ends at 31 + 39 = 70, the right edge of "odd70x45". Options appear
  // both with an equals sign and with a separate value.
  const Case cases[] = {
      {"grad0001", {}, 0, 0, 100, 75, false, {}, L::kRgb565},
      {"grad0001", {"--region", "17,9,30,20"}, 17, 9, 30, 20, false, {}, L::kRgb565},
      {"noise11", {"--region=39,29,1,1"}, 39, 29, 1, 1, false, {}, L::kBgra8888},
      {"odd70x45", {"--region", "31,0,39,45"}, 31, 0, 39, 45, false, {}, L::kBgra8888},
      {"grad0001", {"--region", "17,9,30,20"}, 17, 9, 30, 20, true, {}, L::kRgb565},
      {"grad0001", {}, 0, 0, 100, 75, true, {"--show", "1=bgr565"}, L::kBgr565},
      {"noise11", {}, 0, 0, 40, 30, true, {"--show", "30=a8,11=argb8888"}, L::kArgb8888},
      {"pairs030", {"--region", "5,5,20,3"}, 5, 5, 20, 3, true, {"--show=30=a8"}, L::kA8},
      {"row40x1", {}, 0, 0, 40, 1, true, {}, L::kRgb565a8},
  };
  for (const FormCase &f : kForms) {
    if (f.form == Form::kRawTiled || f.form == Form::kTiled1) continue;  // like their neighbours
    SCOPED_TRACE(f.label);
    const std::string pack = make(f, "in.pack");
    for (const Case &k : cases) {
      SCOPED_TRACE(std::string(k.name) + (k.region.empty() ? "" : " " + k.region.back()) +
                   (k.png ? " png" : ""));
      const std::string out = file(k.png ? "out.png" : "out.raw");
      std::vector<std::string> args = {"extract", pack, k.name, "-o", out};
      args.insert(args.end(), k.region.begin(), k.region.end());
      if (k.png) args.push_back("--png");
      args.insert(args.end(), k.show.begin(), k.show.end());
      ToolRun r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(std::string("extract: \"") + k.name + "\" ", 0), 0u) << r.err;
      const std::vector<uint8_t> want = cut(picture(k.name), k.x, k.y, k.w, k.h);
      // Decompressed tiled pictures are all type 39: the rule for their
      // old type no longer reaches them.
      const uint32_t bpp = uint32_t(packmaker::bytes_per_pixel(picture(k.name).type));
      // For "grad0001" with 1=bgr565, the expected layout is thus the default for 2-byte pixels in
      // that form and bgr565 in the others.
      const pakmora_builder::PixelLayout layout = f.form == Form::kBackTiled && !k.show.empty()
                                                      ? pakmora_builder::default_layout(bpp)
                                                      : k.layout;
      if (!k.png) {
        EXPECT_EQ(read_file(out), want);
      } else {
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgba, expect(size_t(k.w) * k.h * 4);
        std::string error;
        ASSERT_TRUE(packmaker::load_png_rgba(out, w, h, rgba, error)) << error;
        EXPECT_EQ(w, k.w);
        EXPECT_EQ(h, k.h);
        // The expectation itself comes from pixels_to_rgba, so this checks which pixels and which
        // layout were used, not the colour arithmetic.
        pakmora_builder::pixels_to_rgba(want.data(), size_t(k.w) * k.h, layout, expect.data());
        EXPECT_EQ(rgba, expect);
        // The text chunk names the layout: keyword, NUL, text.
        const std::vector<uint8_t> png = read_file(out);
        // Appending '\0' as a character keeps it inside the string, so the search below needs the
        // key and the layout name joined by that byte.
        const std::string chunk = std::string(pakmora_builder::kPngLayoutKey) + '\0' +
                                  pakmora_builder::layout_name(layout);
        EXPECT_NE(std::search(png.begin(), png.end(), chunk.begin(), chunk.end()), png.end());
      }
      fs::remove(out);
    }
    // Standard output takes the raw pixels too.
    ToolRun r = run({"extract", "-q", pack, "strip32", "-o", "-", "--region", "3,2,9,4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<uint8_t> want = cut(picture("strip32"), 3, 2, 9, 4);
    EXPECT_EQ(r.out, std::string(want.begin(), want.end()));
    // An empty picture gives an empty raw file.
    EXPECT_EQ(run({"extract", pack, "empty0", "-o", file("empty.raw")}).status, 0);
    EXPECT_EQ(fs::file_size(file("empty.raw")), 0u);
    fs::remove(file("empty.raw"));
    fs::remove(pack);
  }
}

// Failures of extract: exit 1, one line saying why, and no file left
// behind, neither the output nor a temporary one; an existing output is
// kept as it was.
TEST_F(CliPackTools, ExtractFailuresLeaveNothingBehind) {
  const std::string tiled = make(kForms[4], "tiled.pack"), lz4 = make(kForms[2], "lz4.pack");
  const std::vector<uint8_t> whole = read_file(tiled);
  write_file(file("junk"), {'n', 'o', ' ', 'p', 'a', 'c', 'k'});
  write_file(file("cut.pack"), std::vector<uint8_t>(whole.begin(), whole.begin() + 100));
  const ViewEntry last = testing_support::entries_of(whole).back();
  // Keeps the entry table and ends 10 bytes into the last entry, 4 of them ahead of the payload.
  // The pack still opens, and the damage shows when that entry is read; cut.pack with its 100
  // bytes is refused as a pack.
  write_file(file("short.pack"),
             std::vector<uint8_t>(whole.begin(), whole.begin() + last.entry.offset + 10));
  fs::create_directory(file("folder"));
  struct Case {
    std::vector<std::string> args;
    const char *says;
  };
  const std::string out = file("out");
  // The region cases are off by one: 90 + 11 = 101 passes the width of 100, and row 75 is the
  // first one below rows 0 to 74.
  const Case cases[] = {
      {{tiled, "nosuch"}, "has no entry named \"nosuch\""},
      {{tiled, "toolongname"}, "at most 8 bytes"},
      {{tiled, "grad0001", "--region", "90,0,11,1"}, "lies outside \"grad0001\", a 100x75"},
      {{lz4, "grad0001", "--region", "0,75,1,1"}, "lies outside"},
      {{lz4, "empty0", "--png"}, "a PNG needs at least one pixel"},
      {{tiled, "photo640"}, "is a JPEG block"},
      {{lz4, "thumb", "--png"}, "is a JPEG block"},
      {{file("junk"), "grad0001"}, "is no pack"},
      {{file("absent"), "grad0001"}, "cannot open"},
      {{file("cut.pack"), "grad0001"}, "is no pack, or is cut short"},
      {{file("short.pack"), last.entry.name}, "is damaged"},
      {{file("folder"), "grad0001"}, "is a folder"},
  };
  // Taken after the inputs are in place and before the first run, so any later difference is
  // something a run left behind.
  const std::set<std::string> before = names();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.says);
    std::vector<std::string> args = {"extract", "-o", out};
    args.insert(args.end(), k.args.begin(), k.args.end());
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    expect_one_error_line(r, k.says);
    EXPECT_EQ(names(), before);
  }
  // An existing output needs -f, and a failure with -f keeps it.
  write_file(out, {'o', 'l', 'd'});
  ToolRun r = run({"extract", tiled, "grad0001", "-o", out});
  EXPECT_EQ(r.status, 1);
  expect_one_error_line(r, "-f");
  // -f allows replacing the output, but this run fails on the name, and the old bytes must
  // survive. The tool therefore must not empty the output before it has something to put there.
  ToolRun g = run({"extract", "-f", tiled, "nosuch", "-o", out});
  EXPECT_EQ(g.status, 1);
  EXPECT_EQ(read_file(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // -f does not extend to writing over the input, whose bytes are compared with the earlier copy
  // afterwards.
  ToolRun self = run({"extract", "-f", tiled, "grad0001", "-o", tiled});
  EXPECT_EQ(self.status, 1);
  expect_one_error_line(self, "is the input");
  EXPECT_EQ(read_file(tiled), whole);
}

// Usage errors of the new commands and options: exit 2, one line, nothing
// written.
TEST_F(CliPackTools, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char *says;
  };
  // No pack is made for these cases, so each error has to come from the arguments. Several values
  // sit just past a limit: 65536 is one above the largest 16-bit number and 257 one above the
  // highest worker count, while "1, 2,3,4" fails for its space.
  const Case cases[] = {
      {{"extract", "p", "n"}, "missing -o FILE"},
      {{"extract", "p", "-o", "x"}, "missing NAME"},
      {{"extract", "p", "", "-o", "x"}, "an empty NAME"},
      {{"extract", "p", "n", "-o", "x", "--region"}, "'--region' needs X,Y,W,H"},
      {{"extract", "p", "n", "-o", "x", "--region", "1,2,3"}, "is not X,Y,W,H"},
      {{"extract", "p", "n", "-o", "x", "--region", "1,2,3,4,5"}, "is not X,Y,W,H"},
      {{"extract", "p", "n", "-o", "x", "--region", "a,b,c,d"}, "is not X,Y,W,H"},
      {{"extract", "p", "n", "-o", "x", "--region", "-1,0,1,1"}, "is not X,Y,W,H"},
      {{"extract", "p", "n", "-o", "x", "--region", "65536,0,1,1"}, "is not X,Y,W,H"},
      {{"extract", "p", "n", "-o", "x", "--region", "1, 2,3,4"}, "is not X,Y,W,H"},
      {{"extract", "p", "n", "-o", "x", "--region", "0,0,0,5"}, "has no pixels"},
      {{"extract", "p", "n", "-o", "x", "--show", "1=rgb565"}, "--show needs --png"},
      {{"extract", "p", "n", "-o", "x", "--png", "--show", "1=rgb999"}, "unknown layout 'rgb999'"},
      {{"extract", "p", "n", "-o", "x", "--png", "--show", "1=gray8"}, "2-byte pixels"},
      {{"extract", "p", "n", "-o", "x", "--png", "--show", "38=rgb565"}, "JPEG"},
      {{"extract", "p", "n", "-o", "-", "--png"}, "not standard output"},
      {{"extract", "p", "n", "-o", "x", "--json"}, "unknown option '--json'"},
      {{"extract", "p", "n", "-o", "x", "-j", "2"}, "unknown option '-j'"},
      {{"list", "--png", "p"}, "unknown option '--png'"},
      {{"list", "p", "--region", "0,0,1,1"}, "unknown option '--region'"},
      {{"list", "p", "--json=yes"}, "takes no value"},
      {{"list", "-j", "2", "p"}, "unknown option '-j'"},
      {{"compress", "--json", "a", "b"}, "unknown option '--json'"},
      {{"compress", "-j", "257", "a", "b"}, "from 0 to 256, not '257'"},
      {{"compress", "-j", "x", "a", "b"}, "from 0 to 256, not 'x'"},
      {{"compress", "--jobs=-1", "a", "b"}, "from 0 to 256, not '-1'"},
      {{"decompress", "a", "b", "--jobs"}, "'--jobs' needs a number N"},
      {{"verify", "-j"}, "'-j' needs a number N"},
      {{"verify", "-j", "", "p"}, "from 0 to 256, not ''"},
      {{"info"}, "missing PACK"},
      {{"info", "a", "b"}, "unexpected argument 'b'"},
      {{"info", "-"}, "not standard input"},
      {{"info", "-o", "x", "p"}, "unknown option '-o'"},
  };
  for (const Case &k : cases) expect_usage_error(k.args, k.says);
  EXPECT_TRUE(names().empty());
}

// -j N: every worker count writes the bytes one worker writes.
TEST_F(CliPackTools, JobsGiveTheSameOutput) {
  for (const FormCase &f : {kForms[2], kForms[4]}) {
    SCOPED_TRACE(f.label);
    const std::string raw = io.file("raw-" + std::string(f.label));
    write_file(raw, packmaker::build_pack(packmaker::test_pictures(), f.tiled, f.method));
    // The files one worker writes are the reference for the other counts. A bad status stops the
    // test here, since comparing against a broken reference would mean nothing.
    ASSERT_EQ(run({"compress", "-j", "1", raw, file("one.pz")}).status, 0);
    ASSERT_EQ(run({"decompress", "-j1", file("one.pz"), file("one.back")}).status, 0);
    const std::vector<uint8_t> packed = read_file(file("one.pz")),
                               back = read_file(file("one.back"));
    // The empty list leaves the worker count to the tool's default, and -qj3 joins two short
    // options with the value attached. The last element of each list serves as the trace label.
    for (const std::vector<std::string> &jobs : std::vector<std::vector<std::string>>{
             {}, {"-j", "0"}, {"--jobs", "4"}, {"--jobs=256"}, {"-qj3"}}) {
      SCOPED_TRACE(jobs.empty() ? "default" : jobs.back());
      // n.pz is left from the round before, so -f is needed from the second round on; the same
      // goes for n.back below.
      std::vector<std::string> args = {"compress", "-f", raw, file("n.pz")};
      args.insert(args.end(), jobs.begin(), jobs.end());
      ToolRun r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(file("n.pz")), packed);
      args = {"decompress", "-f", file("n.pz"), file("n.back")};
      args.insert(args.end(), jobs.begin(), jobs.end());
      ASSERT_EQ(run(args).status, 0);
      EXPECT_EQ(read_file(file("n.back")), back);
      args = {"verify", "-q", raw};
      args.insert(args.end(), jobs.begin(), jobs.end());
      ToolRun v = run(args);
      EXPECT_EQ(v.status, 0) << v.out << v.err;
    }
    // Both forms use the same names, and the runs that write one.pz and one.back go without -f, so
    // these files must be gone before the second form starts.
    for (const char *name : {"one.pz", "one.back", "n.pz", "n.back"}) fs::remove(file(name));
  }
}

// Every new command and option has its help, under both ways of asking.
TEST_F(CliPackTools, HelpTexts) {
  struct Case {
    std::vector<std::string> args;
    std::vector<const char *> mentions;
  };
  const Case cases[] = {
      {{"help", "extract"},
       {"Usage: pakmora extract PACK NAME -o FILE", "--region X,Y,W,H", "--png", "--show",
        "abgr8888", "JPEG"}},
      {{"extract", "--help"}, {"Usage: pakmora extract"}},
      {{"help", "info"}, {"Usage: pakmora info PACK", "raw or compressed"}},
      {{"info", "-h"}, {"Usage: pakmora info"}},
      {{"list", "--help"}, {"--json", "pakmora-list"}},
      {{"help", "compress"}, {"-j, --jobs N", "0 to 256"}},
      {{"decompress", "--help"}, {"--jobs"}},
      {{"verify", "--help"}, {"--jobs"}},
      {{"--help"}, {"extract PACK NAME", "info PACK", "--json", "-j, --jobs N"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.args[0] + " " + (k.args.size() > 1 ? k.args[1] : ""));
    ToolRun r = run(k.args);
    EXPECT_EQ(r.status, 0);
    // Help that was asked for is a normal result: it goes to standard output with exit status 0
    // and leaves standard error empty.
    EXPECT_EQ(r.err, "");
    for (const char *m : k.mentions) EXPECT_NE(r.out.find(m), std::string::npos) << m;
  }
}

}  // namespace
