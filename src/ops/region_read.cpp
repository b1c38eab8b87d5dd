// Region reads: one entry's picture, or a rectangle of it, read from a pack
// file on a stream of the call's own.  A pack carries no mark of being raw
// or compressed, so each entry's layout is told from its type code, its
// stored length and the pack's tiled flag (pakmora.h, pakmora_layout).
//
// Data block of an entry, at its offset:
//
//   +0  u16 width, u16 height                  (EntrySize)
//   +4  payload: raw pixels, an LZ4 block, a tiled picture or a JPEG block;
//       in a raw tiled pack u16 tile width, u16 tile height come first and
//       the pixels start at +8 (the entry length does not count them)
#include "ops/region_read.h"

#include <lz4.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/tile_cache.h"
#include "codec/tile_decoder.h"
#include "codec/tiled_format.h"
#include "pack/format.h"
#include "platform/platform.h"

namespace pakmora {

namespace {

constexpr uint64_t kMaxResult = 0x7FFFFFFF;            // results are int
constexpr uint64_t kMaxPayload = kMaxEntryLength - 4;  // what 24 bits can hold
constexpr uint64_t kOwner = 1;                         // the one picture of a private slot

// The pack file, for one call.
struct PackStream {
  std::FILE *file = nullptr;
  uint32_t size = 0;
  PackStream() = default;
  PackStream(const PackStream &) = delete;
  PackStream &operator=(const PackStream &) = delete;
  ~PackStream() {
    if (file) std::fclose(file);
  }
};

// Heap bytes released on every path.
struct Block {
  void *bytes = nullptr;
  Block() = default;
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  ~Block() { std::free(bytes); }
  uint8_t *take(uint64_t n) {
    bytes = n <= SIZE_MAX ? std::malloc(n ? size_t(n) : 1) : nullptr;
    return static_cast<uint8_t *>(bytes);
  }
};

// An entry found: what the caller sees, and where its bytes are.
struct Found {
  pakmora_entry info;
  uint64_t pixels_at;  // raw layout: file offset of the first pixel
  uint64_t stored_at;  // file offset of the stored payload (offset + 4)
};

// The offset + n <= size check comes first, so the seek offset fits a long.
bool read_at(const PackStream &s, uint64_t offset, void *into, uint64_t n) {
  if (offset + n > s.size) return false;
  if (n == 0) return true;
  return std::fseek(s.file, long(offset), SEEK_SET) == 0 &&
         std::fread(into, 1, size_t(n), s.file) == n;
}

int open_pack(const char *path, PackStream &s, PackHeader &header) {
  s.file = platform_fopen_utf8(path, "rb");  // the C extensions take UTF-8 paths
  if (!s.file) return PAKMORA_ERR_OPEN;
  if (std::fseek(s.file, 0, SEEK_END) != 0) return PAKMORA_ERR_READ;
  const long size = std::ftell(s.file);
  if (size < 0) return PAKMORA_ERR_READ;
  if (size > 0x7FFFFFFFL) return PAKMORA_ERR_NOT_PACK;  // sizes are 32-bit signed
  s.size = uint32_t(size);
  uint8_t bytes[kHeaderSize];
  if (!read_at(s, 0, bytes, kHeaderSize)) return PAKMORA_ERR_NOT_PACK;
  header = read_header(bytes);
  if (header.magic != kPackMagic) return PAKMORA_ERR_NOT_PACK;
  if (kHeaderSize + uint64_t(kEntrySize) * header.count > s.size) return PAKMORA_ERR_NOT_PACK;
  return 0;
}

// The table record of the entry asked for, and its index.
int locate(const PackStream &s, const PackHeader &header, const char *name, int index,
           PackEntry &entry, uint32_t &at) {
  if (!name) {
    if (index < 0 || index >= int(header.count)) return PAKMORA_ERR_NO_ENTRY;
    uint8_t record[kEntrySize];
    if (!read_at(s, kHeaderSize + uint64_t(kEntrySize) * uint32_t(index), record, kEntrySize))
      return PAKMORA_ERR_READ;
    entry = read_entry(record);
    at = uint32_t(index);
    return 0;
  }
  Block table;
  const uint64_t n = uint64_t(kEntrySize) * header.count;  // at most 1 MiB
  uint8_t *records = table.take(n);
  if (!records) return PAKMORA_ERR_MEMORY;
  if (!read_at(s, kHeaderSize, records, n)) return PAKMORA_ERR_READ;
  for (uint32_t i = 0; i < header.count; ++i) {
    entry = read_entry(records + uint64_t(kEntrySize) * i);
    if (std::strcmp(entry.name, name) == 0) return at = i, 0;  // name ends at its first NUL
  }
  return PAKMORA_ERR_NO_ENTRY;
}

// Decides the entry's layout (the rules of pakmora_layout) and checks that
// what that layout reads lies within the file.
int classify(const PackStream &s, const PackHeader &header, Found &f) {
  pakmora_entry &info = f.info;
  const uint64_t pixels = uint64_t(info.width) * uint32_t(info.height);
  const uint64_t p = info.stored;
  const uint64_t end = f.stored_at + p;
  if (info.type == kTypeJpeg) {
    info.layout = PAKMORA_LAYOUT_JPEG;
    return end <= s.size ? 0 : PAKMORA_ERR_MALFORMED;
  }
  if (end > s.size) return PAKMORA_ERR_MALFORMED;

  if (header.tiled && info.type == kTypeTiled) {
    // A tiled picture of the entry's size, or else (a decompressed tiled
    // pack) raw pixels of the tiled picture's size, 1 to 4 bytes each.
    uint8_t bytes[kTiledHeaderSize];
    if (p >= kTiledHeaderSize) {
      if (!read_at(s, f.stored_at, bytes, kTiledHeaderSize)) return PAKMORA_ERR_READ;
      const TiledHeader th = read_tiled_header(bytes);
      const bool magic = th.magic == kMagicLz4 || th.magic == kMagicRle || th.magic == kMagicRaw;
      if (magic && th.width == info.width && th.height == info.height && th.bytes_per_pixel >= 1 &&
          th.bytes_per_pixel <= 4) {
        info.layout = PAKMORA_LAYOUT_TILED;
        info.bytes_per_pixel = th.bytes_per_pixel;
        return 0;
      }
    }
    if (pixels == 0 ? p != 0 : (p % pixels != 0 || p / pixels < 1 || p / pixels > 4))
      return PAKMORA_ERR_MALFORMED;
    info.layout = PAKMORA_LAYOUT_RAW;
    if (pixels) info.bytes_per_pixel = int(p / pixels);
    f.pixels_at = f.stored_at;
    return 0;
  }

  const uint64_t raw = pixels * uint32_t(info.bytes_per_pixel);
  if (header.tiled) {
    // A raw tiled pack: the two tile-size fields stand before the pixels.
    if (p != raw || f.stored_at + 4 + raw > s.size) return PAKMORA_ERR_MALFORMED;
    info.layout = PAKMORA_LAYOUT_RAW;
    f.pixels_at = f.stored_at + 4;
    return 0;
  }
  // The compressed forms of 1, 11, 30 and 32 only ever hold LZ4 blocks.
  const bool compressed_code = decompress_type(info.type) != info.type;
  if (p == raw && !compressed_code) {
    info.layout = PAKMORA_LAYOUT_RAW;
    f.pixels_at = f.stored_at;
    return 0;
  }
  info.layout = PAKMORA_LAYOUT_LZ4;
  return 0;
}

int find(const char *path, const char *name, int index, PackStream &s, Found &f) {
  if (!path) return PAKMORA_ERR_ARGUMENT;
  PackHeader header;
  int rc = open_pack(path, s, header);
  if (rc != 0) return rc;
  PackEntry e;
  uint32_t at = 0;
  rc = locate(s, header, name, index, e, at);
  if (rc != 0) return rc;
  uint8_t size_record[kSizeRecord];
  if (!read_at(s, e.offset, size_record, kSizeRecord)) return PAKMORA_ERR_NOT_PACK;
  const EntrySize size = read_size(size_record);
  if (e.length < 4) return PAKMORA_ERR_MALFORMED;

  std::memset(&f, 0, sizeof f);
  pakmora_entry &info = f.info;
  info.count = header.count;
  info.index = int(at);
  std::memcpy(info.name, e.name, sizeof info.name);
  info.type = e.type;
  info.width = size.width;
  info.height = size.height;
  info.bytes_per_pixel = type_bytes_per_pixel(e.type);
  info.offset = e.offset;
  info.stored = e.length - 4;
  f.stored_at = uint64_t(e.offset) + 4;
  return classify(s, header, f);
}

// Copies rows rows of span bytes, stride bytes apart in from, to `to`.
void cut(uint8_t *to, const uint8_t *from, uint64_t stride, uint64_t span, uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r) std::memcpy(to + r * span, from + r * stride, size_t(span));
}

}  // namespace

int find_entry(const char *path, const char *name, int index, pakmora_entry *entry) {
  if (!entry) return PAKMORA_ERR_ARGUMENT;
  PackStream s;
  Found f;
  const int rc = find(path, name, index, s, f);
  if (rc == 0) *entry = f.info;
  return rc;
}

int read_region(const char *path, const char *name, int index, int x, int y, int width, int height,
                void *buffer, size_t capacity, TileCounts *counts) {
  if (counts) *counts = TileCounts{0, 0};
  PackStream s;
  Found f;
  int rc = find(path, name, index, s, f);
  if (rc != 0) return rc;
  const pakmora_entry &info = f.info;
  if (info.layout == PAKMORA_LAYOUT_JPEG) return PAKMORA_ERR_JPEG;

  if (x < 0 || y < 0 || width < 0 || height < 0) return PAKMORA_ERR_REGION;
  if (int64_t(x) + width > info.width || int64_t(y) + height > info.height)
    return PAKMORA_ERR_REGION;
  const uint32_t bpp = uint32_t(info.bytes_per_pixel);
  const uint64_t span = uint64_t(uint32_t(width)) * bpp;
  const uint64_t bytes = span * uint32_t(height);
  if (bytes > kMaxResult || bytes > capacity) return PAKMORA_ERR_REGION;
  if (bytes == 0) return 0;
  if (!buffer) return PAKMORA_ERR_ARGUMENT;
  uint8_t *out = static_cast<uint8_t *>(buffer);
  const uint64_t stride = uint64_t(uint32_t(info.width)) * bpp;

  if (info.layout == PAKMORA_LAYOUT_RAW) {
    // The rows the rectangle spans, in one read; straight into the buffer
    // when the rectangle is as wide as the picture.
    const uint64_t at = f.pixels_at + uint64_t(uint32_t(y)) * stride;
    if (span == stride) return read_at(s, at, out, bytes) ? int(bytes) : PAKMORA_ERR_READ;
    Block rows;
    const uint64_t n = stride * uint32_t(height);
    uint8_t *from = rows.take(n);
    if (!from) return PAKMORA_ERR_MEMORY;
    if (!read_at(s, at, from, n)) return PAKMORA_ERR_READ;
    cut(out, from + uint64_t(uint32_t(x)) * bpp, stride, span, uint32_t(height));
    return int(bytes);
  }

  Block stored;
  uint8_t *payload = stored.take(info.stored);
  if (!payload) return PAKMORA_ERR_MEMORY;
  if (!read_at(s, f.stored_at, payload, info.stored)) return PAKMORA_ERR_READ;

  if (info.layout == PAKMORA_LAYOUT_LZ4) {
    // No entry holds more raw bytes than 24 bits can count, nor more than
    // its block can expand to (LZ4 grows at most 255-fold): a size record
    // must not make a few stored bytes take megabytes.
    const uint64_t raw = stride * uint32_t(info.height);
    if (raw > kMaxPayload || raw > uint64_t(info.stored) * 255) return PAKMORA_ERR_MALFORMED;
    Block picture;
    uint8_t *pixels = picture.take(raw);
    if (!pixels) return PAKMORA_ERR_MEMORY;
    const int got =
        LZ4_decompress_safe(reinterpret_cast<const char *>(payload),
                            reinterpret_cast<char *>(pixels), int(info.stored), int(raw));
    if (got < 0 || uint64_t(got) != raw) return PAKMORA_ERR_MALFORMED;
    cut(out, pixels + uint64_t(uint32_t(y)) * stride + uint64_t(uint32_t(x)) * bpp, stride, span,
        uint32_t(height));
    return int(bytes);
  }

  // A tiled picture: only the tiles the rectangle touches, through a slot of
  // this call's own (zeroed, as a caller-owned slot must be).
  Block slot;
  void *cache = slot.bytes = std::calloc(1, sizeof(TileCache));
  if (!cache) return PAKMORA_ERR_MEMORY;
  const uint32_t room = uint32_t(capacity < kMaxResult ? capacity : kMaxResult);
  rc = decode_tiled_rect(TiledSource{payload, info.stored, kOwner},
                         *static_cast<TileCache *>(cache), out, room, x, y, width, height, counts);
  return rc < 0 ? (rc == PAKMORA_ERR_MAGIC ? rc : PAKMORA_ERR_MALFORMED) : rc;
}

}  // namespace pakmora
