#include "pack_facts.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace pakmora_cli {

namespace {

constexpr uint32_t kMagicLz4 = 0x4C5A3443;  // "C4ZL"
constexpr uint32_t kMagicRle = 0x524C4543;  // "CELR"
constexpr uint32_t kMagicRaw = 0x52415743;  // "CWAR"
constexpr uint64_t kHeaderSize = 16, kRecordSize = 8;

// Tiled picture header (16 bytes), then in the tiled layout one 8-byte
// record per tile (u32 payload_offset from the picture's first byte, u32
// payload_length), in tile-number order:
//
//   +0  u32 magic "C4ZL" | "CELR" | "CWAR"   +10 u16 tile_height
//   +4  u16 width                            +12 u8  pixel_format
//   +6  u16 height                           +13 u8  bytes_per_pixel
//   +8  u16 tile_width                       +14 u16 tile_count (low 16 bits)
void read_header(const uint8_t *p, TiledFacts &t) {
  std::memset(&t, 0, sizeof t);
  t.magic = get_u32(p);
  std::memcpy(t.tag, p, 4);
  t.width = get_u16(p + 4);
  t.height = get_u16(p + 6);
  t.tile_width = get_u16(p + 8);
  t.tile_height = get_u16(p + 10);
  t.pixel_format = p[12];
  t.bytes_per_pixel = p[13];
  t.tile_count = get_u16(p + 14);
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Reads the header and record table of the tiled picture in the payload at
// span, when there is one.  Returns true when it is a tiled picture.
bool read_tiled(PackFile &pack, const PackFileEntry &e, const PictureSpan &span, TiledFacts &t,
                std::string &error) {
  if (span.size < kHeaderSize || span.at + span.size > pack.size) return false;
  std::vector<uint8_t> head;
  if (!pack_read(pack, PictureSpan{span.at, kHeaderSize}, head, error)) return false;
  read_header(head.data(), t);
  if (t.magic != kMagicLz4 && t.magic != kMagicRle && t.magic != kMagicRaw) return false;
  if (t.width != e.width || t.height != e.height) return false;
  if (t.tile_width == 0 || t.tile_height == 0) return true;  // a header, but no grid
  const uint64_t raw = uint64_t(t.width) * t.height * t.bytes_per_pixel;
  // The library's rule for "CWAR": tiled when the tile is not the picture,
  // or when the payload is exactly one record and its tile.
  if (t.magic == kMagicRaw && t.tile_width == t.width && t.tile_height == t.height) {
    bool one_record = false;
    if (span.size == kHeaderSize + kRecordSize + raw) {
      std::vector<uint8_t> rec;
      if (!pack_read(pack, PictureSpan{span.at + kHeaderSize, kRecordSize}, rec, error))
        return false;
      one_record =
          get_u32(rec.data()) == kHeaderSize + kRecordSize && get_u32(rec.data() + 4) == raw;
    }
    if (!one_record) return t.whole = true, true;
  }
  t.tiles = ceil_div(t.width, t.tile_width) * ceil_div(t.height, t.tile_height);
  if (kHeaderSize + kRecordSize * t.tiles > span.size) return true;  // records_read stays false
  std::vector<uint8_t> table;
  if (!pack_read(pack, PictureSpan{span.at + kHeaderSize, kRecordSize * t.tiles}, table, error))
    return false;
  t.records_read = true;
  for (uint64_t i = 0; i < t.tiles; ++i) {
    const uint32_t n = get_u32(table.data() + kRecordSize * i + 4);
    t.smallest_tile = i == 0 ? n : std::min(t.smallest_tile, n);
    t.largest_tile = i == 0 ? n : std::max(t.largest_tile, n);
  }
  return true;
}

void add_mark(std::vector<uint8_t> &marks, uint8_t type) {
  if (std::find(marks.begin(), marks.end(), type) == marks.end()) marks.push_back(type);
}

}  // namespace

bool is_raw_mark(uint8_t type) {
  return type == 1 || type == 11 || type == 30 || type == 32 || type == 34 || type == 36;
}

bool is_compressed_mark(uint8_t type) {
  return type == 14 || type == 15 || type == 31 || type == 33;
}

uint8_t raw_type_of(uint8_t type) {
  switch (type) {
    case 14: return 1;
    case 15: return 11;
    case 31: return 30;
    case 33: return 32;
    case 35: return 34;
    case 37: return 36;
  }
  return type;
}

bool read_pack_header(PackFile &pack, uint8_t header[16], std::string &error) {
  std::vector<uint8_t> bytes;
  if (!pack_read(pack, PictureSpan{0, 16}, bytes, error)) return false;
  std::memcpy(header, bytes.data(), 16);
  return true;
}

bool read_entry_facts(PackFile &pack, std::vector<EntryFacts> &facts, std::string &error) {
  facts.assign(pack.entries.size(), EntryFacts{});
  for (size_t i = 0; i < pack.entries.size(); ++i) {
    const PackFileEntry &e = pack.entries[i];
    EntryFacts &f = facts[i];
    f.payload_length = int64_t(e.length) - 4;
    f.bytes_per_pixel = type_bytes_per_pixel(e.type);
    if (e.type == kTypeTiledEntry && f.payload_length >= 0) {
      const PictureSpan span{uint64_t(e.offset) + 4, uint64_t(f.payload_length)};
      std::string read_error;
      f.tiled = read_tiled(pack, e, span, f.tiled_facts, read_error);
      if (!read_error.empty()) return error = read_error, false;
      const uint8_t bpp = f.tiled_facts.bytes_per_pixel;
      if (f.tiled && bpp >= 1 && bpp <= 4) f.bytes_per_pixel = bpp;
      // Decompression leaves a tiled picture as plain pixels under type 39,
      // of the size its tiled form had: take the size the payload shows.
      const uint64_t pixels = uint64_t(e.width) * e.height;
      const uint64_t n = uint64_t(f.payload_length);
      if (!f.tiled && pixels > 0 && n % pixels == 0 && n / pixels >= 1 && n / pixels <= 4)
        f.bytes_per_pixel = uint32_t(n / pixels);
    }
    f.raw_size = uint64_t(e.width) * e.height * f.bytes_per_pixel;
  }
  return true;
}

PackVerdict judge_pack(const PackFile &pack, const std::vector<EntryFacts> &facts) {
  PackVerdict v{PackLook::kUntold, {}, {}, true};
  for (size_t i = 0; i < pack.entries.size(); ++i) {
    const uint8_t type = pack.entries[i].type;
    if (is_raw_mark(type)) add_mark(v.raw_marks, type);
    if (is_compressed_mark(type) || (type == kTypeTiledEntry && facts[i].tiled))
      add_mark(v.compressed_marks, type);
    if (type != kTypeJpeg && facts[i].payload_length != int64_t(facts[i].raw_size))
      v.sizes_raw = false;
  }
  std::sort(v.raw_marks.begin(), v.raw_marks.end());
  std::sort(v.compressed_marks.begin(), v.compressed_marks.end());
  const bool raw = !v.raw_marks.empty(), compressed = !v.compressed_marks.empty();
  v.look = raw && compressed ? PackLook::kMixed
           : raw             ? PackLook::kRaw
           : compressed      ? PackLook::kCompressed
                             : PackLook::kUntold;
  return v;
}

bool treat_as_compressed(const PackVerdict &v) {
  if (v.look == PackLook::kRaw) return false;
  if (v.look == PackLook::kCompressed) return true;
  return !v.sizes_raw;
}

bool load_pack_facts(const std::string &path, PackFile &pack, uint8_t header[16],
                     std::vector<EntryFacts> &facts, std::string &error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = path + " is a folder";
    return false;
  }
  return pack_open(pack, path, error) && read_pack_header(pack, header, error) &&
         read_entry_facts(pack, facts, error);
}

}  // namespace pakmora_cli
