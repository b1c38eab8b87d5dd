// SPDX-License-Identifier: MIT
// Edges of the reader's public calls: a read from memory with a cache and no
// scratch at all (what every pack handle does), and tile records whose
// payload lies beyond the entry's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/le.h"
#include "packmaker.h"
#include "pakmora.h"
#include "pakmora_reader.h"
#include "reader_fixtures.h"
#include "test_support.h"

namespace {

using testing_support::c;
using testing_support::read_file;
using testing_support::write_file;

// One 2-byte picture of 48 x 24 in 16 x 8 tiles, packed in `method` (0: one
// LZ4 block, 1 run-length tiles, 2 LZ4 tiles).
struct SmallPack {
  packmaker::SamplePicture picture = blocks();
  std::vector<uint8_t> bytes;

  // Runs of four equal pixels, a different value for every run and row:
  // every tile compresses both ways, and a misplaced byte shows.
  static packmaker::SamplePicture blocks() {
    packmaker::SamplePicture p{"small", 1, 48, 24, 16, 8, {}};
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 48; ++x) {
        p.payload.push_back(uint8_t(x / 4 + 12 * y));
        p.payload.push_back(uint8_t(y));
      }
    return p;
  }

  explicit SmallPack(int method) {
    testing_support::TempDir dir;
    testing_support::MessageLog quiet;
    std::string raw = dir.file("raw"), packed = dir.file("packed");
    write_file(raw, packmaker::build_pack({picture}, method ? 1 : 0, uint8_t(method)));
    Pakmora lib;
    lib.res_pic_compress(c(raw), c(packed), true);
    EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
    bytes = read_file(packed);
  }
};

// A rectangle inside the picture read from memory through a cache and a
// null scratch: the cache slot is the only room the decode needs, and the
// rows come out right (under the sanitizers no null pointer takes an
// offset on the way).
TEST(ReaderEdges, MemoryReadWithCacheAndNoScratch) {
  const struct {
    const char *label;
    int method;
  } cases[] = {{"LZ4 picture", 0}, {"run-length tiles", 1}, {"LZ4 tiles", 2}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.label);
    const SmallPack pack(k.method);
    pakmora_reader r;
    ASSERT_EQ(pakmora_reader_open_memory(&r, pack.bytes.data(), pack.bytes.size()), 0);
    pakmora_entry_info info;
    ASSERT_EQ(pakmora_reader_entry(&r, 0, &info), 0);
    if (k.method) {
      ASSERT_GT(info.tiles, 1u);  // tiles kept, no whole-picture fallback
    }
    std::vector<uint8_t> memory(64 * 1024);
    pakmora_cache cache;
    pakmora_cache_init(&cache, memory.data(), memory.size());
    for (int round = 0; round < 2; ++round) {  // a decode, then the cache's copy
      std::vector<uint8_t> out(5 * 6 * 2);
      ASSERT_EQ(pakmora_reader_read(&r, &cache, 0, 13, 5, 5, 6, out.data(), 10, nullptr, 0), 60);
      EXPECT_EQ(out, reader_fixtures::cut(pack.picture, 13, 5, 5, 6));
    }
    // Without a cache the same read needs scratch, and says so.
    std::vector<uint8_t> out(5 * 6 * 2);
    EXPECT_EQ(pakmora_reader_read(&r, nullptr, 0, 13, 5, 5, 6, out.data(), 10, nullptr, 0),
              PAKMORA_ERR_SCRATCH);
  }
}

// The same through the pack handle, which opens every file with a cache and
// reads with no scratch of its own.
TEST(ReaderEdges, PackHandleReadsPartOfASmallLz4Picture) {
  const SmallPack pack(0);
  testing_support::TempDir dir;
  std::string path = dir.file("lz4.pack");
  write_file(path, pack.bytes);
  int status = 0;
  pakmora_pack *handle = pakmora_pack_open(c(path), 1 << 20, &status);
  ASSERT_NE(handle, nullptr) << status;
  std::vector<uint8_t> out(4 * 3 * 2);
  EXPECT_EQ(pakmora_pack_read(handle, 0, 1, 1, 4, 3, out.data(), 8), 24);
  EXPECT_EQ(out, reader_fixtures::cut(pack.picture, 1, 1, 4, 3));
  pakmora_pack_close(handle);
}

// pakmora_reader_tile hands out a record only when the payload it names lies
// within the entry's payload; the outputs stay as they were otherwise.
TEST(ReaderEdges, TileRecordBeyondThePayloadIsRefused) {
  const SmallPack pack(2);
  pakmora_reader r;
  ASSERT_EQ(pakmora_reader_open_memory(&r, pack.bytes.data(), pack.bytes.size()), 0);
  pakmora_entry_info info;
  ASSERT_EQ(pakmora_reader_entry(&r, 0, &info), 0);
  ASSERT_EQ(info.layout, PAKMORA_LAYOUT_TILED);
  ASSERT_GE(info.tiles, 2u);
  const size_t record = size_t(info.offset) + 4 + 16 + 8;  // tile 1's record
  uint32_t offset = 0, length = 0;
  ASSERT_EQ(pakmora_reader_tile(&r, 0, 1, &offset, &length), 0);
  const uint32_t good_offset = offset, good_length = length;
  const struct {
    const char *label;
    uint32_t offset, length;
    int want;
  } cases[] = {
      {"ends at the payload's end", info.stored - good_length, good_length, 0},
      {"one byte past the end", info.stored - good_length + 1, good_length, PAKMORA_ERR_MALFORMED},
      {"starts beyond the end", info.stored + 1, 1, PAKMORA_ERR_MALFORMED},
      {"length that wraps 32 bits", good_offset, 0xFFFFFFFFu, PAKMORA_ERR_MALFORMED},
      {"offset that wraps 32 bits", 0xFFFFFFF0u, 0x20, PAKMORA_ERR_MALFORMED},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.label);
    std::vector<uint8_t> bytes = pack.bytes;
    pakmora::put_u32(bytes.data() + record, k.offset);
    pakmora::put_u32(bytes.data() + record + 4, k.length);
    pakmora_reader bad;
    ASSERT_EQ(pakmora_reader_open_memory(&bad, bytes.data(), bytes.size()), 0);
    uint32_t o = 7, l = 7;
    EXPECT_EQ(pakmora_reader_tile(&bad, 0, 1, &o, &l), k.want);
    if (k.want == 0) {
      EXPECT_EQ(o, k.offset);
      EXPECT_EQ(l, k.length);
    } else {
      EXPECT_EQ(o, 7u);
      EXPECT_EQ(l, 7u);
    }
    EXPECT_EQ(pakmora_reader_tile(&bad, 0, 0, &o, &l), 0);  // its neighbour is whole
  }
}

}  // namespace
