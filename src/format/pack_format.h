// Pack file records and type codes (described in docs/format.md, "Pack").
//
// A pack, all numbers little-endian:
//
//   offset 0    PackHeader, 16 bytes
//   offset 16   count PackEntry records, 16 bytes each
//   then        one data block per entry, found by its entry's offset:
//               EntrySize (4 bytes), payload, 0..3 zero bytes to a multiple of 4
//
// PackHeader:                          PackEntry:
//   +0  u32 magic 0x19534552 "RES\x19"   +0  u32 offset of the data block
//   +4  u16 count                        +4  u16 length_lo  (length bits 0..15)
//   +6  7 bytes, carried through         +6  u8  type
//   +13 u8  tiled (0: whole pictures)    +7  8 bytes name, NUL-ended or full
//   +14 u8  tile_method (1 rle,2 lz4,3 raw)  +15 u8  length_hi (length bits 16..23)
//   +15 1 byte, carried through
//
// EntrySize: +0 u16 width, +2 u16 height.  The entry length counts the
// EntrySize and the payload, not the padding.
#ifndef PAKMORA_FORMAT_PACK_FORMAT_H
#define PAKMORA_FORMAT_PACK_FORMAT_H

#include <cstdint>

#include "format/le.h"
#include "reader/reader_internal.h"

namespace pakmora {

constexpr uint32_t kPackMagic = 0x19534552;
constexpr int kHeaderSize = 16;
constexpr int kEntrySize = 16;
constexpr int kSizeRecord = 4;
constexpr uint32_t kMaxEntryLength = 0xFFFFFF;  // 24 bits
constexpr int kTypeJpeg = 38;
constexpr int kTypeTiled = 39;
constexpr uint32_t kJpegTag = 0x4745504A;  // "JPEG" read little-endian

struct PackHeader {
  uint32_t magic;
  uint16_t count;
  uint8_t tiled;
  uint8_t tile_method;
};

struct PackEntry {
  uint32_t offset;
  uint32_t length;  // length_lo + 65536 * length_hi
  uint8_t type;
  char name[9];  // the stored 8 bytes, always NUL-terminated here
};

struct EntrySize {
  uint16_t width;
  uint16_t height;
};

inline PackHeader read_header(const uint8_t *p) {
  return PackHeader{get_u32(p), get_u16(p + 4), p[13], p[14]};
}

PackEntry read_entry(const uint8_t *p);

// Rewrites offset, length and type of a stored record in place; the name and
// everything else stay.  length must be at most kMaxEntryLength.
void write_entry(uint8_t *p, uint32_t offset, uint32_t length, uint8_t type);

inline EntrySize read_size(const uint8_t *p) { return EntrySize{get_u16(p), get_u16(p + 2)}; }

// Zero bytes that follow a payload of n bytes.
inline uint32_t padding_for(uint32_t n) { return (4 - n % 4) % 4; }

// Bytes per pixel of a type code: 1, 2, 3 or 4 (2 for every unnamed code).
// The reader's table, so that jobs and region reads agree.
inline int type_bytes_per_pixel(int type) { return pk_type_bytes_per_pixel(type); }
int compress_type(int type);
int decompress_type(int type);

}  // namespace pakmora

#endif
