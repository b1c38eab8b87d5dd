// A small pack reader for the tool's own checks: the entry count behind the
// progress bar, and the entry-by-entry comparison of verify.  The tool is a
// host of the library and reads the file format itself, with its own
// little-endian helpers.
//
// Every offset and size is checked against the file's size in 64-bit
// arithmetic before anything is read; no byte that was not read is used.
#ifndef PAKMORA_CLI_PACK_READER_H
#define PAKMORA_CLI_PACK_READER_H

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace pakmora_cli {

inline uint16_t get_u16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

inline uint32_t get_u32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr uint32_t kPackMagic = 0x19534552;  // "RES" 0x19 read little-endian
constexpr uint8_t kTypeJpeg = 38;

// One entry as stored, with the EntrySize found at its offset.
struct PackFileEntry {
  uint32_t offset;  // file offset of the data block (its EntrySize)
  uint32_t length;  // length_lo + 65536 * length_hi: EntrySize + payload
  uint8_t type;
  char name[9];  // the 8 stored bytes, NUL-terminated here
  uint16_t width, height;
};

// An open pack: its header fields, its table and the stream for payloads.
struct PackFile {
  std::ifstream stream;
  uint64_t size = 0;
  uint16_t count = 0;
  uint8_t tiled = 0;
  std::vector<PackFileEntry> entries;
};

// Opens path and loads its header, entry table and every EntrySize.
// Returns true on success; false with error set when the file cannot be read,
// does not start with the magic, or ends inside the table or a size record.
bool pack_open(PackFile &pack, const std::string &path, std::string &error);

// Where a picture lies in a pack: `size` bytes from file offset `at`.
struct PictureSpan {
  uint64_t at;
  uint64_t size;
};

// The picture of an entry of a raw pack: a JPEG block (type 38) is its
// stored payload; any other picture is width * height * bytes per pixel of
// its type, behind the two u16 tile-size fields when tile_fields is true (a
// raw tiled pack; the entry length does not count those fields).  Returns
// false with error set when a JPEG entry's stored length is below 4.
bool raw_picture_span(const PackFileEntry &entry, bool tile_fields, PictureSpan &span,
                      std::string &error);

// The payload of an entry as stored: length - 4 bytes from offset + 4.
// Returns false with error set when the stored length is below 4.
bool stored_payload_span(const PackFileEntry &entry, PictureSpan &span, std::string &error);

// Reads span into out (resized to span.size).  Returns false with error set
// when the span reaches beyond the end of the file or the read comes short.
bool pack_read(PackFile &pack, const PictureSpan &span, std::vector<uint8_t> &out,
               std::string &error);

// The entry count of a pack (u16 at byte 4 of its header), read without
// checking anything else.  Returns 0 when the header cannot be read.
uint32_t pack_peek_count(const std::string &path);

// Bytes per pixel of a type code, as the library tells it.
uint32_t type_bytes_per_pixel(uint8_t type);

}  // namespace pakmora_cli

#endif
