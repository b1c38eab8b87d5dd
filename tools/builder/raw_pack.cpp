/*
 * Builds a raw pack in memory in two passes and reads stored packs back. The planning pass turns
 * the block sizes into a header and entry table with final offsets, then each block is appended
 * behind it, so blocks must follow in plan order with the same header fields. Both passes share
 * one size calculation, which keeps table and data in step. Tiling an existing pack runs the
 * reader, then both passes, and writes the finished buffer out in one go.
 */
#include "raw_pack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "format/le.h"
#include "format/pack_format.h"
#include "image_reader.h"
#include "open_file.h"

namespace pakmora_builder {

uint32_t type_bytes(uint8_t type) { return uint32_t(pakmora::type_bytes_per_pixel(type)); }

// Not reversible: 11 results from format 4 and also from an unlisted 11, which passes through.
uint8_t type_of_pixel_format(uint8_t format) {
  switch (format) {
    case 2: return 34;
    case 3: return 32;
    case 4: return 11;
    case 5: return 30;
    case 6: return 36;
    case 7: return 10;
  }
  return format;  // 1 comes from 1; other codes are the type itself
}

namespace {

// Sizing and writing both ask this, so a block's planned size and its written bytes agree on the
// tile fields.
bool has_tile_fields(const PackHeaderFields &h, const BlockPlan &b) {
  return h.tiled != 0 && b.type != kTypeJpeg;
}

// The outer % 4 turns a padding of 4 into 0: a body of 5 bytes gets 3 zero bytes, a body of 8
// none.
uint64_t block_size(const PackHeaderFields &h, const BlockPlan &b) {
  const uint64_t body = (has_tile_fields(h, b) ? 4 : 0) + b.payload_size;
  return pakmora::kSizeRecord + body + (4 - body % 4) % 4;
}

}  // namespace

bool raw_pack_head(const PackHeaderFields &header, const std::vector<BlockPlan> &blocks,
                   std::vector<uint8_t> &head, std::string &error) {
  const uint64_t count = blocks.size();
  if (count > kMaxEntries)
    return error = std::to_string(count) + " pictures: a pack holds at most 65535", false;
  // Sizes are summed in 64 bits and checked before anything is written.
  uint64_t pos = pakmora::kHeaderSize + pakmora::kEntrySize * count;
  head.assign(size_t(pos), 0);
  uint8_t *h = head.data();
  pakmora::put_u32(h, pakmora::kPackMagic);
  pakmora::put_u16(h + 4, uint32_t(count));
  std::memcpy(h + 6, header.extra, 7);
  h[13] = header.tiled;
  h[14] = header.tile_method;
  h[15] = header.extra[7];
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockPlan &b = blocks[i];
    // Counts the 4-byte size record but neither tile fields nor padding, so it can't be used to
    // step to the next block.
    const uint64_t length = 4 + b.payload_size;
    if (length > kMaxEntryLength)
      return error = "entry " + std::to_string(i) + ": " + std::to_string(b.payload_size) +
                     " bytes of payload; an entry holds at most 16777211",
             false;
    // Tests the block's end, so the offset stored below always fits its 32-bit field.
    if (pos + block_size(header, b) > 0xFFFFFFFFu)
      return error = "the pack would reach 4 GiB at entry " + std::to_string(i), false;
    uint8_t *e = h + pakmora::kHeaderSize + pakmora::kEntrySize * i;
    pakmora::put_u32(e, uint32_t(pos));
    // The low 16 bits go here and the top 8 into byte 15, behind the name: length 100004 (0x186A4)
    // is stored as 0x86A4 and 1.
    pakmora::put_u16(e + 4, uint32_t(length) & 0xFFFF);
    e[6] = b.type;
    std::memcpy(e + 7, b.name, 8);
    e[15] = uint8_t(length >> 16);
    pos += block_size(header, b);
  }
  return true;
}

// The payload must not point into out, because the resize may move its storage. The resize also
// zero-fills the new bytes, which supplies the padding.
void raw_pack_block(const PackHeaderFields &header, const BlockPlan &b, const uint8_t *payload,
                    std::vector<uint8_t> &out) {
  const size_t at = out.size();
  out.resize(at + size_t(block_size(header, b)), 0);
  uint8_t *p = out.data() + at;
  pakmora::put_u16(p, b.width);
  pakmora::put_u16(p + 2, b.height);
  p += 4;
  if (has_tile_fields(header, b)) {
    pakmora::put_u16(p, b.tile_width);
    pakmora::put_u16(p + 2, b.tile_height);
    p += 4;
  }
  // With an empty payload the pointer may be null, which memcpy doesn't allow even for zero bytes.
  if (b.payload_size) std::memcpy(p, payload, size_t(b.payload_size));
}

bool read_stored_pack(const std::string &path, StoredPack &pack, std::string &error) {
  if (!read_file(path, pack.bytes, error)) return false;
  const std::vector<uint8_t> &b = pack.bytes;
  if (b.size() < 16 || pakmora::get_u32(b.data()) != pakmora::kPackMagic)
    return error = path + " is no pack (it does not start with the pack magic)", false;
  std::memcpy(pack.header, b.data(), 16);
  pack.fields.tiled = b[13];
  pack.fields.tile_method = b[14];
  std::memcpy(pack.fields.extra, b.data() + 6, 7);
  pack.fields.extra[7] = b[15];
  const uint32_t count = pakmora::get_u16(b.data() + 4);
  if (b.size() < 16 + uint64_t(16) * count)
    return error = path + " is cut short inside its entry table", false;
  pack.entries.clear();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *e = b.data() + 16 + 16 * size_t(i);
    StoredEntry s;
    s.offset = pakmora::get_u32(e);
    s.length = pakmora::get_u16(e + 4) | uint32_t(e[15]) << 16;
    s.type = e[6];
    std::memcpy(s.name, e + 7, 8);
    // Summed in 64 bits, since an offset near 4 GiB would wrap and pass. This covers the size
    // record alone; the payload's extent is left to the caller.
    if (uint64_t(s.offset) + 4 > b.size())
      return error = path + ": entry " + std::to_string(i) + " lies beyond the end of the file",
             false;
    s.width = pakmora::get_u16(b.data() + s.offset);
    s.height = pakmora::get_u16(b.data() + s.offset + 2);
    pack.entries.push_back(s);
  }
  return true;
}

bool tile_raw_pack(const std::string &in, const std::string &out, uint8_t tile_method,
                   uint16_t tile_width, uint16_t tile_height, std::string &error) {
  StoredPack pack;
  if (!read_stored_pack(in, pack, error)) return false;
  if (pack.fields.tiled != 0)
    return error = in + " is tiled already (tile method " +
                   std::to_string(pack.fields.tile_method) + ")",
           false;
  // Copying the fields carries the extra header bytes over unchanged.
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
  // Offsets are planned afresh because the tile fields make each non-JPEG block 4 bytes longer.
  // The buffer ends up exactly as long as the table, so the blocks appended next land on their
  // planned offsets.
  if (!raw_pack_head(header, plans, bytes, error)) return error = in + ": " + error, false;
  for (size_t i = 0; i < plans.size(); ++i)
    raw_pack_block(header, plans[i], pack.bytes.data() + pack.entries[i].offset + 4, bytes);
  std::FILE *f = open_file(out, "wb");
  if (!f) return error = "cannot create " + out + ": " + std::strerror(errno), false;
  errno = 0;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so that the file is closed even after a short write; it also
  // flushes buffered data, so it can fail by itself.
  if (std::fclose(f) != 0 || !ok)
    return error = "cannot write " + out + ": " + std::strerror(errno ? errno : EIO), false;
  return true;
}

}  // namespace pakmora_builder
