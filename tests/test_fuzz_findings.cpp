// SPDX-License-Identifier: MIT
// Faults the fuzz targets found, each pinned by the smallest input that
// showed it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/fuzz_support.h"
#include "c_header.h"
#include "internal.h"
#include "pack_view.h"
#include "packmaker.h"
#include "test_support.h"
#include "tiled_builder.h"

using namespace pakmora;
using namespace testing_support;

namespace {

// The largest allocation can be watched only where a sanitizer's allocator
// reports each one (the sanitizer build of the suite).
#ifdef PAKMORA_FUZZ_ASAN
constexpr bool kWatched = true;
#else
constexpr bool kWatched = false;
#endif

// A pack header whose count the file cannot hold must be refused before
// anything is taken for the table: 16 bytes claiming 65,535 entries took a
// megabyte for a table that was never read.
TEST(FuzzFindings, TableTooLongForTheFileTakesNoTableMemory) {
  struct Case {
    uint16_t count;
    size_t file_size;
  } cases[] = {{0xFFFF, 16}, {0xFFFF, 40}, {2, 47}, {1, 31}};
  TempDir dir;
  MessageLog log;
  const std::string in = dir.file("in.pack");
  fuzz::AllocationWatch watch;
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.count) + " entries in " + std::to_string(k.file_size) + " bytes");
    std::vector<uint8_t> pack = packmaker::build_pack({}, 0, 0);
    put_u16(pack.data() + 4, k.count);
    pack.resize(k.file_size);
    write_file(in, pack);
    EXPECT_EQ(pack_open(module_job(), in.c_str(), nullptr, false), -2);
    EXPECT_EQ(module_job().pack.entries, nullptr);
    EXPECT_EQ(module_job().pack.sizes, nullptr);
    pack_close(module_job());
  }
  EXPECT_TRUE(
      log.has("pack cut short: entry table of 65535 entries needs 1048576 bytes, file has "
              "16\n\n"));
}

// A 512 x 512 picture of 4-byte pixels in one 1 MiB tile, whose record says
// the payload is `stored` bytes (all of them present, all zero).
std::vector<uint8_t> one_big_tile(uint32_t magic, uint32_t stored) {
  std::vector<uint8_t> picture(24 + stored, 0);
  write_tiled_header(picture.data(), TiledHeader{magic, 512, 512, 512, 512, 4, 4, 1});
  write_tile_record(picture.data() + 16, TileRecord{24, stored});
  return picture;
}

// Neither codec makes more than 255 bytes of one, so a tile whose payload
// is shorter than its pixels / 255 cannot decode.  Such a picture claimed a
// buffer for all its pixels before its decoder found that out: 40 bytes
// took megabytes in a decompression.  Now its records alone refuse it.
TEST(FuzzFindings, TilesTooShortToExpandAreRefusedFromTheirRecords) {
  struct Case {
    uint32_t magic;
    uint32_t stored;
    int64_t bytes;
  } cases[] = {
      {kMagicLz4, 1, PAKMORA_ERR_MALFORMED}, {kMagicLz4, 4112, PAKMORA_ERR_MALFORMED},
      {kMagicLz4, 4113, 512 * 512 * 4},      {kMagicRle, 2, PAKMORA_ERR_MALFORMED},
      {kMagicRle, 4113, 512 * 512 * 4},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.stored) + " bytes");
    const std::vector<uint8_t> picture = one_big_tile(k.magic, k.stored);
    const TiledSource src{picture.data(), uint32_t(picture.size()), tile_cache_new_owner()};
    EXPECT_EQ(tiled_rect_bytes(src, 0, 0, 512, 512), k.bytes);
    EXPECT_EQ(tiled_rect_bytes(src, 500, 0, 12, 1), k.bytes < 0 ? k.bytes : 48);
    std::vector<uint8_t> out(512 * 512 * 4);
    if (k.bytes < 0) {
      EXPECT_EQ(decode_tiled_rect(src, module_job().cache, out.data(), uint32_t(out.size()), 0, 0,
                                  512, 512),
                k.bytes);
    }
  }

  // Flat pixels compress as far as either codec goes, and still decode.
  const tiled_builder::Bytes flat(512 * 512 * 4, 7);
  for (uint32_t magic : {kMagicLz4, kMagicRle}) {
    const auto picture = tiled_builder::build_tiled(magic, 512, 512, 512, 512, 4, flat);
    const TiledSource src{picture.data(), uint32_t(picture.size()), tile_cache_new_owner()};
    std::vector<uint8_t> out(flat.size());
    EXPECT_EQ(decode_tiled_rect(src, module_job().cache, out.data(), uint32_t(out.size()), 0, 0,
                                512, 512),
              int32_t(flat.size()));
    EXPECT_EQ(out, flat);
  }
}

TEST(FuzzFindings, DecompressionTakesNoBufferForATileThatCannotExpand) {
  TempDir dir;
  MessageLog log;
  std::string in = dir.file("in.pack"), out = dir.file("out.pack");
  std::vector<uint8_t> pack =
      packmaker::build_pack({{"claims", 39, 512, 512, 0, 0, one_big_tile(kMagicLz4, 16)}}, 0, 0);
  pack[13] = 1;  // a compressed tiled pack: the flag without tile sizes
  write_file(in, pack);
  fuzz::AllocationWatch watch;
  Pakmora().res_pic_decompress(c(in), c(out));
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_MALFORMED);
  EXPECT_TRUE(log.has("entry claims: tiled picture is malformed; kept as stored\r\n\n"));
  if (kWatched) {
    EXPECT_LE(watch.largest(), 64u * 1024);
  }
}

// An empty payload is an empty picture only when the size record says so.
// One whose size record has pixels was written out as an empty raw picture
// with the raw type code and no failure: a raw pack whose entry contradicts
// its own size.  It is kept as stored now, like any payload that does not
// decode to its picture.
TEST(FuzzFindings, EmptyPayloadOfAPictureWithPixelsIsKeptAsStored) {
  struct Case {
    uint8_t tiled;
    uint16_t width, height;
    int status;
    uint8_t type_out;
  } cases[] = {
      {0, 5, 3, PAKMORA_ERR_MALFORMED, 33},
      {1, 5, 3, PAKMORA_ERR_MALFORMED, 33},
      {0, 0, 7, PAKMORA_OK, 32},
      {1, 9, 0, PAKMORA_OK, 39},
  };
  TempDir dir;
  MessageLog log;
  std::string in = dir.file("in.pack"), out = dir.file("out.pack");
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + " x " + std::to_string(k.height) +
                 (k.tiled ? ", tiled" : ""));
    std::vector<uint8_t> pack =
        packmaker::build_pack({{"empty", 33, k.width, k.height, 0, 0, {}}}, 0, 0);
    pack[13] = k.tiled;
    write_file(in, pack);
    Pakmora().res_pic_decompress(c(in), c(out));
    EXPECT_EQ(pakmora_last_status(), k.status);
    const std::vector<ViewEntry> back = entries_of(read_file(out));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].entry.type, k.type_out);
    EXPECT_EQ(back[0].entry.length, 4u);
    EXPECT_EQ(back[0].size.width, k.width);
    EXPECT_EQ(back[0].size.height, k.height);
  }
}

// A pack's file name stands in the C header's opening comment.  A line break
// in it started a line of its own there, and the reader of a header's size
// and hash (verify --hash) took a "#define" of the name's for the header's
// own: the name is written on one line now, and only defines that start a
// line count.
TEST(FuzzFindings, PackNameInTheHeaderCommentStatesNothing) {
  const std::string forged = "#define P_PACK_SIZE UINT32_C(7)";
  for (const std::string &label :
       {"x\n" + forged + "\n#define P_PACK_HASH UINT64_C(0x0000000000000001)\n", forged,
        std::string("tab\tand\rreturn\x7f.pack")}) {
    SCOPED_TRACE(label);
    pakmora_cli::HeaderRequest r;
    r.prefix = "P";
    r.pack_label = label;
    r.header_name = "h\n.h";
    r.pack_size = 1234;
    r.hash = 0x0123456789abcdefull;
    const std::string text = pakmora_cli::c_header_text(r);
    uint64_t size = 0, hash = 0;
    ASSERT_TRUE(pakmora_cli::parse_header_hash(text, size, hash));
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(hash, 0x0123456789abcdefull);
    const std::string first_line = text.substr(0, text.find('\n'));
    EXPECT_NE(first_line.find("from "), std::string::npos);  // the names on the first line
    EXPECT_EQ(first_line.find_first_of("\t\r\x7f"), std::string::npos);
  }
  // An ordinary name stands as it is.
  pakmora_cli::HeaderRequest plain;
  plain.prefix = "P";
  plain.pack_label = "icons-48 (2).pack";
  plain.header_name = "icons.h";
  EXPECT_EQ(
      pakmora_cli::c_header_text(plain).rfind("/* icons.h: made by `pakmora header` (pakmora ", 0),
      0u);
  EXPECT_NE(pakmora_cli::c_header_text(plain).find(" from icons-48 (2).pack.\n"),
            std::string::npos);
}

// Usage errors quote what was typed.  An argument holding a line break (or
// a terminal escape) printed it as it was: two lines, or a sequence the
// terminal obeyed.  Control bytes are \xNN now; UTF-8 stays as it is.
TEST(FuzzFindings, UsageErrorsQuoteArgumentsOnOneLine) {
  TempDir io;
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"extract", "x.pack", "n", "-o", "y.png", "--show", "1=rgb565\nx\x1b[31m"},
       "unknown layout 'rgb565\\x0ax\\x1b[31m'"},
      {{"bogus\r\n"}, "unknown command 'bogus\\x0d\\x0a'"},
      {{"list", "--nope\t"}, "unknown option '--nope\\x09'"},
      {{"extract", "x.pack", "n", "-o", "y.png", "--show", "1=rgb565,\xc3\xa9"},
       "'\xc3\xa9' is not TYPE=LAYOUT"},
  };
  for (const auto &k : cases) {
    const ToolRun r = run_tool(PAKMORA_CLI_PATH, k.args, io);
    EXPECT_EQ(r.status, 2);
    expect_one_error_line(r, k.says);
  }
}

}  // namespace
