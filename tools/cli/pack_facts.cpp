// SPDX-License-Identifier: MIT
#include "pack_facts.h"

#include <algorithm>
#include <cstring>

#include "builder.h"

namespace pakmora_cli {

using namespace pakmora_builder;  // ShowMap, the layouts

namespace {

void add_mark(std::vector<uint8_t> &marks, uint8_t type) {
  if (std::find(marks.begin(), marks.end(), type) == marks.end()) marks.push_back(type);
}

// Called only for entries the reader described without error and whose layout is tiled. The header
// fields come from e; only the tile lengths need further calls to the reader.
TiledFacts tiled_facts(const PackSource &pack, int index, const pakmora_entry_info &e) {
  TiledFacts t;
  // Zeroing also supplies the NUL after the four tag bytes, and leaves both tile lengths 0 when no
  // record is read.
  std::memset(&t, 0, sizeof t);
  t.magic = e.magic;
  // The lowest byte comes first, undoing the little-endian read: 0x52415743 becomes "CWAR".
  for (int k = 0; k < 4; ++k) t.tag[k] = char(e.magic >> (8 * k));
  t.width = uint16_t(e.picture_width);
  t.height = uint16_t(e.picture_height);
  t.tile_width = uint16_t(e.tile_width);
  t.tile_height = uint16_t(e.tile_height);
  t.pixel_format = uint8_t(e.pixel_format);
  t.bytes_per_pixel = uint8_t(e.bytes_per_pixel);
  t.tile_count = uint16_t(e.tile_count_field);
  t.whole = e.whole != 0;
  t.tiles = e.tiles;
  // The table needs 16 bytes ahead of it and 8 for each tile, so 10 tiles need 96 stored bytes.
  // The product is taken in 64 bits so that a large grid cannot wrap past the check.
  t.records_read = e.tiles > 0 && 16 + 8 * uint64_t(e.tiles) <= e.stored;
  for (uint32_t i = 0; t.records_read && i < e.tiles; ++i) {
    uint32_t offset = 0, length = 0;
    if (pakmora_reader_tile(pack.reader(), index, i, &offset, &length) != 0) {
      // The lengths gathered so far stay in place, so they mean something only while records_read
      // is true.
      t.records_read = false;
      break;
    }
    // The first tile seeds both extremes; the zero from the memset would otherwise always win the
    // minimum.
    t.smallest_tile = i == 0 ? length : std::min(t.smallest_tile, length);
    t.largest_tile = i == 0 ? length : std::max(t.largest_tile, length);
  }
  return t;
}

}  // namespace

// The result runs parallel to pack.entries, and judge_pack relies on that shared index.
std::vector<EntryFacts> entry_facts(const PackSource &pack) {
  std::vector<EntryFacts> facts(pack.entries.size());
  for (size_t i = 0; i < pack.entries.size(); ++i) {
    const pakmora_entry_info &e = pack.entries[i];
    EntryFacts &f = facts[i];
    std::memset(&f, 0, sizeof f);
    // Signed, so that an entry length of 2 gives -2 instead of a huge size.
    f.payload_length = int64_t(e.entry_length) - 4;
    f.bytes_per_pixel = pack.status[i] == 0 ? uint32_t(e.bytes_per_pixel)
                                            : uint32_t(pakmora_type_bytes_per_pixel(e.type));
    f.tiled = pack.status[i] == 0 && e.layout == PAKMORA_LAYOUT_TILED;
    if (f.tiled) f.tiled_facts = tiled_facts(pack, int(i), e);
    f.raw_size = uint64_t(e.width) * uint32_t(e.height) * f.bytes_per_pixel;
  }
  return facts;
}

uint8_t origin_type(const pakmora_entry_info &e, const ShowMap &map) {
  if (e.layout != PAKMORA_LAYOUT_TILED) return uint8_t(pakmora_type_origin(e.type));
  // The order of the map decides when several rules fit.
  for (const ShowRule &r : map)
    if (pakmora_type_pixel_format(r.type) == e.pixel_format &&
        layout_bytes(r.layout) == uint32_t(e.bytes_per_pixel))
      return r.type;
  return uint8_t(e.type);
}

// Expects facts made by entry_facts from the same pack. An empty pack comes out as kUntold with
// sizes_raw true.
PackVerdict judge_pack(const PackSource &pack, const std::vector<EntryFacts> &facts) {
  PackVerdict v{PackLook::kUntold, {}, {}, true};
  for (size_t i = 0; i < pack.entries.size(); ++i) {
    const uint8_t type = uint8_t(pack.entries[i].type);
    const int flags = pakmora_type_flags(type);
    if (flags & PAKMORA_TYPE_RENAMED) add_mark(v.raw_marks, type);
    // Code 39 counts only over a tiled payload, since over plain pixels it tells nothing.
    if ((flags & PAKMORA_TYPE_ONLY_COMPRESSED) || (type == PAKMORA_TYPE_TILED && facts[i].tiled))
      add_mark(v.compressed_marks, type);
    // Compared as signed values, so a negative payload length is a mismatch. A 100 by 50 picture
    // at 2 bytes a pixel needs exactly 10000.
    if (type != PAKMORA_TYPE_JPEG && facts[i].payload_length != int64_t(facts[i].raw_size))
      v.sizes_raw = false;
  }
  std::sort(v.raw_marks.begin(), v.raw_marks.end());
  std::sort(v.compressed_marks.begin(), v.compressed_marks.end());
  const bool raw = !v.raw_marks.empty(), compressed = !v.compressed_marks.empty();
  // Codes 1 and 14 together give kMixed, 1 alone kRaw, 14 alone kCompressed, and 5 alone kUntold.
  v.look = raw && compressed ? PackLook::kMixed
           : raw             ? PackLook::kRaw
           : compressed      ? PackLook::kCompressed
                             : PackLook::kUntold;
  return v;
}

}  // namespace pakmora_cli
