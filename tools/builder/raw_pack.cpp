// SPDX-License-Identifier: MIT
#include "raw_pack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image_reader.h"
#include "open_file.h"
#include "pakmora_format.h"

namespace pakmora_builder {

uint32_t type_bytes(uint8_t type) { return uint32_t(pakmora_type_bytes_per_pixel(type)); }

namespace {

// Both the planned size and the written block ask this one test, so offsets in the table and the
// bytes that follow cannot disagree about the four tile-size bytes.
bool has_tile_fields(const PackHeaderFields &h, const BlockPlan &b) {
  return h.tiled != 0 && b.type != kTypeJpeg;
}

// Only the body's remainder matters for the padding, as the size record is itself 4 bytes. A
// 5-byte payload takes 4 + 5 + 3 = 12 bytes untiled, and 4 + 4 + 5 + 3 = 16 with tile fields.
uint64_t block_size(const PackHeaderFields &h, const BlockPlan &b) {
  const uint64_t body = (has_tile_fields(h, b) ? 4 : 0) + b.payload_size;
  return PAKMORA_SIZE_RECORD_SIZE + body + pakmora_padding(uint32_t(body % 4));
}

}  // namespace

// Walks the plans with a running file position, which starts just past the table and grows by
// block_size per entry. With two entries the first block lies at 16 + 2 * 16 = 48, and if it takes
// 12 bytes the second lies at 60. After a failure inside the loop, head holds a partly filled
// table and must not be used.
bool raw_pack_head(const PackHeaderFields &header, const std::vector<BlockPlan> &blocks,
                   std::vector<uint8_t> &head, std::string &error) {
  const uint64_t count = blocks.size();
  if (count > kMaxEntries)
    return error = std::to_string(count) + " pictures: a pack holds at most 65535", false;
  // Sizes are summed in 64 bits and checked before anything is written.
  uint64_t pos = PAKMORA_PACK_HEADER_SIZE + PAKMORA_ENTRY_RECORD_SIZE * count;
  head.assign(size_t(pos), 0);
  uint8_t *h = head.data();
  pakmora_pack_header fields{};
  fields.count = uint16_t(count);
  fields.tiled = header.tiled;
  fields.tile_method = header.tile_method;
  std::memcpy(fields.carried, header.extra, 8);
  pakmora_write_header(h, &fields);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockPlan &b = blocks[i];
    // Counts the size record but not the tile fields or padding, so it can be smaller than the
    // space the block takes.
    const uint64_t length = 4 + b.payload_size;
    if (length > PAKMORA_MAX_ENTRY_LENGTH)
      return error = "entry " + std::to_string(i) + ": " + std::to_string(b.payload_size) +
                     " bytes of payload; an entry holds at most 16777211",
             false;
    // Tests the block's end, not just its start, before the offset is narrowed to 32 bits below.
    if (pos + block_size(header, b) > 0xFFFFFFFFu)
      return error = "the pack would reach 4 GiB at entry " + std::to_string(i), false;
    pakmora_entry_record e{};
    e.offset = uint32_t(pos);
    e.length = uint32_t(length);
    e.type = b.type;
    std::memcpy(e.name, b.name, 8);
    pakmora_write_entry(h + PAKMORA_PACK_HEADER_SIZE + PAKMORA_ENTRY_RECORD_SIZE * i, &e);
    pos += block_size(header, b);
  }
  return true;
}

// Blocks must be appended in plan order, with the header given to raw_pack_head, or they miss
// their recorded offsets. The payload must not point into out, because the resize can move its
// storage, and the caller must make sure that payload_size bytes are readable.
void raw_pack_block(const PackHeaderFields &header, const BlockPlan &b, const uint8_t *payload,
                    std::vector<uint8_t> &out) {
  const size_t at = out.size();
  // Zero filling here supplies the padding, which is not written separately.
  out.resize(at + size_t(block_size(header, b)), 0);
  uint8_t *p = out.data() + at;
  const pakmora_size_record size{b.width, b.height};
  pakmora_write_size(p, &size);
  p += PAKMORA_SIZE_RECORD_SIZE;
  if (has_tile_fields(header, b)) {  // the tile-size fields have the size record's layout
    const pakmora_size_record tile{b.tile_width, b.tile_height};
    pakmora_write_size(p, &tile);
    p += PAKMORA_SIZE_RECORD_SIZE;
  }
  // An empty payload may come with a null pointer, which memcpy must not be given.
  if (b.payload_size) std::memcpy(p, payload, size_t(b.payload_size));
}

// Checks the table and size records only; whether a payload fits in the file is left to the
// caller. On failure pack may be partly filled.
bool read_stored_pack(const std::string &path, StoredPack &pack, std::string &error) {
  if (!read_file(path, pack.bytes, error)) return false;
  const std::vector<uint8_t> &b = pack.bytes;
  pakmora_pack_header h{};
  if (b.size() < PAKMORA_PACK_HEADER_SIZE || !pakmora_read_header(b.data(), &h))
    return error = path + " is no pack (it does not start with the pack magic)", false;
  std::memcpy(pack.header, b.data(), PAKMORA_PACK_HEADER_SIZE);
  pack.fields.tiled = h.tiled;
  pack.fields.tile_method = h.tile_method;
  std::memcpy(pack.fields.extra, h.carried, 8);
  const uint32_t count = h.count;
  if (b.size() < PAKMORA_PACK_HEADER_SIZE + uint64_t(PAKMORA_ENTRY_RECORD_SIZE) * count)
    return error = path + " is cut short inside its entry table", false;
  // Lets a caller reuse a pack without keeping its earlier entries.
  pack.entries.clear();
  for (uint32_t i = 0; i < count; ++i) {
    pakmora_entry_record e;
    pakmora_read_entry(b.data() + PAKMORA_PACK_HEADER_SIZE + PAKMORA_ENTRY_RECORD_SIZE * size_t(i),
                       &e);
    StoredEntry s;
    s.offset = e.offset;
    s.length = e.length;
    s.type = e.type;
    std::memcpy(s.name, e.name, 8);
    // Widened to 64 bits so that an offset near 4 GiB cannot wrap round and pass.
    if (uint64_t(s.offset) + PAKMORA_SIZE_RECORD_SIZE > b.size())
      return error = path + ": entry " + std::to_string(i) + " lies beyond the end of the file",
             false;
    pakmora_size_record size;
    pakmora_read_size(b.data() + s.offset, &size);
    s.width = size.width;
    s.height = size.height;
    pack.entries.push_back(s);
  }
  return true;
}

// Plans all entries, then copies their payloads, building the result in memory; out is opened only
// once that has succeeded, so a rejected input leaves it untouched.
bool tile_raw_pack(const std::string &in, const std::string &out, uint8_t tile_method,
                   uint16_t tile_width, uint16_t tile_height, std::string &error) {
  StoredPack pack;
  if (!read_stored_pack(in, pack, error)) return false;
  if (pack.fields.tiled != 0)
    return error = in + " is tiled already (tile method " +
                   std::to_string(pack.fields.tile_method) + ")",
           false;
  PackHeaderFields header = pack.fields;
  header.tiled = 1;
  header.tile_method = tile_method;
  std::vector<BlockPlan> plans;
  for (size_t i = 0; i < pack.entries.size(); ++i) {
    const StoredEntry &s = pack.entries[i];
    BlockPlan b;
    std::memcpy(b.name, s.name, 8);
    b.type = s.type;
    b.width = s.width, b.height = s.height;
    // Set for JPEG entries too, where has_tile_fields keeps them from being stored.
    b.tile_width = tile_width, b.tile_height = tile_height;
    // The library takes a picture's size from its size record, a JPEG
    // block's from its stored length.
    b.payload_size = s.type == kTypeJpeg ? (s.length >= 4 ? s.length - 4 : 0)
                                         : uint64_t(s.width) * s.height * type_bytes(s.type);
    if (s.offset + 4 + b.payload_size > pack.bytes.size())
      return error = in + ": entry " + std::to_string(i) + " lies beyond the end of the file",
             false;
    plans.push_back(b);
  }
  std::vector<uint8_t> bytes;
  if (!raw_pack_head(header, plans, bytes, error)) return error = in + ": " + error, false;
  // The vector already holds the head, so each block lands at its planned offset. Plans and
  // entries share an index, and the 4 skips the old size record.
  for (size_t i = 0; i < plans.size(); ++i)
    raw_pack_block(header, plans[i], pack.bytes.data() + pack.entries[i].offset + 4, bytes);
  std::FILE *f = open_file(out, "wb");
  if (!f) return error = "cannot create " + out + ": " + std::strerror(errno), false;
  // Cleared so that a failure which sets no errno is reported as EIO rather than with a stale
  // reason.
  errno = 0;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first in the condition so that the file is closed even after a short write.
  if (std::fclose(f) != 0 || !ok)
    return error = "cannot write " + out + ": " + std::strerror(errno ? errno : EIO), false;
  return true;
}

}  // namespace pakmora_builder
