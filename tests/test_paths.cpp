// SPDX-License-Identifier: MIT
// File names: the C extensions take UTF-8 paths (on Windows through the
// wide-character calls), so names that no single ANSI code page spells work;
// the class's char* paths reach the C runtime as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packmaker.h"
#include "pakmora.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using packmaker::PixelKind;
using testing_support::TempDir;

// German, Japanese and Cyrillic letters: Latin-1, Shift-JIS and CP1251 each
// lack two of the three.
const char kName[] = "bilder-\xc3\xa4\xc3\xb6-\xe6\x97\xa5\xe6\x9c\xac-\xd0\xb6.pack";

TEST(Paths, CExtensionsOpenUtf8Names) {
  TempDir dir;
  const packmaker::SamplePicture picture =
      packmaker::make_picture("grad", 1, PixelKind::kGradient, 7, 5, 0, 0, 3);
  const std::vector<uint8_t> pack = packmaker::build_pack({picture}, 0, 0);
  const std::string path = dir.file(kName);
  {
    std::ofstream f(fs::u8path(path), std::ios::binary);
    f.write(reinterpret_cast<const char *>(pack.data()), std::streamsize(pack.size()));
  }
  ASSERT_TRUE(fs::exists(fs::u8path(path)));

  pakmora_entry entry;
  ASSERT_EQ(pakmora_find_entry(path.c_str(), "grad", 0, &entry), 0);
  EXPECT_EQ(entry.width, 7);
  EXPECT_EQ(entry.height, 5);
  std::vector<uint8_t> pixels(picture.payload.size());
  EXPECT_EQ(pakmora_read_region(path.c_str(), nullptr, 0, 0, 0, 7, 5, pixels.data(), pixels.size()),
            int(pixels.size()));
  EXPECT_EQ(pixels, picture.payload);

  // The same name spelled another way is another file, and a name that is
  // not UTF-8 opens nothing on Windows.
  EXPECT_EQ(pakmora_find_entry(dir.file("bilder-ao.pack").c_str(), "grad", 0, &entry),
            PAKMORA_ERR_OPEN);
#ifdef _WIN32
  EXPECT_EQ(pakmora_find_entry((dir.file("") + "bilder-\xe4.pack").c_str(), "grad", 0, &entry),
            PAKMORA_ERR_OPEN);
#endif
}

}  // namespace
