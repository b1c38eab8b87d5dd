// SPDX-License-Identifier: MIT
// The pack reader (pakmora_reader.h) and the pack handle over it: every
// stored form through the handle and through a callback, rectangles into a
// wider destination with guard bytes, scratch and cache sizes, the layout
// decision for payloads of exactly raw length, and a tiled picture larger
// than its size record.
#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pack_view.h"
#include "packmaker.h"
#include "pakmora.h"
#include "pakmora_reader.h"
#include "reader_fixtures.h"
#include "test_support.h"

namespace {

using reader_fixtures::cut;
using testing_support::c;
using testing_support::read_file;
using testing_support::write_file;

// Filler for bytes a read must leave alone. Destinations, scratch and cache memory are filled with
// it beforehand and compared afterwards, so a write outside the agreed range shows up as a changed
// byte.
constexpr uint8_t kGuard = 0xA5;

// The order must match kForms, because tests look a case up with kForms[int(form)]. Inserting a
// value here without a row at the same place there would silently test a different form.
enum class Form { kRaw, kRawTiled, kLz4, kRle, kLz4Tiles, kRawTiles, kBackUntiled, kBackTiled };

struct FormCase {
  const char *label;
  Form form;
  // These go into the raw pack through build_pack. The compress call is given neither, so the
  // stored form follows from what the raw pack carries.
  uint8_t tiled, method;
  // decompress counts only together with compress, since make() returns the raw pack before
  // looking at it.
  bool compress, decompress;
};

const FormCase kForms[] = {
    {"raw", Form::kRaw, 0, 0, false, false},
    {"raw with tile sizes", Form::kRawTiled, 1, 2, false, false},
    {"LZ4 blocks", Form::kLz4, 0, 0, true, false},
    {"run-length tiles", Form::kRle, 1, 1, true, false},
    {"LZ4 tiles", Form::kLz4Tiles, 1, 2, true, false},
    {"raw tiles", Form::kRawTiles, 1, 3, true, false},
    {"decompressed from LZ4 blocks", Form::kBackUntiled, 0, 0, true, true},
    {"decompressed from tiles", Form::kBackTiled, 1, 2, true, true},
};

// Small pictures of each pixel size with edge tiles narrower and shorter
// than the rest, a JPEG block, and an empty picture.
const std::vector<packmaker::SamplePicture> &pictures() {
  using packmaker::PixelKind;
  // Built once on the first call, so references to it stay valid across tests. Tests address
  // pictures by position (0 grey, 1 rgb565, 3 rgb888, 5 photo, 7 flat), so new ones belong at the
  // end. As an example of edge tiles, grey is 23 x 17 with 8 x 4 tiles asked for, which leaves a
  // last column 7 wide and a last row 1 high.
  static const std::vector<packmaker::SamplePicture> p = {
      packmaker::make_picture("grey", 30, PixelKind::kNoise, 23, 17, 8, 4, 1),
      packmaker::make_picture("rgb565", 1, PixelKind::kGradient, 40, 9, 16, 4, 2),
      packmaker::make_picture("bgr565", 34, PixelKind::kStripes, 12, 30, 5, 7, 3),
      packmaker::make_picture("rgb888", 32, PixelKind::kNoise, 19, 11, 6, 6, 4),
      packmaker::make_picture("rgba", 11, PixelKind::kPairs, 13, 13, 4, 4, 5),
      {"photo", packmaker::kTypeJpeg, 16, 8, 0, 0, packmaker::make_jpeg_block(16, 8, 40, 6)},
      packmaker::make_picture("empty", 1, PixelKind::kFlat, 0, 5, 4, 4, 7),
      packmaker::make_picture("flat", 36, PixelKind::kFlat, 21, 14, 8, 4, 8),  // compresses
  };
  return p;
}

class Reader : public ::testing::Test {
 protected:
  testing_support::TempDir dir;

  // Builds the pack of one form in up to three stages, raw, compressed and decompressed again, and
  // returns the path of the last stage the form asks for. The result may still be a bad file after
  // a failed stage: the failure is recorded, but the function carries on.
  std::string make(const FormCase &f) {
    // The form's number keeps the files of different forms apart within one test: kLz4 gives raw2,
    // packed2 and back2. Calling make() again with the same form uses the same names.
    const std::string n = std::to_string(int(f.form));
    std::string raw = dir.file("raw" + n), packed = dir.file("packed" + n),
                back = dir.file("back" + n);
    write_file(raw, packmaker::build_pack(pictures(), f.tiled, f.method));
    if (!f.compress) return raw;
    testing_support::MessageLog quiet;
    Pakmora lib;
    lib.res_pic_compress(c(raw), c(packed), true);
    // The outcome is taken from the library's last status. This has to be EXPECT: a fatal ASSERT
    // returns without a value, which does not compile in a function that returns a string.
    EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    if (!f.decompress) return packed;
    lib.res_pic_decompress(c(packed), c(back));
    EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    return back;
  }
};

// A pack in memory behind a read callback that counts its calls.
struct CallbackPack {
  std::vector<uint8_t> bytes;
  int calls = 0;
  // The read callback's contract as used here: copy the full length and return 0, or copy nothing
  // and return -1. A short read is not an option.
  static int read(void *user, uint64_t offset, void *buffer, size_t length) {
    auto *self = static_cast<CallbackPack *>(user);
    ++self->calls;
    // The offset is checked first so that the subtraction cannot wrap, and offset + length is
    // never formed, as that sum could. With 100 bytes, offset 98 and length 3 fail because 3 > 2,
    // while offset 100 with length 0 passes.
    if (offset > self->bytes.size() || length > self->bytes.size() - offset) return -1;
    std::memcpy(buffer, self->bytes.data() + offset, length);
    return 0;
  }
};

// Reads (x, y, w, h) into a destination 5 bytes wider per row than the
// rectangle, between guard bytes, and checks the rows and that every other
// byte kept its guard.
using ReadFn = int (*)(void *ctx, int index, int x, int y, int w, int h, void *dst, size_t stride);

// The index must be that of p in the pack, as p supplies the expected pixels. A failed ASSERT in
// here leaves only this function, so the caller goes on to its next rectangle; the caller's
// SCOPED_TRACE says which picture was meant.
void expect_rect(ReadFn read, void *ctx, const packmaker::SamplePicture &p, int index, int x, int y,
                 int w, int h) {
  const size_t bpp = size_t(packmaker::bytes_per_pixel(p.type));
  // The buffer is 16 guard bytes, h rows of stride bytes, then 16 more guard bytes. A 7 x 5
  // rectangle at 2 bytes per pixel has row 14 and stride 19, so 16 + 95 + 16 = 127 bytes. The 5
  // extra bytes also keep stride above zero for a rectangle of width 0, which the modulo below
  // relies on.
  const size_t row = size_t(w) * bpp, stride = row + 5, lead = 16;
  std::vector<uint8_t> dst(lead + stride * size_t(h) + 16, kGuard);
  const int n = read(ctx, index, x, y, w, h, dst.data() + lead, stride);
  // A successful read returns the pixel bytes written, without the row padding. For the empty
  // picture that is 0, which is a success and not an error.
  ASSERT_EQ(n, int(row * size_t(h))) << x << "," << y << "," << w << "," << h;
  const std::vector<uint8_t> want = cut(p, x, y, w, h);
  for (size_t k = 0; k < dst.size(); ++k) {
    // k >= lead has to come first, since k - lead is unsigned and would wrap. With row 14 and
    // stride 19, byte 48 is 32 past the lead: row 1, column byte 13, so it is compared with
    // want[27]. Byte 49 is column byte 14, which is already padding and must hold the guard.
    const bool inside = k >= lead && (k - lead) % stride < row && (k - lead) / stride < size_t(h);
    const uint8_t expected =
        inside ? want[(k - lead) / stride * row + (k - lead) % stride] : kGuard;
    ASSERT_EQ(dst[k], expected) << "byte " << k << " of " << x << "," << y << "," << w << "," << h
                                << (inside ? "" : " (guard)");
  }
}

int pack_read(void *ctx, int index, int x, int y, int w, int h, void *dst, size_t stride) {
  return pakmora_pack_read(static_cast<pakmora_pack *>(ctx), index, x, y, w, h, dst, stride);
}

// A reader over a callback with a cache and scratch of exactly the size the
// entry needs.
struct TightReader {
  pakmora_reader reader;
  // Null means no cache, in which case a decode has to make do with the scratch alone.
  pakmora_cache *cache;
};

int tight_read(void *ctx, int index, int x, int y, int w, int h, void *dst, size_t stride) {
  auto *t = static_cast<TightReader *>(ctx);
  // One byte more than the reader asked for is allocated, but the read is told of the smaller
  // size, so the last byte is a guard directly behind the scratch. The extra byte also keeps the
  // vector from being empty when the size is 0.
  std::vector<uint8_t> scratch(pakmora_reader_scratch_size(&t->reader, index) + 1, kGuard);
  const int n = pakmora_reader_read(&t->reader, t->cache, index, x, y, w, h, dst, stride,
                                    scratch.data(), scratch.size() - 1);
  EXPECT_EQ(scratch.back(), kGuard) << "scratch overrun";
  return n;
}

// Every rectangle on a grid of steps that cross tile edges, the whole
// picture and single pixels, in every form: through the handle with no
// cache, a cache too small for a tile and a large one; and through a
// callback reader with tight scratch, with and without a cache.
TEST_F(Reader, EveryFormThroughHandleAndCallback) {
  for (const FormCase &form : kForms) {
    SCOPED_TRACE(form.label);
    const std::string path = make(form);
    CallbackPack source{read_file(path)};
    for (size_t cache_bytes : {size_t(0), size_t(300), size_t(1) << 20}) {
      SCOPED_TRACE(cache_bytes);
      // A value the open call is not expected to give, so the check for 0 below proves that status
      // was written on success too.
      int status = 99;
      pakmora_pack *pack = pakmora_pack_open(path.c_str(), cache_bytes, &status);
      ASSERT_NE(pack, nullptr);
      ASSERT_EQ(status, 0);
      const pakmora_reader *r = pakmora_pack_reader(pack);
      ASSERT_EQ(pakmora_reader_count(r), int(pictures().size()));

      // The extra byte lies just past what the cache is told it owns. It is checked once, after
      // all reads of this round, so an overrun by any of them is caught.
      std::vector<uint8_t> cache_memory(cache_bytes + 1, kGuard);
      pakmora_cache cache;
      pakmora_cache_init(&cache, cache_memory.data(), cache_bytes);
      TightReader tight{{}, cache_bytes ? &cache : nullptr};
      // Opened in place, because tight_read later gets the address of this same struct. The
      // callback cannot report a length, so the total size is passed along with it.
      ASSERT_EQ(pakmora_reader_open_callback(&tight.reader, CallbackPack::read, &source,
                                             source.bytes.size()),
                0);

      for (size_t i = 0; i < pictures().size(); ++i) {
        const packmaker::SamplePicture &p = pictures()[i];
        SCOPED_TRACE(p.name);
        pakmora_entry_info info;
        ASSERT_EQ(pakmora_reader_entry(r, int(i), &info), 0);
        EXPECT_STREQ(info.name, p.name.c_str());
        EXPECT_EQ(pakmora_reader_find(r, p.name.c_str()), int(i));
        // A JPEG entry can be found and described but has no pixels to hand out: reading even one
        // pixel returns PAKMORA_ERR_JPEG. The rectangle checks below do not apply to it.
        if (p.type == packmaker::kTypeJpeg) {
          EXPECT_EQ(info.layout, PAKMORA_LAYOUT_JPEG);
          uint8_t px[4];
          EXPECT_EQ(pakmora_pack_read(pack, int(i), 0, 0, 1, 1, px, 4), PAKMORA_ERR_JPEG);
          continue;
        }
        ASSERT_EQ(info.bytes_per_pixel, packmaker::bytes_per_pixel(p.type));
        // The casts give both pairs the same type, without which the braced list could not be
        // deduced for the loop. Both ways then go through identical rectangles.
        for (auto read : {std::make_pair(ReadFn(pack_read), static_cast<void *>(pack)),
                          std::make_pair(ReadFn(tight_read), static_cast<void *>(&tight))}) {
          expect_rect(read.first, read.second, p, int(i), 0, 0, p.width, p.height);
          // Steps of 7 x 5 do not line up with the tile sizes, so rectangles start and end inside
          // tiles. The min() trims the last ones: at width 23 the columns start at 0, 7, 14 and
          // 21, the last being 2 wide.
          for (int y = 0; y < p.height; y += 5)
            for (int x = 0; x < p.width; x += 7)
              expect_rect(read.first, read.second, p, int(i), x, y, std::min(7, p.width - x),
                          std::min(5, p.height - y));
          // The empty picture is 0 x 5, so its last pixel would be at x = -1. For that picture the
          // whole-picture read of width 0 above is the only one made.
          if (p.width > 0 && p.height > 0)
            expect_rect(read.first, read.second, p, int(i), p.width - 1, p.height - 1, 1, 1);
        }
      }
      EXPECT_EQ(cache_memory.back(), kGuard) << "cache overrun";
      pakmora_pack_close(pack);
    }
  }
}

// The layouts each form reports, and the open option that says the form.
TEST_F(Reader, LayoutsAndTheFormOption) {
  struct Case {
    Form form;
    int form_option;
    int layout;  // of the rgb565 picture
  };
  // A forced form overrides what the payload looks like: the raw pack opened as compressed reports
  // LZ4 although its bytes are pixels. Asking for the layout succeeds there; whether the payload
  // decodes only matters to a read.
  const Case cases[] = {
      {Form::kRaw, PAKMORA_FORM_AUTO, PAKMORA_LAYOUT_RAW},
      {Form::kRaw, PAKMORA_FORM_RAW, PAKMORA_LAYOUT_RAW},
      {Form::kRaw, PAKMORA_FORM_COMPRESSED, PAKMORA_LAYOUT_LZ4},
      {Form::kRawTiled, PAKMORA_FORM_AUTO, PAKMORA_LAYOUT_RAW_TILE_SIZE},
      {Form::kLz4, PAKMORA_FORM_AUTO, PAKMORA_LAYOUT_LZ4},
      {Form::kLz4, PAKMORA_FORM_COMPRESSED, PAKMORA_LAYOUT_LZ4},
      {Form::kLz4Tiles, PAKMORA_FORM_AUTO, PAKMORA_LAYOUT_TILED},
      {Form::kBackTiled, PAKMORA_FORM_AUTO, PAKMORA_LAYOUT_RAW},
      // As compression would take it: the first pixels as tile-size fields.
      {Form::kBackTiled, PAKMORA_FORM_RAW, PAKMORA_LAYOUT_RAW_TILE_SIZE},
  };
  for (const Case &k : cases) {
    const FormCase &f = kForms[int(k.form)];
    SCOPED_TRACE(std::string(f.label) + " as form " + std::to_string(k.form_option));
    const std::vector<uint8_t> bytes = read_file(make(f));
    pakmora_reader r;
    ASSERT_EQ(pakmora_reader_open_memory(&r, bytes.data(), bytes.size()), 0);
    ASSERT_EQ(pakmora_reader_set_form(&r, k.form_option), 0);
    pakmora_entry_info info;
    ASSERT_EQ(pakmora_reader_entry(&r, 1, &info), 0);
    EXPECT_EQ(info.layout, k.layout);
  }
  pakmora_reader r;
  const std::vector<uint8_t> bytes = read_file(make(kForms[0]));
  ASSERT_EQ(pakmora_reader_open_memory(&r, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(pakmora_reader_set_form(&r, 3), PAKMORA_ERR_ARGUMENT);
}

// The tiled facts of a stored tiled picture, and its tile records.
TEST_F(Reader, TiledFactsAndRecords) {
  const std::vector<uint8_t> bytes = read_file(make(kForms[int(Form::kLz4Tiles)]));
  pakmora_reader r;
  ASSERT_EQ(pakmora_reader_open_memory(&r, bytes.data(), bytes.size()), 0);
  pakmora_entry_info info;
  ASSERT_EQ(pakmora_reader_entry(&r, 7, &info), 0);  // flat 21 x 14, asked for 8 x 4 tiles
  EXPECT_EQ(info.layout, PAKMORA_LAYOUT_TILED);
  EXPECT_EQ(info.magic, PAKMORA_TILED_LZ4);
  EXPECT_EQ(info.picture_width, 21);
  EXPECT_EQ(info.picture_height, 14);
  EXPECT_EQ(info.pixel_format, 6);
  EXPECT_EQ(info.whole, 0);
  // Rounded up, so a partly filled last column or row counts as a tile. It uses the tile size the
  // entry reports, not the one asked for. If 8 x 4 was kept, this is (21 + 7) / 8 = 3 across and
  // (14 + 3) / 4 = 4 down, 12 tiles.
  const uint32_t across = (21 + info.tile_width - 1) / info.tile_width;
  const uint32_t down = (14 + info.tile_height - 1) / info.tile_height;
  EXPECT_GT(across * down, 1u);
  EXPECT_EQ(info.tiles, across * down);
  // Tile offsets count from the start of the tiled payload: a 16-byte header, then 8 bytes of
  // record per tile. With 12 tiles the first tile's data starts at 112.
  uint32_t offset = 0, length = 0, end = 16 + 8 * info.tiles;
  for (uint32_t t = 0; t < info.tiles; ++t) {
    ASSERT_EQ(pakmora_reader_tile(&r, 7, t, &offset, &length), 0);
    EXPECT_EQ(offset, end);  // payloads back to back after the records
    end = offset + length;
  }
  // The last tile ends exactly where the stored payload does, so there are neither gaps nor
  // trailing bytes.
  EXPECT_EQ(end, info.stored);
  EXPECT_EQ(pakmora_reader_tile(&r, 7, info.tiles, &offset, &length), PAKMORA_ERR_ARGUMENT);
  EXPECT_EQ(pakmora_reader_tile(&r, 5, 0, &offset, &length), PAKMORA_ERR_ARGUMENT);  // a JPEG block
}

// Scratch: what scratch_size says is enough, a byte less is refused before
// anything is written, and a whole LZ4 picture from memory needs none.
TEST_F(Reader, ScratchSizeIsTight) {
  for (Form form : {Form::kLz4, Form::kRle, Form::kLz4Tiles}) {
    const FormCase &f = kForms[int(form)];
    SCOPED_TRACE(f.label);
    CallbackPack source{read_file(make(f))};
    pakmora_reader mem, cb;
    ASSERT_EQ(pakmora_reader_open_memory(&mem, source.bytes.data(), source.bytes.size()), 0);
    ASSERT_EQ(pakmora_reader_open_callback(&cb, CallbackPack::read, &source, source.bytes.size()),
              0);
    for (const pakmora_reader *r : {&mem, &cb}) {
      const packmaker::SamplePicture &p = pictures()[7];  // flat 21 x 14, 2 bytes per pixel
      const size_t need = pakmora_reader_scratch_size(r, 7);
      ASSERT_GT(need, 0u);
      // Index -1 asks for a size that serves whichever entry is read, so it cannot be smaller than
      // the need of a single one.
      EXPECT_GE(pakmora_reader_scratch_size(r, -1), need);
      std::vector<uint8_t> scratch(need), out(size_t(4 * 3 * 2), kGuard);
      // A 4 x 3 rectangle at 2 bytes per pixel has rows of 8 bytes, 24 in all. It covers only part
      // of the picture, so the decoded data needs room other than the destination. The same
      // buffers are used again below with the full size, so the one byte is the only difference.
      EXPECT_EQ(
          pakmora_reader_read(r, nullptr, 7, 2, 2, 4, 3, out.data(), 8, scratch.data(), need - 1),
          PAKMORA_ERR_SCRATCH);
      EXPECT_STREQ(pakmora_status_name(PAKMORA_ERR_SCRATCH), "scratch");
      EXPECT_EQ(out, std::vector<uint8_t>(out.size(), kGuard));
      EXPECT_EQ(pakmora_reader_read(r, nullptr, 7, 2, 2, 4, 3, out.data(), 8, scratch.data(), need),
                24);
      EXPECT_EQ(out, cut(p, 2, 2, 4, 3));
    }
    if (form == Form::kLz4) {
      const packmaker::SamplePicture &p = pictures()[3];
      std::vector<uint8_t> whole(p.payload.size());
      // The stride is exactly 19 pixels of 3 bytes, so the 627 bytes of the picture lie in the
      // destination without gaps. That is the case that must work with null scratch.
      EXPECT_EQ(pakmora_reader_read(&mem, nullptr, 3, 0, 0, p.width, p.height, whole.data(),
                                    size_t(p.width) * 3, nullptr, 0),
                int(whole.size()));
      EXPECT_EQ(whole, p.payload);
    }
  }
}

// Neighbouring rectangles decode nothing twice: an LZ4 picture is decoded
// once when the cache holds it, and every tile of a tiled one once.
TEST_F(Reader, CacheDecodesEachTileOnce) {
  for (Form form : {Form::kLz4, Form::kRle, Form::kLz4Tiles}) {
    const FormCase &f = kForms[int(form)];
    SCOPED_TRACE(f.label);
    const std::vector<uint8_t> bytes = read_file(make(f));
    pakmora_reader r;
    ASSERT_EQ(pakmora_reader_open_memory(&r, bytes.data(), bytes.size()), 0);
    // The decoded picture is 21 x 14 x 2 = 588 bytes, far below 64 KiB, so nothing has to be
    // evicted. A cache too small for it would decode tiles again and upset the count below.
    std::vector<uint8_t> memory(64 * 1024), scratch(pakmora_reader_scratch_size(&r, -1));
    pakmora_cache cache;
    pakmora_cache_init(&cache, memory.data(), memory.size());
    const packmaker::SamplePicture &p = pictures()[7];  // flat 21 x 14
    pakmora_entry_info info;
    ASSERT_EQ(pakmora_reader_entry(&r, 7, &info), 0);
    std::vector<uint8_t> out(3 * 3 * 2);
    for (int y = 0; y < p.height; y += 3)
      for (int x = 0; x < p.width; x += 3) {
        const int w = std::min(3, p.width - x), h = std::min(3, p.height - y);
        ASSERT_EQ(pakmora_reader_read(&r, &cache, 7, x, y, w, h, out.data(), size_t(w) * 2,
                                      scratch.data(), scratch.size()),
                  w * h * 2);
        // Only the first w * h * 2 bytes belong to this read. The bottom rectangles are 2 high, so
        // the rest of out still holds bytes of an earlier one.
        ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + w * h * 2), cut(p, x, y, w, h));
      }
    uint32_t decoded = 0;
    pakmora_cache_counts(&cache, &decoded, nullptr);
    // The 7 x 5 = 35 reads overlap the same data many times, so a count above this means that
    // something was decoded again.
    EXPECT_EQ(decoded, form == Form::kLz4 ? 1u : info.tiles);
  }
}

// Length cannot tell the two forms apart when an LZ4 block is as long as the pixels it holds: 100
// x 100 at 3 bytes is 30000 either way. The automatic form has to look at the bytes, and a forced
// form must win over that.
TEST_F(Reader, PayloadOfExactlyRawLengthIsTakenByItsBytes) {
  std::vector<uint8_t> pixels;
  const std::vector<uint8_t> block = reader_fixtures::exact_block(pixels);
  ASSERT_EQ(block.size(), 30000u);
  std::vector<uint8_t> check(30000);
  // Checks the fixture with the LZ4 library itself before the reader is involved, so a failure
  // further down points at the reader and not at the block.
  ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char *>(block.data()),
                                reinterpret_cast<char *>(check.data()), 30000, 30000),
            30000);
  ASSERT_EQ(check, pixels);

  // The compressed pack: the block under type 5, as compression stores it.
  std::string packed = dir.file("exact.z.pack"), raw = dir.file("exact.pack");
  write_file(packed, packmaker::build_pack({{"noise", 5, 100, 100, 0, 0, block}}, 0, 0));
  write_file(raw, packmaker::build_pack({{"noise", 5, 100, 100, 0, 0, pixels}}, 0, 0));
  struct Case {
    const std::string *path;
    int form;
    int layout;
    // Null marks a case whose read must fail.
    const std::vector<uint8_t> *pixels;
  };
  // Each file is opened with the automatic form and with the wrong one forced. Forcing raw returns
  // the block's own bytes as if they were pixels, with no error. Forcing compressed on real pixels
  // still reports LZ4 as the layout, but the read then fails as malformed.
  const Case cases[] = {
      {&packed, PAKMORA_FORM_AUTO, PAKMORA_LAYOUT_LZ4, &pixels},
      {&raw, PAKMORA_FORM_AUTO, PAKMORA_LAYOUT_RAW, &pixels},
      {&packed, PAKMORA_FORM_RAW, PAKMORA_LAYOUT_RAW, &block},  // a host that knows better
      {&raw, PAKMORA_FORM_COMPRESSED, PAKMORA_LAYOUT_LZ4, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(*k.path + " form " + std::to_string(k.form));
    int status = 0;
    pakmora_pack *pack = pakmora_pack_open(k.path->c_str(), 0, &status);
    ASSERT_NE(pack, nullptr);
    ASSERT_EQ(pakmora_pack_set_form(pack, k.form), 0);
    pakmora_entry_info info;
    ASSERT_EQ(pakmora_reader_entry(pakmora_pack_reader(pack), 0, &info), 0);
    EXPECT_EQ(info.layout, k.layout);
    std::vector<uint8_t> out(30000);
    const int n = pakmora_pack_read(pack, 0, 0, 0, 100, 100, out.data(), 300);
    if (k.pixels) {
      ASSERT_EQ(n, 30000);
      EXPECT_EQ(out, *k.pixels);
    } else {
      EXPECT_EQ(n, PAKMORA_ERR_MALFORMED);
    }
    pakmora_pack_close(pack);
  }
  // The region calls and a job agree.
  pakmora_entry e;
  ASSERT_EQ(pakmora_find_entry(packed.c_str(), "noise", 0, &e), 0);
  EXPECT_EQ(e.layout, PAKMORA_LAYOUT_LZ4);
  std::vector<uint8_t> out(30000);
  // The last argument here is the size of the whole destination, 30000, where pakmora_pack_read
  // takes the stride of a row, 300.
  ASSERT_EQ(pakmora_read_region(packed.c_str(), "noise", 0, 0, 0, 100, 100, out.data(), 30000),
            30000);
  EXPECT_EQ(out, pixels);
  testing_support::MessageLog quiet;
  Pakmora lib;
  std::string back = dir.file("back.pack");
  lib.res_pic_decompress(c(packed), c(back));
  ASSERT_EQ(pakmora_last_status(), PAKMORA_OK);
  EXPECT_EQ(testing_support::entries_of(read_file(back))[0].payload, pixels);
}

// A tiled picture larger than its entry's size record is cropped to it, as
// decompression crops it; one smaller is refused by both.
TEST_F(Reader, TiledPictureLargerThanItsSizeRecordIsCropped) {
  const std::string packed = make(kForms[int(Form::kLz4Tiles)]);
  std::vector<uint8_t> bytes = read_file(packed);
  const std::vector<testing_support::ViewEntry> view = testing_support::entries_of(bytes);
  // The entry's offset leads to its size record: width, then height, each 16 bits with the low
  // byte first. Only these four bytes are changed below; the tiles stay as they were packed for 23
  // x 17.
  const uint32_t at = view[0].entry.offset;  // grey, 23 x 17
  struct Case {
    uint16_t width, height;
    bool readable;
  };
  // One size smaller than the tiled picture, one equal, and one a single column wider. The last
  // asks for pixels the tiles do not have, so it must be refused and not padded.
  for (const Case k : {Case{20, 15, true}, Case{23, 17, true}, Case{24, 17, false}}) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height));
    // All four bytes are set in every round, so a case does not depend on the one before although
    // they share the buffer. Writing 0 as the high byte works because the sides are below 256.
    bytes[at] = uint8_t(k.width);
    bytes[at + 1] = 0;
    bytes[at + 2] = uint8_t(k.height);
    bytes[at + 3] = 0;
    std::string path = dir.file("cropped.pack"), back = dir.file("cropped.back");
    write_file(path, bytes);
    testing_support::MessageLog quiet;
    Pakmora lib;
    lib.res_pic_decompress(c(path), c(back));
    pakmora_entry e;
    const int found = pakmora_find_entry(path.c_str(), "grey", 0, &e);
    if (!k.readable) {
      EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_MALFORMED);
      EXPECT_EQ(found, PAKMORA_ERR_MALFORMED);
      continue;
    }
    ASSERT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    ASSERT_EQ(found, 0);
    EXPECT_EQ(e.layout, PAKMORA_LAYOUT_TILED);
    // Grey has one byte per pixel, so width times height is the full size.
    std::vector<uint8_t> out(size_t(k.width) * k.height);
    ASSERT_EQ(pakmora_read_region(path.c_str(), "grey", 0, 0, 0, k.width, k.height, out.data(),
                                  out.size()),
              int(out.size()));
    // First the reader is held against decompression, then against the source picture's top left
    // corner. The second check is needed because both could agree and still be cropped wrongly.
    EXPECT_EQ(out, testing_support::entries_of(read_file(back))[0].payload);
    EXPECT_EQ(out, cut(pictures()[0], 0, 0, k.width, k.height));
  }
}

// Opening: a folder is a file that cannot be opened, for every call; what is
// no pack, or a pack cut in its table, is refused at once.
TEST_F(Reader, OpeningFailures) {
  const std::string folder = dir.file("folder");
  std::filesystem::create_directory(folder);
  int status = 0;
  EXPECT_EQ(pakmora_pack_open(folder.c_str(), 0, &status), nullptr);
  EXPECT_EQ(status, PAKMORA_ERR_OPEN);
  pakmora_entry e;
  EXPECT_EQ(pakmora_find_entry(folder.c_str(), "grey", 0, &e), PAKMORA_ERR_OPEN);
  uint8_t px[4];
  EXPECT_EQ(pakmora_read_region(folder.c_str(), nullptr, 0, 0, 0, 1, 1, px, 4), PAKMORA_ERR_OPEN);
  EXPECT_EQ(pakmora_pack_open(dir.file("absent").c_str(), 0, &status), nullptr);
  EXPECT_EQ(status, PAKMORA_ERR_OPEN);
  EXPECT_EQ(pakmora_pack_open(nullptr, 0, &status), nullptr);
  EXPECT_EQ(status, PAKMORA_ERR_ARGUMENT);

  const std::vector<uint8_t> pack = read_file(make(kForms[0]));
  struct Case {
    const char *what;
    size_t size;
    int status;
  };
  // The header is 16 bytes and each entry's table record another 16. With 8 pictures the table
  // ends at 144, so 143 is refused and 144 opens, even though no payload follows: opening looks no
  // further than the table.
  const Case cases[] = {
      {"empty", 0, PAKMORA_ERR_NOT_PACK},
      {"a header cut", 15, PAKMORA_ERR_NOT_PACK},
      {"a table cut", 16 + 16 * pictures().size() - 1, PAKMORA_ERR_NOT_PACK},
      {"the table whole", 16 + 16 * pictures().size(), 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    pakmora_reader r;
    EXPECT_EQ(pakmora_reader_open_memory(&r, pack.data(), k.size), k.status);
    // After a refused open the reader can still be asked for its count, and it answers 0.
    EXPECT_EQ(pakmora_reader_count(&r), k.status ? 0 : int(pictures().size()));
    if (k.status == 0) {
      pakmora_entry_info info;
      // The size record lies behind the table, past the 144 bytes given, so the entry call fails.
      // The name comes from the table and is filled in all the same.
      EXPECT_EQ(pakmora_reader_entry(&r, 0, &info), PAKMORA_ERR_NOT_PACK);  // its size record
      EXPECT_STREQ(info.name, "grey");
    }
  }
  std::vector<uint8_t> bad = pack;
  // The pack is whole apart from this header byte, so here the refusal comes from the header's
  // content and not from a length.
  bad[3] = 0x18;
  pakmora_reader r;
  EXPECT_EQ(pakmora_reader_open_memory(&r, bad.data(), bad.size()), PAKMORA_ERR_NOT_PACK);
  EXPECT_EQ(pakmora_reader_open_memory(nullptr, bad.data(), bad.size()), PAKMORA_ERR_ARGUMENT);
  EXPECT_EQ(pakmora_reader_open_callback(&r, nullptr, nullptr, 100), PAKMORA_ERR_ARGUMENT);
  // The source holds no bytes while the reader is told 100, so the first read fails in the
  // callback. That must be reported as a read error, distinct from data that is no pack.
  CallbackPack failing{{}};
  EXPECT_EQ(pakmora_reader_open_callback(&r, CallbackPack::read, &failing, 100), PAKMORA_ERR_READ);
}

// JPEG payloads come out as stored.
TEST_F(Reader, PayloadBytes) {
  const std::vector<uint8_t> bytes = read_file(make(kForms[int(Form::kLz4Tiles)]));
  pakmora_reader r;
  ASSERT_EQ(pakmora_reader_open_memory(&r, bytes.data(), bytes.size()), 0);
  const std::vector<uint8_t> &jpeg = pictures()[5].payload;
  std::vector<uint8_t> out(jpeg.size());
  ASSERT_EQ(pakmora_reader_payload(&r, 5, 0, out.data(), out.size()), int(out.size()));
  EXPECT_EQ(out, jpeg);
  // The full length starting from byte 1 would reach one byte past the payload. It is refused as a
  // whole and not shortened.
  EXPECT_EQ(pakmora_reader_payload(&r, 5, 1, out.data(), out.size()), PAKMORA_ERR_REGION);
  // Valid indices run from 0 to 7, so 9 names no entry.
  EXPECT_EQ(pakmora_reader_payload(&r, 9, 0, out.data(), 1), PAKMORA_ERR_NO_ENTRY);
}

}  // namespace
