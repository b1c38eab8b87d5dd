// SPDX-License-Identifier: MIT
// Positional reads: how the workers read the entries they convert, beside
// the input stream that one thread reads front to back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;

TEST(PlatformReadAt, ReadsAtTheOffsetShortOnlyAtTheEndAndLeavesTheStream) {
  TempDir dir;
  const std::string path = dir.file("bytes.bin");
  std::vector<uint8_t> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  testing_support::write_file(path, bytes);

  std::FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint8_t head[100];
  ASSERT_EQ(std::fread(head, 1, sizeof head, f), sizeof head);
  const struct {
    unsigned long long offset;
    size_t n;
    long long got;  // bytes read
  } cases[] = {
      {0, 10, 10},     {5000, 4096, 4096}, {9999, 1, 1},  // whole
      {9990, 100, 10},                                    // cut by the end of the file
      {10000, 5, 0},   {20000, 5, 0},                     // at or past the end
      {123, 0, 0},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> into(c.n + 1, 0xEE);
    EXPECT_EQ(pakmora::platform_read_at(f, c.offset, into.data(), c.n), c.got)
        << "offset " << c.offset << ", " << c.n << " bytes";
    for (long long k = 0; k < c.got; ++k)
      ASSERT_EQ(into[size_t(k)], bytes[size_t(c.offset) + size_t(k)]) << "offset " << c.offset;
    EXPECT_EQ(into[size_t(c.got)], 0xEE) << "written past what was read";
  }
#if !defined(_WIN32)
  // The stream reads on where it stood (on Windows the job seeks it first).
  uint8_t next[10];
  ASSERT_EQ(std::fread(next, 1, sizeof next, f), sizeof next);
  EXPECT_EQ(std::vector<uint8_t>(next, next + 10),
            std::vector<uint8_t>(bytes.begin() + 100, bytes.begin() + 110));
#endif
  std::fclose(f);

  // A stream not open for reading fails the read.
  std::FILE *w = std::fopen(path.c_str(), "ab");
  ASSERT_NE(w, nullptr);
  uint8_t one;
  EXPECT_EQ(pakmora::platform_read_at(w, 0, &one, 1), -1);
  std::fclose(w);
}

}  // namespace
