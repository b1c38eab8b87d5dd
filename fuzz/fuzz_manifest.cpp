// SPDX-License-Identifier: MIT
// The manifest loader on any text: TOML or JSON (the first byte picks), then
// the schema walker.  It either loads or gives one line of error, never
// crashes; every name it loads is at most 8 bytes and comes back through
// its escapes unchanged.
//
// Input: byte 0 even TOML, odd JSON; the rest is the manifest's text.
#include <cstdint>
#include <cstring>
#include <string>

#include "builder.h"
#include "fuzz_support.h"

using namespace pakmora_builder;

namespace {

void check_name(const std::string &bytes) {
  FUZZ_CHECK(bytes.size() <= 8);
  uint8_t stored[8] = {0};
  std::memcpy(stored, bytes.data(), bytes.size());
  std::string back, error;
  FUZZ_CHECK(unescape_name(escape_name(stored), back, error));
  // Trailing NULs are padding in the stored field.
  std::string trimmed = bytes;
  while (!trimmed.empty() && trimmed.back() == '\0') trimmed.pop_back();
  FUZZ_CHECK(back == trimmed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string format = data[0] % 2 ? "json" : "toml";
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  ManifestValue root;
  std::string error;
  if (!parse_manifest_text(text, format, "m", root, error)) {
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  Manifest m;
  if (!load_manifest_value(root, ".", "m", m, error)) {
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  for (const PictureItem &p : m.pictures) {
    FUZZ_CHECK(!p.file.empty());
    FUZZ_CHECK(!(p.pattern && p.name));
    if (p.name) check_name(*p.name);
    for (const auto &n : p.names) check_name(n.second);
  }
  for (const ShowRule &r : m.layouts)
    FUZZ_CHECK(r.type == kTypeTiled || layout_bytes(r.layout) == type_bytes(r.type));
  return 0;
}
