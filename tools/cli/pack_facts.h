// SPDX-License-Identifier: MIT
// What list --json, info and preview show of a pack: the facts of each
// entry (sizes, and the header of a stored tiled picture with the sizes of
// its tiles), as the reader tells them, and whether the pack looks raw or
// compressed.
//
// Nothing in a pack's header says whether its entries are raw or compressed;
// only the type codes hint at it.  A code that compression renames (1, 11,
// 30, 32, 34, 36) stands only in raw packs; a renamed code that
// decompression maps back (14, 15, 31, 33), or 39 over a stored tiled
// picture, stands only in compressed ones.  Every other code (5, 8, 10, 12,
// 13, 35, 37, 38, unknown codes, and 39 over plain pixels, as decompression
// leaves it) keeps its code both ways and tells nothing.
#ifndef PAKMORA_CLI_PACK_FACTS_H
#define PAKMORA_CLI_PACK_FACTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "builder.h"
#include "pack_source.h"

namespace pakmora_cli {

// The header of a stored tiled picture and what its record table tells.
struct TiledFacts {
  uint32_t magic;  // read little-endian
  char tag[5];     // the four magic bytes as they stand, NUL-ended
  uint16_t width, height, tile_width, tile_height;
  uint8_t pixel_format, bytes_per_pixel;
  uint16_t tile_count;                   // as stored: the low 16 bits of the grid's count
  bool whole;                            // "CWAR" in the whole-picture layout: no records
  uint64_t tiles;                        // tiles of the grid (0 for the whole-picture layout)
  bool records_read;                     // the record table lay within the payload
  uint32_t smallest_tile, largest_tile;  // payload lengths, when records_read and tiles > 0
};

// One entry and what follows from it.
struct EntryFacts {
  int64_t payload_length;    // stored length - 4 (negative when below 4)
  uint32_t bytes_per_pixel;  // of the pixels a read gives (the type's when unreadable)
  uint64_t raw_size;         // width * height * bytes_per_pixel
  bool tiled;                // the payload is a stored tiled picture
  TiledFacts tiled_facts;
};

// The facts of every entry of an open pack.
std::vector<EntryFacts> entry_facts(const PackSource &pack);

// What the type codes say about a pack.
enum class PackLook { kRaw, kCompressed, kMixed, kUntold };

struct PackVerdict {
  PackLook look;
  std::vector<uint8_t> raw_marks, compressed_marks;  // the codes seen, ascending
  bool sizes_raw;  // every non-JPEG entry's payload is exactly its raw size
};

PackVerdict judge_pack(const PackSource &pack, const std::vector<EntryFacts> &facts);

// The type code whose --show rule applies to an entry after its stored
// type: for a stored tiled picture, the first rule of map whose type
// compression gives the picture's pixel-format code (pakmora_type_pixel_format)
// and whose layout has its pixel size, else the stored type; for any other
// entry the raw type behind its code.
uint8_t origin_type(const pakmora_entry_info &entry, const pakmora_builder::ShowMap &map);

}  // namespace pakmora_cli

#endif
