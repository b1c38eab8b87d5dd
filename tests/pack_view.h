// SPDX-License-Identifier: MIT
// Reading packs back in tests: entries, blocks and payloads of a pack held in
// memory, and re-laying a pack's blocks at chosen offsets.
#ifndef PAKMORA_TESTS_PACK_VIEW_H
#define PAKMORA_TESTS_PACK_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "internal.h"

namespace testing_support {

// File offset of entry record i.
inline size_t record_at(size_t i) {
  return PAKMORA_PACK_HEADER_SIZE + PAKMORA_ENTRY_RECORD_SIZE * i;
}

struct ViewEntry {
  pakmora::PackEntry entry;
  pakmora::EntrySize size;
  std::vector<uint8_t> payload;  // entry length - 4 bytes from offset + 4
};

inline std::vector<ViewEntry> entries_of(const std::vector<uint8_t> &pack) {
  std::vector<ViewEntry> out;
  pakmora_pack_header h;
  if (pack.size() < PAKMORA_PACK_HEADER_SIZE || !pakmora_read_header(pack.data(), &h)) return out;
  for (uint32_t i = 0; i < h.count && record_at(i + 1) <= pack.size(); i++) {
    ViewEntry v;
    v.entry = pakmora::read_entry(pack.data() + record_at(i));
    size_t at = v.entry.offset;
    if (at + 4 <= pack.size()) v.size = pakmora::read_size(pack.data() + at);
    size_t n = v.entry.length >= 4 ? v.entry.length - 4 : 0;
    if (at + 4 + n <= pack.size())
      v.payload.assign(pack.begin() + long(at) + 4, pack.begin() + long(at + 4 + n));
    out.push_back(v);
  }
  return out;
}

// The same pack with block i moved to `offsets[i]` (which must rise and leave
// room for the blocks before); gaps are filled with 0xEE.  `block_sizes[i]`
// bytes are moved from the old offset.
inline std::vector<uint8_t> relay_blocks(const std::vector<uint8_t> &pack,
                                         const std::vector<uint32_t> &offsets,
                                         const std::vector<uint32_t> &block_sizes) {
  std::vector<uint8_t> out(pack.begin(), pack.begin() + long(record_at(offsets.size())));
  for (size_t i = 0; i < offsets.size(); i++) {
    const pakmora::PackEntry e = pakmora::read_entry(out.data() + record_at(i));
    out.resize(offsets[i], 0xEE);
    out.insert(out.end(), pack.begin() + e.offset, pack.begin() + e.offset + block_sizes[i]);
    pakmora_set_entry(out.data() + record_at(i), offsets[i], e.length, e.type);
  }
  return out;
}

}  // namespace testing_support

#endif
