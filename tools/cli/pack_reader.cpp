#include "pack_reader.h"

#include <cstring>
#include <filesystem>

#include "pakmora.h"

namespace pakmora_cli {

namespace {

bool read_at(std::ifstream &s, uint64_t at, uint8_t *out, uint64_t size) {
  s.clear();
  s.seekg(std::streamoff(at));
  if (!s) return false;
  s.read(reinterpret_cast<char *>(out), std::streamsize(size));
  return s && uint64_t(s.gcount()) == size;
}

}  // namespace

uint32_t type_bytes_per_pixel(uint8_t type) { return uint32_t(pakmora_type_bytes_per_pixel(type)); }

// PackHeader (16 bytes):               PackEntry (16 bytes):
//   +0  u32 magic "RES" 0x19             +0  u32 offset of the data block
//   +4  u16 count                        +4  u16 length_lo
//   +6  7 bytes, not interpreted         +6  u8  type
//   +13 u8  tiled (0: whole pictures)    +7  8 bytes name, NUL-ended or full
//   +14 u8  tile_method                  +15 u8  length_hi
//   +15 1 byte, not interpreted
// The table follows the header; every data block starts with an EntrySize:
// u16 width, u16 height.
bool pack_open(PackFile &pack, const std::string &path, std::string &error) {
  pack.stream.open(std::filesystem::u8path(path), std::ios::binary);  // paths are UTF-8
  if (!pack.stream) return error = "cannot open " + path, false;
  pack.stream.seekg(0, std::ios::end);
  std::streamoff end = pack.stream.tellg();
  if (end < 0) return error = "cannot read " + path, false;
  pack.size = uint64_t(end);

  uint8_t header[16];
  if (!read_at(pack.stream, 0, header, sizeof header))
    return error = path + " is no pack (shorter than its header)", false;
  if (get_u32(header) != kPackMagic) return error = path + " is no pack (wrong magic)", false;
  pack.count = get_u16(header + 4);
  pack.tiled = header[13];

  uint64_t table_size = 16ull * pack.count;
  if (16 + table_size > pack.size) return error = path + " ends inside its entry table", false;
  std::vector<uint8_t> table(static_cast<size_t>(table_size));
  if (!read_at(pack.stream, 16, table.data(), table_size))
    return error = "cannot read " + path, false;

  pack.entries.resize(pack.count);
  for (uint32_t i = 0; i < pack.count; ++i) {
    const uint8_t *p = table.data() + 16 * i;
    PackFileEntry &e = pack.entries[i];
    e.offset = get_u32(p);
    e.length = get_u16(p + 4) + (uint32_t(p[15]) << 16);
    e.type = p[6];
    std::memcpy(e.name, p + 7, 8);
    e.name[8] = '\0';
    uint8_t size[4];
    if (uint64_t(e.offset) + 4 > pack.size || !read_at(pack.stream, e.offset, size, 4))
      return error = path + ": entry " + std::to_string(i) + " lies beyond the end of the file",
             false;
    e.width = get_u16(size);
    e.height = get_u16(size + 2);
  }
  return true;
}

bool raw_picture_span(const PackFileEntry &entry, bool tile_fields, PictureSpan &span,
                      std::string &error) {
  if (entry.type == kTypeJpeg) return stored_payload_span(entry, span, error);
  span.at = uint64_t(entry.offset) + (tile_fields ? 8 : 4);
  span.size = uint64_t(entry.width) * entry.height * type_bytes_per_pixel(entry.type);
  return true;
}

bool stored_payload_span(const PackFileEntry &entry, PictureSpan &span, std::string &error) {
  if (entry.length < 4) return error = "stored length below 4", false;
  span.at = uint64_t(entry.offset) + 4;
  span.size = entry.length - 4;
  return true;
}

bool pack_read(PackFile &pack, const PictureSpan &span, std::vector<uint8_t> &out,
               std::string &error) {
  // Offsets are below 2^33 and sizes below 2^35: the sum cannot wrap.
  if (span.at + span.size > pack.size) return error = "payload beyond the end of the file", false;
  out.resize(size_t(span.size));
  if (span.size && !read_at(pack.stream, span.at, out.data(), span.size))
    return error = "read failed", false;
  return true;
}

uint32_t pack_peek_count(const std::string &path) {
  std::ifstream s(std::filesystem::u8path(path), std::ios::binary);
  uint8_t header[6];
  if (!read_at(s, 0, header, sizeof header)) return 0;
  return get_u16(header + 4);
}

}  // namespace pakmora_cli
