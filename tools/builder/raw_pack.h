// SPDX-License-Identifier: MIT
// Laying out a raw pack, and reading the table of any pack back.
//
// A raw pack, all numbers little-endian:
//
//   +0   header: "RES" 0x19, u16 count, extra[0..6] at 6..12, u8 tiled at 13,
//        u8 tile_method at 14, extra[7] at 15
//   +16  count entries: u32 offset, u16 length_lo, u8 type, 8-byte name,
//        u8 length_hi; length = 4 + payload size (tile-size fields not counted)
//   then one block per entry in table order, from 16 + 16 * count, each at a
//   multiple of 4: u16 width, u16 height, [u16 tile_width, u16 tile_height
//   when tiled != 0 and type != 38], payload, zero bytes to a multiple of 4.
//
// The pack is planned first from the sizes alone (raw_pack_head), so its
// header and table are known before any picture is converted, and the blocks
// are then made one at a time (raw_pack_block) and written in order.
#ifndef PAKMORA_BUILDER_RAW_PACK_H
#define PAKMORA_BUILDER_RAW_PACK_H

#include <cstdint>
#include <string>
#include <vector>

#include "pakmora_format.h"

namespace pakmora_builder {

constexpr uint8_t kTypeJpeg = PAKMORA_TYPE_JPEG;
constexpr uint32_t kMaxEntryLength = PAKMORA_MAX_ENTRY_LENGTH;  // 4 + payload
constexpr uint32_t kMaxSide = 0xFFFF;                           // width and height are u16
constexpr uint32_t kMaxEntries = PAKMORA_MAX_ENTRIES;

// The header bytes a pack's maker decides.
struct PackHeaderFields {
  uint8_t tiled = 0;        // 0: whole pictures
  uint8_t tile_method = 0;  // 1 run-length, 2 LZ4, 3 raw (with tiled != 0)
  uint8_t extra[8] = {0};   // bytes 6..12 and 15, carried through by the library
};

// One entry as planned: everything but the payload's bytes.
struct BlockPlan {
  uint8_t name[8] = {0};  // as stored: NUL-padded, or 8 characters
  uint8_t type = 0;
  uint16_t width = 0, height = 0;
  uint16_t tile_width = 0, tile_height = 0;  // stored only in a tiled pack, not for 38
  uint64_t payload_size = 0;
};

// Bytes per pixel of a type code (1 for 30, 31; 3 for 5, 8, 10, 12, 32, 33;
// 4 for 11, 13, 15; 2 for every other code).
uint32_t type_bytes(uint8_t type);

// Fills head with the header and entry table of a pack of blocks, in order.
// Returns false with error set when the pack cannot be stored: more than
// 65,535 entries, an entry length (4 + payload) above 24 bits, or a file of
// 4 GiB or more.  The error names the entry by its index.
bool raw_pack_head(const PackHeaderFields &header, const std::vector<BlockPlan> &blocks,
                   std::vector<uint8_t> &head, std::string &error);

// Appends the data block of one entry to out: its size record, its tile
// size in a tiled pack (not for type 38), the payload_size bytes at payload,
// and the padding.
void raw_pack_block(const PackHeaderFields &header, const BlockPlan &block, const uint8_t *payload,
                    std::vector<uint8_t> &out);

// One entry of a pack as stored.
struct StoredEntry {
  uint32_t offset = 0;
  uint32_t length = 0;  // 4 + payload as stored
  uint8_t type = 0;
  uint8_t name[8] = {0};
  uint16_t width = 0, height = 0;
};

struct StoredPack {
  uint8_t header[16] = {0};
  PackHeaderFields fields;
  std::vector<StoredEntry> entries;
  std::vector<uint8_t> bytes;  // the whole file
};

// Reads a whole pack file: its header, table and every size record.
// Returns false with error set when it cannot be read, lacks the magic, or
// ends inside its table or a size record.
bool read_stored_pack(const std::string &path, StoredPack &pack, std::string &error);

// Writes to out a tiled copy of the untiled raw pack at in: header byte 13
// set to 1 and byte 14 to tile_method, and every picture but the JPEG blocks
// given the tile size tile_width x tile_height in front of its pixels.
// Everything else (names, types, order, the other header bytes) stays.
// Returns false with error set for a pack that is tiled already or whose
// pictures lie beyond its end.
bool tile_raw_pack(const std::string &in, const std::string &out, uint8_t tile_method,
                   uint16_t tile_width, uint16_t tile_height, std::string &error);

}  // namespace pakmora_builder

#endif
