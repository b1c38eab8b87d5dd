// SPDX-License-Identifier: MIT
// What a pack's bytes say on their own, read here without the library's
// loader: whether res_pic_open must take them, and whether a listing agrees
// with them line by line.
#ifndef PAKMORA_FUZZ_PACK_ORACLE_H
#define PAKMORA_FUZZ_PACK_ORACLE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "pakmora.h"

namespace fuzz {

// The status res_pic_open must give for a file holding `pack`: OK when the
// magic, the whole header, the whole table and every entry's size record are
// there (and, with recompute, every recomputed length fits 24 bits).
inline int expected_open_status(const std::vector<uint8_t> &pack, bool recompute) {
  using namespace pakmora;
  if (pack.size() < 4 || get_u32(pack.data()) != kPackMagic) return PAKMORA_ERR_NOT_PACK;
  if (pack.size() < size_t(kHeaderSize)) return PAKMORA_ERR_NOT_PACK;
  const uint32_t count = get_u16(pack.data() + 4);
  if (pack.size() < kHeaderSize + size_t(kEntrySize) * count) return PAKMORA_ERR_NOT_PACK;
  for (uint32_t i = 0; i < count; i++) {
    const PackEntry e = read_entry(pack.data() + kHeaderSize + kEntrySize * i);
    if (uint64_t(e.offset) + kSizeRecord > pack.size()) return PAKMORA_ERR_NOT_PACK;
    const EntrySize s = read_size(pack.data() + e.offset);
    const uint64_t length = uint64_t(s.width) * s.height * type_bytes_per_pixel(e.type) + 4;
    if (recompute && e.type != kTypeJpeg && length > kMaxEntryLength) return PAKMORA_ERR_TOO_LONG;
  }
  return PAKMORA_OK;
}

// True when `listing` is exactly one line per entry of `pack` (a pack that
// opens), each showing the entry's own name, type, size, payload offset,
// raw size, stored length and ratio.  Names may hold any byte, so lines are
// matched in turn from the front rather than split.
inline bool listing_agrees(const std::vector<uint8_t> &pack, const std::string &listing) {
  using namespace pakmora;
  const uint32_t count = get_u16(pack.data() + 4);
  size_t at = 0;
  for (uint32_t i = 0; i < count; i++) {
    const PackEntry e = read_entry(pack.data() + kHeaderSize + kEntrySize * i);
    const EntrySize s = read_size(pack.data() + e.offset);
    const uint32_t raw = uint32_t(s.width) * s.height * uint32_t(type_bytes_per_pixel(e.type));
    const int32_t len = int32_t(e.length) - 4;
    const uint32_t ratio = raw ? uint32_t(uint32_t(len) * 100u) / raw : 0;
    const size_t name_len = std::strlen(e.name);
    if (listing.compare(at, name_len, e.name) != 0) return false;
    at += name_len;
    int type = 0, w = 0, h = 0, shown_raw = 0, shown_len = 0, shown_ratio = 0, used = 0;
    unsigned offset = 0;
    const std::string rest = listing.substr(at, 128);
    if (std::sscanf(rest.c_str(),
                    " type %d, width %d, height %d, offset 0x%x, raw_len %d, len %d, ratio %d%%%n",
                    &type, &w, &h, &offset, &shown_raw, &shown_len, &shown_ratio, &used) != 7)
      return false;
    if (type != e.type || w != s.width || h != s.height || offset != e.offset + 4u ||
        shown_raw != int32_t(raw) || shown_len != len || shown_ratio != int32_t(ratio))
      return false;
    at += size_t(used);
    if (listing.compare(at, 2, "\r\n") != 0) return false;
    at += 2;
  }
  return at == listing.size();
}

}  // namespace fuzz

#endif
