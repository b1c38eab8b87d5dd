// SPDX-License-Identifier: MIT
#include "short_name.h"

#include <cstdint>

namespace pakmora_builder {

namespace {

constexpr size_t kNameBytes = 8, kPrefixBytes = 4;
constexpr char kDigits[] = "0123456789abcdefghjkmnpqrstvwxyz";  // 32: no i, l, o, u

uint64_t fnv1a64(const std::string &bytes) {
  uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3u;
  return h;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string utf8_prefix(const std::string &text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  // Back up over the continuation bytes of a character that the cut splits
  // (at most 3: a character is at most 4 bytes), to the byte that leads it.
  size_t back = 0;
  while (n > 0 && back < 3 && is_continuation(static_cast<unsigned char>(text[n]))) --n, ++back;
  if (back > 0 && n < max) {
    const unsigned char lead = static_cast<unsigned char>(text[n]);
    const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (len == 0 || n + len <= max) n = max;  // no character split after all: cut by bytes
  }
  return text.substr(0, n);
}

std::string short_name(const std::string &stem) {
  if (stem.size() <= kNameBytes) return stem;
  std::string name = utf8_prefix(stem, kPrefixBytes);
  for (uint64_t h = fnv1a64(stem); name.size() < kNameBytes; h >>= 5) name += kDigits[h & 31];
  return name;
}

}  // namespace pakmora_builder
