// SPDX-License-Identifier: MIT
// Region reads from pack files: pakmora_find_entry and pakmora_read_region
// on packs made by the sample maker and converted by the library itself, in
// every form a picture takes (raw, raw with tile-size fields, one LZ4 block,
// a tiled picture of each tile method, decompressed back), against the same
// rectangle cut from the raw pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "pack_view.h"
#include "packmaker.h"
#include "pakmora.h"
#include "reader_fixtures.h"
#include "test_support.h"

namespace {

using packmaker::PixelKind;
using reader_fixtures::cut;
using testing_support::c;
using testing_support::read_file;
using testing_support::write_file;

// Small pictures with a 3 x 2 tile size that leaves narrow and short edge
// tiles, one per pixel size; noise so that every cut shows a misplaced byte.
const std::vector<packmaker::SamplePicture> &pictures() {
  static const std::vector<packmaker::SamplePicture> p = {
      packmaker::make_picture("grey", 30, PixelKind::kNoise, 7, 5, 3, 2, 1),
      packmaker::make_picture("rgb565", 1, PixelKind::kNoise, 6, 5, 3, 2, 2),
      packmaker::make_picture("rgb888", 32, PixelKind::kGradient, 5, 4, 3, 2, 3),
      packmaker::make_picture("rgba", 11, PixelKind::kNoise, 5, 3, 3, 2, 4),
      packmaker::make_picture("flat", 1, PixelKind::kFlat, 8, 4, 4, 2,
                              5),  // tile edges on the grid
      {"photo", packmaker::kTypeJpeg, 16, 8, 0, 0, packmaker::make_jpeg_block(16, 8, 40, 6)},
  };
  return p;
}

enum class Form { kRaw, kRawTiled, kLz4, kTiled1, kTiled2, kTiled3, kBackUntiled, kBackTiled };

struct FormCase {
  const char *label;
  Form form;
  int layout;  // of every picture entry
};

const FormCase kForms[] = {
    {"raw", Form::kRaw, PAKMORA_LAYOUT_RAW},
    {"raw with tile sizes", Form::kRawTiled, PAKMORA_LAYOUT_RAW_TILE_SIZE},
    {"LZ4 blocks", Form::kLz4, PAKMORA_LAYOUT_LZ4},
    {"run-length tiles", Form::kTiled1, PAKMORA_LAYOUT_TILED},
    {"LZ4 tiles", Form::kTiled2, PAKMORA_LAYOUT_TILED},
    {"raw tiles", Form::kTiled3, PAKMORA_LAYOUT_TILED},
    {"decompressed from LZ4 blocks", Form::kBackUntiled, PAKMORA_LAYOUT_RAW},
    {"decompressed from tiles", Form::kBackTiled, PAKMORA_LAYOUT_RAW},
};

class RegionRead : public ::testing::Test {
 protected:
  testing_support::TempDir dir;

  // The pack of the test pictures in the given form, as a file.
  std::string make(Form form) {
    const uint8_t method = form == Form::kTiled1   ? 1
                           : form == Form::kTiled3 ? 3
                           : form == Form::kRaw || form == Form::kLz4 || form == Form::kBackUntiled
                               ? 0
                               : 2;
    const uint8_t tiled = method ? 1 : 0;
    const std::string n = std::to_string(int(form));  // a file set of each form's own
    std::string raw = dir.file("raw" + n), packed = dir.file("packed" + n),
                back = dir.file("back" + n);
    write_file(raw, packmaker::build_pack(pictures(), tiled, method));
    if (form == Form::kRaw || form == Form::kRawTiled) return raw;
    testing_support::MessageLog quiet;
    Pakmora lib;
    lib.res_pic_compress(c(raw), c(packed), true);
    EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    if (form != Form::kBackUntiled && form != Form::kBackTiled) return packed;
    lib.res_pic_decompress(c(packed), c(back));
    EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    return back;
  }
};

// The tiles a rectangle touches, and whether reading it decodes them, from
// the stored tiled picture's header.
struct TileExpect {
  uint32_t read, decoded;
};

TileExpect tiles_for(const std::vector<uint8_t> &payload, uint32_t raw_size, int x, int y, int w,
                     int h) {
  if (w == 0 || h == 0) return {0, 0};
  const pakmora::TiledHeader th = pakmora::read_tiled_header(payload.data());
  if (th.magic == pakmora::kMagicRaw && payload.size() == pakmora::kTiledHeaderSize + raw_size)
    return {0, 0};  // the whole-picture layout: rows copied, no tiles
  const uint32_t tw = th.tile_width, tht = th.tile_height;
  const uint32_t cols = (uint32_t(x + w) + tw - 1) / tw - uint32_t(x) / tw;
  const uint32_t rows = (uint32_t(y + h) + tht - 1) / tht - uint32_t(y) / tht;
  const uint32_t n = cols * rows;
  return {n, th.magic == pakmora::kMagicRaw ? 0 : n};  // raw tiles are copied, not decoded
}

// Every rectangle of every picture, empty ones included, in every form: the
// bytes are those cut from the raw picture, exactly capacity bytes are
// written, and a tiled picture decodes exactly the tiles the rectangle
// touches, each once, and nothing when read again through the same cache.
TEST_F(RegionRead, EveryRectangleInEveryFormIsTheRawCut) {
  for (const FormCase &form : kForms) {
    SCOPED_TRACE(form.label);
    const std::string path = make(form.form);
    const std::vector<testing_support::ViewEntry> stored =
        testing_support::entries_of(read_file(path));
    ASSERT_EQ(stored.size(), pictures().size());
    for (size_t i = 0; i < pictures().size(); ++i) {
      const packmaker::SamplePicture &p = pictures()[i];
      if (p.type == packmaker::kTypeJpeg) continue;
      SCOPED_TRACE(p.name);
      pakmora_entry e;
      ASSERT_EQ(pakmora_find_entry(path.c_str(), p.name.c_str(), 0, &e), 0);
      EXPECT_EQ(e.layout, form.layout);
      EXPECT_EQ(e.index, int(i));
      EXPECT_EQ(e.width, p.width);
      EXPECT_EQ(e.height, p.height);
      ASSERT_EQ(e.bytes_per_pixel, packmaker::bytes_per_pixel(p.type));
      const uint32_t raw_size = uint32_t(p.payload.size());
      const std::vector<uint8_t> file = read_file(path);
      pakmora_reader reader;
      ASSERT_EQ(pakmora_reader_open_memory(&reader, file.data(), file.size()), 0);
      pakmora_entry_info info;
      ASSERT_EQ(pakmora_reader_entry(&reader, int(i), &info), 0);
      EXPECT_EQ(e.layout, info.layout);  // hosts and devices say the same
      EXPECT_EQ(e.bytes_per_pixel, info.bytes_per_pixel);
      std::vector<uint8_t> scratch(pakmora_reader_scratch_size(&reader, int(i)));

      for (int y = 0; y <= p.height; ++y)
        for (int x = 0; x <= p.width; ++x)
          for (int h = 0; y + h <= p.height; ++h)
            for (int w = 0; x + w <= p.width; ++w) {
              const std::vector<uint8_t> want = cut(p, x, y, w, h);
              std::vector<uint8_t> got(want.size() + 8, 0xA5);  // 8 guard bytes
              const int n = pakmora_read_region(path.c_str(), p.name.c_str(), 0, x, y, w, h,
                                                got.data(), want.size());
              ASSERT_EQ(n, int(want.size())) << x << "," << y << "," << w << "," << h;
              EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + n), want)
                  << x << "," << y << "," << w << "," << h;
              EXPECT_EQ(std::vector<uint8_t>(got.begin() + n, got.end()),
                        std::vector<uint8_t>(8, 0xA5));
              if (form.layout != PAKMORA_LAYOUT_TILED) continue;
              // Through a fresh cache: the tiles the rectangle touches, each
              // decoded once; read again, none decoded.
              std::vector<uint8_t> cache_memory(64 * 1024);
              pakmora_cache cache;
              pakmora_cache_init(&cache, cache_memory.data(), cache_memory.size());
              ASSERT_EQ(pakmora_reader_read(&reader, &cache, int(i), x, y, w, h, got.data(),
                                            size_t(w) * e.bytes_per_pixel, scratch.data(),
                                            scratch.size()),
                        n);
              EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + n), want);
              ASSERT_EQ(pakmora_reader_read(&reader, &cache, int(i), x, y, w, h, got.data(),
                                            size_t(w) * e.bytes_per_pixel, scratch.data(),
                                            scratch.size()),
                        n);
              const TileExpect t = tiles_for(stored[i].payload, raw_size, x, y, w, h);
              uint32_t decoded = 99, reused = 99;
              pakmora_cache_counts(&cache, &decoded, &reused);
              EXPECT_EQ(decoded, t.decoded) << x << "," << y << "," << w << "," << h;
              EXPECT_EQ(reused, t.decoded) << x << "," << y << "," << w << "," << h;
            }
    }
  }
}

// Reading by index finds the same entries as by name, and neither touches
// the outcome of the last job.
TEST_F(RegionRead, ByIndexAsByNameAndNoJobOutcome) {
  const std::string path = make(Form::kTiled2);
  const int status = pakmora_last_status();
  for (size_t i = 0; i < pictures().size(); ++i) {
    pakmora_entry by_name, by_index;
    ASSERT_EQ(pakmora_find_entry(path.c_str(), pictures()[i].name.c_str(), 0, &by_name), 0);
    ASSERT_EQ(pakmora_find_entry(path.c_str(), nullptr, int(i), &by_index), 0);
    EXPECT_EQ(std::memcmp(&by_name, &by_index, sizeof by_name), 0) << i;
    EXPECT_EQ(by_name.count, int(pictures().size()));
    EXPECT_STREQ(by_name.name, pictures()[i].name.c_str());
  }
  EXPECT_EQ(pakmora_last_status(), status);
}

TEST_F(RegionRead, ErrorsAsATable) {
  const std::string tiled = make(Form::kTiled2);
  const std::string lz4 = make(Form::kLz4);
  const std::vector<uint8_t> whole = read_file(tiled);
  const std::vector<testing_support::ViewEntry> view = testing_support::entries_of(whole);

  write_file(dir.file("junk"), {'n', 'o', ' ', 'p', 'a', 'c', 'k', '!', 0, 0, 0, 0, 0, 0, 0, 0});
  // Cut inside the entry table, and inside the last picture's payload.
  write_file(dir.file("cut-table"), std::vector<uint8_t>(whole.begin(), whole.begin() + 40));
  const uint32_t grey_end = view[0].entry.offset + 4 + (view[0].entry.length - 4) / 2;
  write_file(dir.file("cut-payload"),
             std::vector<uint8_t>(whole.begin(), whole.begin() + grey_end));
  // The first LZ4 block overwritten: it no longer decodes to the picture.
  std::vector<uint8_t> broken = read_file(lz4);
  const testing_support::ViewEntry first = testing_support::entries_of(broken)[0];
  std::fill(broken.begin() + first.entry.offset + 4,
            broken.begin() + first.entry.offset + first.entry.length, uint8_t(0xFF));
  write_file(dir.file("broken"), broken);

  const std::string junk = dir.file("junk"), cut_table = dir.file("cut-table"),
                    cut_payload = dir.file("cut-payload"), absent = dir.file("absent"),
                    bad = dir.file("broken");
  struct Case {
    const char *what;
    const std::string *path;  // null: no path
    const char *name;
    int index, x, y, w, h;
    long capacity;  // -1: room for the rectangle at 4 bytes per pixel
    int status;
  };
  // grey is 7 x 5 at 1 byte per pixel, rgb565 6 x 5 at 2.
  const Case cases[] = {
      {"no entry of that name", &tiled, "nosuch", 0, 0, 0, 1, 1, -1, PAKMORA_ERR_NO_ENTRY},
      {"a name longer than any", &tiled, "rgb565-long", 0, 0, 0, 1, 1, -1, PAKMORA_ERR_NO_ENTRY},
      {"an index past the table", &tiled, nullptr, 6, 0, 0, 1, 1, -1, PAKMORA_ERR_NO_ENTRY},
      {"a negative index", &tiled, nullptr, -1, 0, 0, 1, 1, -1, PAKMORA_ERR_NO_ENTRY},
      {"beyond the right edge", &tiled, "grey", 0, 5, 0, 3, 1, -1, PAKMORA_ERR_REGION},
      {"beyond the bottom edge", &tiled, "grey", 0, 0, 4, 1, 2, -1, PAKMORA_ERR_REGION},
      {"starting past the picture", &lz4, "grey", 0, 7, 0, 1, 1, -1, PAKMORA_ERR_REGION},
      {"a negative x", &tiled, "grey", 0, -1, 0, 1, 1, -1, PAKMORA_ERR_REGION},
      {"a negative y", &lz4, "grey", 0, 0, -1, 1, 1, -1, PAKMORA_ERR_REGION},
      {"a negative width", &tiled, "grey", 0, 2, 0, -1, 1, -1, PAKMORA_ERR_REGION},
      {"a negative height", &tiled, "grey", 0, 0, 2, 1, -1, -1, PAKMORA_ERR_REGION},
      {"a byte too little room", &tiled, "rgb565", 0, 1, 1, 3, 2, 11, PAKMORA_ERR_REGION},
      {"a JPEG block", &tiled, "photo", 0, 0, 0, 1, 1, -1, PAKMORA_ERR_JPEG},
      {"not a pack", &junk, "grey", 0, 0, 0, 1, 1, -1, PAKMORA_ERR_NOT_PACK},
      {"no such file", &absent, "grey", 0, 0, 0, 1, 1, -1, PAKMORA_ERR_OPEN},
      {"no path", nullptr, "grey", 0, 0, 0, 1, 1, -1, PAKMORA_ERR_ARGUMENT},
      {"cut in its table", &cut_table, "grey", 0, 0, 0, 1, 1, -1, PAKMORA_ERR_NOT_PACK},
      {"cut in a payload", &cut_payload, "grey", 0, 0, 0, 1, 1, -1, PAKMORA_ERR_MALFORMED},
      {"an LZ4 block that does not decode", &bad, "grey", 0, 0, 0, 1, 1, -1, PAKMORA_ERR_MALFORMED},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> buffer(4096, 0);
    const size_t capacity =
        k.capacity < 0 ? size_t(std::max(k.w, 0) * std::max(k.h, 0) * 4) : size_t(k.capacity);
    EXPECT_EQ(pakmora_read_region(k.path ? k.path->c_str() : nullptr, k.name, k.index, k.x, k.y,
                                  k.w, k.h, buffer.data(), capacity),
              k.status);
    // Finding the entry fails alike where the entry itself is at fault.
    pakmora_entry e;
    const int found = pakmora_find_entry(k.path ? k.path->c_str() : nullptr, k.name, k.index, &e);
    if (k.status == PAKMORA_ERR_REGION || k.status == PAKMORA_ERR_JPEG ||
        std::string(k.what) == "an LZ4 block that does not decode")
      EXPECT_EQ(found, 0);
    else
      EXPECT_EQ(found, k.status);
  }
  pakmora_entry e;
  EXPECT_EQ(pakmora_find_entry(tiled.c_str(), "grey", 0, nullptr), PAKMORA_ERR_ARGUMENT);
  ASSERT_EQ(pakmora_find_entry(tiled.c_str(), "photo", 0, &e), 0);
  EXPECT_EQ(e.layout, PAKMORA_LAYOUT_JPEG);
}

}  // namespace
