// Faults the fuzz targets found, each pinned by the smallest input that
// showed it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/context.h"
#include "pack/format.h"
#include "packmaker.h"
#include "test_support.h"

using namespace pakmora;
using namespace testing_support;

namespace {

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
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.count) + " entries in " + std::to_string(k.file_size) + " bytes");
    std::vector<uint8_t> pack = packmaker::build_pack({}, 0, 0);
    put_u16(pack.data() + 4, k.count);
    pack.resize(k.file_size);
    write_file(in, pack);
    EXPECT_EQ(res_pic_open(in.c_str(), nullptr, false), -2);
    EXPECT_EQ(g_pack.entries, nullptr);
    EXPECT_EQ(g_pack.sizes, nullptr);
    res_pic_close();
  }
  EXPECT_TRUE(
      log.has("pack cut short: entry table of 65535 entries needs 1048576 bytes, file has "
              "16\n\n"));
}

}  // namespace
