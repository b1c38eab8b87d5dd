// SPDX-License-Identifier: MIT
// Pack records and type codes for the C++ layers: thin names over the format
// layer (pakmora_format.h), which holds the byte layout and the type table.
#ifndef PAKMORA_FORMAT_PACK_FORMAT_H
#define PAKMORA_FORMAT_PACK_FORMAT_H

#include <cstdint>
#include <cstring>

#include "format/le.h"
#include "pakmora_format.h"

namespace pakmora {

constexpr uint32_t kPackMagic = PAKMORA_PACK_MAGIC;
constexpr int kHeaderSize = PAKMORA_PACK_HEADER_SIZE;
constexpr int kEntrySize = PAKMORA_ENTRY_RECORD_SIZE;
constexpr int kSizeRecord = PAKMORA_SIZE_RECORD_SIZE;
constexpr uint32_t kMaxEntryLength = PAKMORA_MAX_ENTRY_LENGTH;
constexpr int kTypeJpeg = PAKMORA_TYPE_JPEG;
constexpr int kTypeTiled = PAKMORA_TYPE_TILED;
constexpr uint32_t kJpegTag = PAKMORA_JPEG_TAG;

using PackHeader = pakmora_pack_header;
using PackEntry = pakmora_entry_record;
using EntrySize = pakmora_size_record;

// The header of 16 bytes known to start with the magic (the pack was opened).
inline PackHeader read_header(const uint8_t *p) {
  PackHeader h{};
  pakmora_read_header(p, &h);
  return h;
}

inline PackEntry read_entry(const uint8_t *p) {
  PackEntry e;
  pakmora_read_entry(p, &e);
  return e;
}

// Rewrites offset, length and type of a stored record in place; the name and
// everything else stay.  length must be at most kMaxEntryLength.
inline void write_entry(uint8_t *p, uint32_t offset, uint32_t length, uint8_t type) {
  pakmora_set_entry(p, offset, length, type);
}

inline EntrySize read_size(const uint8_t *p) {
  EntrySize s;
  pakmora_read_size(p, &s);
  return s;
}

inline uint32_t padding_for(uint32_t n) { return pakmora_padding(n); }

inline int type_bytes_per_pixel(int type) { return pakmora_type_bytes_per_pixel(type); }
inline int compress_type(int type) { return pakmora_type_compressed(type); }
inline int decompress_type(int type) { return pakmora_type_decompressed(type); }

}  // namespace pakmora

#endif
