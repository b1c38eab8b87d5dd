// SPDX-License-Identifier: MIT
// pakmora info PACK: a few lines for a person.  Example:
//
//   demo/icons.z.pack: 42 entries, 61240 bytes, untiled
//   looks compressed: type codes 14, 15, 31, 33 come only from compression
//   types:
//     14    10 entries  2-byte pixels  compressed form of 1
//     38     2 entries  JPEG blocks
//   pictures: 40, raw 98304 bytes, stored 51200 bytes (52.1%)
//   pixel layouts (the pack's note): 2-byte rgb565, 3-byte rgb565a8
//   i8 pictures: 3, each with its palette (a line only where the note says i8)
//   JPEG blocks: 2, 9000 bytes
//     kinds: 1 baseline, 1 progressive
//     baseline device decoders take 1 of 2
//     frame size differs from the block header: 1 ("logo2": frame 24x16, header 640x480)
#include <cstdio>
#include <map>

#include "commands.h"
#include "job.h"
#include "jpeg_facts.h"
#include "output_file.h"
#include "pack_compare.h"
#include "pack_facts.h"
#include "pack_palettes.h"

namespace pakmora_cli {

using namespace pakmora_builder;

namespace {

int fail(const std::string &message) {
  std::fprintf(stderr, "pakmora: info: %s\n", message.c_str());
  return kExitFailed;
}

// "type code 39 comes" or "type codes 14, 15 come": the codes with the verb
// that agrees with them.
std::string codes(const std::vector<uint8_t> &types, const char *one, const char *many) {
  std::string s = types.size() == 1 ? "type code " : "type codes ";
  for (size_t i = 0; i < types.size(); ++i) s += (i ? ", " : "") + std::to_string(types[i]);
  return s + " " + (types.size() == 1 ? one : many);
}

std::string look_line(const PackVerdict &v) {
  switch (v.look) {
    case PackLook::kRaw:
      return "looks raw: " + codes(v.raw_marks, "is", "are") + " renamed by compression" +
             (v.sizes_raw ? "" : " (but not every payload is its raw size)");
    case PackLook::kCompressed:
      return "looks compressed: " + codes(v.compressed_marks, "comes", "come") +
             " only from compression";
    case PackLook::kMixed:
      return "looks mixed: raw " + codes(v.raw_marks, "stands", "stand") + " beside " +
             codes(v.compressed_marks, "that comes", "that come") + " only from compression";
    case PackLook::kUntold: break;
  }
  return std::string("type codes tell nothing; payload sizes look ") +
         (v.sizes_raw ? "raw" : "compressed");
}

// What a type code is to this library, when it is anything in particular.
std::string remark(uint8_t type, bool tiled_pictures) {
  const int flags = pakmora_type_flags(type);
  if (flags & PAKMORA_TYPE_RENAMED)
    return "compresses to " + std::to_string(pakmora_type_compressed(type));
  if (flags & PAKMORA_TYPE_COMPRESSED_FORM)
    return "compressed form of " + std::to_string(pakmora_type_origin(type)) +
           (flags & PAKMORA_TYPE_ONLY_COMPRESSED ? "" : ", kept on the way back");
  if (flags & PAKMORA_TYPE_TILED_PICTURE)
    return tiled_pictures ? "tiled pictures" : "pictures decompressed from tiles";
  return "";
}

struct TypeCount {
  uint32_t entries = 0;
  bool tiled = false;
  unsigned pixel_sizes = 0;  // bit n: pictures of n bytes per pixel
};

// "2-byte pixels", or "1-, 3- and 4-byte pixels" for type 39, whose
// pictures each have their own size.
std::string sizes_text(unsigned bits) {
  std::vector<std::string> sizes;
  for (unsigned n = 1; n <= 4; ++n)
    if (bits & (1u << n)) sizes.push_back(std::to_string(n));
  std::string s;
  for (size_t i = 0; i < sizes.size(); ++i)
    s += (i == 0 ? "" : i + 1 == sizes.size() ? "- and " : "-, ") + sizes[i];
  return s + "-byte pixels";
}

// What the JPEG blocks hold: the lines under "JPEG blocks: ...".
struct JpegTally {
  std::map<std::string, uint32_t> kinds;
  uint32_t blocks = 0, device = 0;
  std::vector<std::string> differing;  // "\"logo2\": frame 24x16, header 640x480"

  void add(const pakmora_entry_info &e, const JpegFacts &f) {
    ++blocks;
    ++kinds[jpeg_kind(f)];
    if (f.info.device_baseline) ++device;
    if (f.size_differs)
      differing.push_back("\"" + quoted_text(e.name) + "\": frame " + std::to_string(f.info.width) +
                          "x" + std::to_string(f.info.height) + ", header " +
                          std::to_string(f.expected_width) + "x" +
                          std::to_string(f.expected_height));
  }

  void print() const {
    std::string line;
    for (const char *k : {"baseline", "extended", "progressive", "lossless", "malformed",
                          "no stream", "unreadable"}) {
      const auto it = kinds.find(k);
      if (it == kinds.end()) continue;
      line += (line.empty() ? "" : ", ") + std::to_string(it->second) + " " + k;
    }
    std::printf("  kinds: %s\n", line.c_str());
    std::printf("  baseline device decoders take %u of %u\n", device, blocks);
    std::string list;
    for (const std::string &d : differing) list += (list.empty() ? " (" : "; ") + d;
    std::printf("  frame size differs from the block header: %zu%s%s\n", differing.size(),
                list.c_str(), list.empty() ? "" : ")");
  }
};

// An untiled LZ4 picture is one block: a GUI that draws it in pieces (bands
// of a partial frame buffer, a clipped window) decodes it whole for every
// piece unless its cache holds the picture.  Above this raw size that is
// worth a word; smaller pictures are drawn whole.
constexpr uint64_t kPiecesAbove = 32 * 1024;

std::string pieces_note(const std::vector<std::string> &names) {
  std::string list;
  for (size_t i = 0; i < names.size() && i < 3; ++i) list += (i ? ", " : "") + names[i];
  if (names.size() > 3) list += ", ...";
  return "untiled LZ4: " + std::to_string(names.size()) +
         (names.size() == 1 ? " picture" : " pictures") + " above 32 KiB raw (" + list +
         "): a GUI drawing one in pieces decodes it whole for each piece unless its cache holds "
         "it; a tiled pack (build --tiled lz4) decodes only the tiles a piece touches";
}

}  // namespace

int run_info(const Options &o) {
  const std::string in = o.operands[0];
  PackSource pack;
  std::string error;
  if (!open_pack(pack, in, o.form, error)) return fail(error);
  const pakmora_pack_header &header = pack.fields;
  const std::vector<EntryFacts> facts = entry_facts(pack);

  JpegTally tally;
  std::vector<uint8_t> payload;
  std::map<uint8_t, TypeCount> types;
  uint64_t pictures = 0, raw = 0, stored = 0, jpegs = 0, jpeg_bytes = 0;
  std::vector<std::string> pieces;  // large untiled LZ4 pictures
  for (size_t i = 0; i < pack.entries.size(); ++i) {
    const pakmora_entry_info &e = pack.entries[i];
    const EntryFacts &f = facts[i];
    TypeCount &t = types[uint8_t(e.type)];
    ++t.entries;
    t.tiled = t.tiled || f.tiled;
    if (f.bytes_per_pixel >= 1 && f.bytes_per_pixel <= 4) t.pixel_sizes |= 1u << f.bytes_per_pixel;
    const uint64_t stored_bytes = f.payload_length > 0 ? uint64_t(f.payload_length) : 0;
    if (e.type == PAKMORA_TYPE_JPEG) {
      ++jpegs, jpeg_bytes += stored_bytes;
      JpegFacts jpeg;
      if (pack.status[i] < 0) {
        ++tally.blocks, ++tally.kinds["unreadable"];  // its payload lies beyond the file
      } else {
        if (!read_jpeg_facts(pack, int(i), jpeg, payload, error)) return fail(error);
        tally.add(e, jpeg);
      }
    } else {
      ++pictures, raw += f.raw_size, stored += stored_bytes;
      if (e.layout == PAKMORA_LAYOUT_LZ4 && f.raw_size > kPiecesAbove)
        pieces.push_back("\"" + quoted_text(e.name) + "\"");
    }
  }

  std::string tiled = header.tiled
                          ? "tiled (tile method " + std::to_string(header.tile_method) + ")"
                          : std::string("untiled");
  std::printf("%s: %s, %llu bytes, %s\n", in.c_str(), entries_text(pack.count()).c_str(),
              (unsigned long long)pack.size, tiled.c_str());
  if (!pack.entries.empty()) {
    std::printf("%s\n", look_line(judge_pack(pack, facts)).c_str());
    std::printf("types:\n");
    for (const auto &kv : types) {
      const uint8_t type = kv.first;
      const std::string what =
          type == PAKMORA_TYPE_JPEG ? "JPEG blocks" : sizes_text(kv.second.pixel_sizes);
      std::string note = remark(type, kv.second.tiled);
      std::printf("  %-4u %5u %-8s  %s%s%s\n", unsigned(type), kv.second.entries,
                  kv.second.entries == 1 ? "entry" : "entries", what.c_str(),
                  note.empty() ? "" : "  ", note.c_str());
    }
  }
  const double ratio = raw ? double(stored) * 100.0 / double(raw) : 0.0;
  std::printf("pictures: %llu, raw %llu bytes, stored %llu bytes (%.1f%%)\n",
              (unsigned long long)pictures, (unsigned long long)raw, (unsigned long long)stored,
              ratio);
  const NotedLayouts noted = noted_layouts(pack.header);
  std::string layouts;
  for (size_t k = 0; k < 4; ++k)
    if (noted[k])
      layouts +=
          (layouts.empty() ? "" : ", ") + std::to_string(k + 1) + "-byte " + layout_name(*noted[k]);
  if (!layouts.empty()) std::printf("pixel layouts (the pack's note): %s\n", layouts.c_str());
  if (noted[0] == PixelLayout::kI8) {  // the palettes preview and extract find
    const std::vector<int> palettes = pack_palettes(pack, ShowMap());
    std::vector<std::string> grey;
    size_t indexed = 0;
    for (size_t i = 0; i < pack.entries.size(); ++i) {
      if (pack.status[i] != 0 || pack.entries[i].bytes_per_pixel != 1 ||
          pack.entries[i].layout == PAKMORA_LAYOUT_JPEG)
        continue;
      ++indexed;
      if (palettes[i] < 0) grey.push_back(pack.entries[i].name);
    }
    std::string without;
    for (size_t k = 0; k < grey.size() && k < 3; ++k)
      without += (k ? ", \"" : "\"") + grey[k] + "\"";
    if (grey.size() > 3) without += " and " + std::to_string(grey.size() - 3) + " more";
    if (grey.empty())
      std::printf("i8 pictures: %zu, each with its palette\n", indexed);
    else
      std::printf("i8 pictures: %zu, %zu without a palette that can be read (%s): shown grey\n",
                  indexed, grey.size(), without.c_str());
  }
  if (!pieces.empty()) std::printf("%s\n", pieces_note(pieces).c_str());
  if (jpegs) {
    std::printf("JPEG blocks: %llu, %llu bytes\n", (unsigned long long)jpegs,
                (unsigned long long)jpeg_bytes);
    tally.print();
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return fail("write to standard output failed");
  return kExitOk;
}

}  // namespace pakmora_cli
