// SPDX-License-Identifier: MIT
// A folder made from the input (a few picture files under fuzzed names, in
// nested folders, and a manifest), loaded the ways the builder loads one: a
// manifest file (TOML or JSON), the folder's own manifest, or the folder
// without one; then built, which expands the patterns (*, ?, [..], **)
// against the files that are there.
//
// Input:
//   +0  u8  bit 0 JSON (else TOML), bit 1 no manifest (the folder's
//           pictures), bit 2 the manifest named by its folder
//   +1  u8  files (modulo 6), then per file: u8 name length (modulo 24), the
//           name (mapped to [A-Za-z0-9._-/[]*?], leading dots and slashes
//           dropped), u8 content (bit 0: a small PNG, else that many input
//           bytes modulo 64)
//   then the manifest text
//
// Whatever the bytes: loading gives a manifest or one line of error; a
// build returns 0, 1 or 2 with one line of error when not 0, reads only the
// folder's files, writes only its output, and every picture it stores comes
// from a file the folder holds.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "builder.h"
#include "fuzz_support.h"
#include "png_writer.h"

using namespace pakmora_builder;
namespace fs = std::filesystem;

namespace {

bool one_line(const std::string &error) {
  return !error.empty() && error.find('\n') == std::string::npos;
}

const std::vector<uint8_t> &small_png() {
  static const std::vector<uint8_t> bytes = [] {
    const std::string path = fuzz::scratch().file("seed.png");
    const uint8_t rgba[2 * 3 * 4] = {255, 0, 0, 255, 0, 255, 0, 128, 0,   0,   255, 0,
                                     9,   9, 9, 255, 1, 2,   3, 4,   200, 100, 50,  255};
    FUZZ_CHECK(write_png(path, rgba, 2, 3, PixelLayout::kRgba8888, nullptr));
    return fuzz::read_all(path);
  }();
  return bytes;
}

char name_char(uint8_t b) {
  static const char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/[]*?";
  return kChars[b % (sizeof kChars - 1)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Reader in{data, size};
  const uint8_t flags = in.u8();
  const fs::path dir = fuzz::scratch().file("tree");
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  FUZZ_CHECK(!ec);

  const int files = in.u8() % 6;
  for (int f = 0; f < files; ++f) {
    std::string name;
    const int length = in.u8() % 24;
    for (int k = 0; k < length; ++k) name.push_back(name_char(in.u8()));
    while (!name.empty() && (name[0] == '/' || name[0] == '.')) name.erase(0, 1);
    while (!name.empty() && name.back() == '/') name.pop_back();
    const uint8_t content = in.u8();
    std::vector<uint8_t> bytes;
    if (content & 1) {
      bytes = small_png();
    } else {
      for (int k = 0, n = (content >> 1) % 64; k < n; ++k) bytes.push_back(in.u8());
    }
    if (name.empty() || name.find("//") != std::string::npos) continue;
    const fs::path path = dir / name;
    fs::create_directories(path.parent_path(), ec);
    if (ec || fs::is_directory(path, ec)) continue;
    fuzz::write_all(path.string(), bytes.data(), bytes.size());
  }
  const std::vector<uint8_t> rest = in.rest();
  const bool json = flags & 1;

  Manifest m;
  std::string error;
  bool loaded;
  if (flags & 2) {
    loaded = folder_as_manifest(dir.string(), m, error);
  } else {
    const std::string file = (dir / (json ? "pakmora.json" : "pakmora.toml")).string();
    fuzz::write_all(file, rest.data(), rest.size());
    if (flags & 4) {
      const std::string found = folder_manifest(dir.string());
      FUZZ_CHECK(found.empty() || fs::equivalent(found, file, ec));
    }
    loaded = load_manifest_file(file, m, error);
    ShowMap layouts;
    std::string why;
    if (!load_layouts_file(file, layouts, why)) FUZZ_CHECK(one_line(why));
  }
  if (!loaded) {
    FUZZ_CHECK(one_line(error));
    return 0;
  }
  const std::string out = fuzz::scratch().file("built.pack");
  BuildReport report;
  const int status = build_pack(m, BuildSettings{}, out, report);
  FUZZ_CHECK(status == kBuildOk || status == kBuildFailed || status == kBuildManifestError);
  if (status != kBuildOk) {
    FUZZ_CHECK(one_line(report.error));
  } else {
    FUZZ_CHECK(report.pack_bytes == fuzz::read_all(out).size());
    for (size_t i = 0; i < report.inputs.size(); ++i) FUZZ_CHECK(fs::exists(report.inputs[i], ec));
  }
  return 0;
}
