// SPDX-License-Identifier: MIT
// pakmora list --json: the listing as one JSON document, for scripts.
//
// Schema "pakmora-list", version 1.  Fields are only ever added under the
// same version; a field that changes meaning or goes away bumps it.
//
//   {
//     "schema": "pakmora-list", "version": 1,
//     "path": PACK as given, "file_size": bytes,
//     "xxh3_64": XXH3-64 (seed 0) of the whole file, 16 hex digits,
//     "header": {
//       "count": entries, "tiled": byte 13, "tile_method": byte 14,
//       "uninterpreted_hex": bytes 6..12 then 15, 16 hex digits,
//       "layouts": null (no layout note in those bytes), or the note's
//                  layout name per pixel size, null where it names none:
//                  {"1": null, "2": "rgb565", "3": null, "4": "bgra8888"}
//     },
//     "entries": [ {
//       "index": 0-based table position,
//       "name": text (JSON string rules in json_writer.h), "name_hex": its bytes,
//       "type": code, "width", "height": pixels,
//       "offset": data block (its EntrySize), "payload_offset": offset + 4,
//       "entry_length": as stored (counts the EntrySize),
//       "payload_length": entry_length - 4 (negative when the length is below 4),
//       "bytes_per_pixel": of the stored tiled picture when there is one, of the
//                          pixels of a type-39 entry as decompression leaves
//                          it, else of the type code (2 for JPEG blocks),
//       "raw_size": width * height * bytes_per_pixel,
//       "pixel_layout": the note's layout for bytes_per_pixel, or null (no
//                       note, none for that size, or a JPEG block),
//       "palette": only where pixel_layout is "i8": the index of the entry
//                  whose colours the indices pick, or null when none is found,
//       "ratio": payload_length * 100 / raw_size rounded down, null when
//                raw_size is 0 or the payload length negative,
//       "tiled_picture": null, or for a type-39 entry holding one {
//         "magic": "C4ZL" | "CELR" | "CWAR", "magic_value": as a u32,
//         "layout": "tiles" | "whole" (a "CWAR" picture without records),
//         "width", "height", "tile_width", "tile_height", "pixel_format",
//         "bytes_per_pixel", "tile_count": as stored,
//         "tiles": tiles of the grid (0 for "whole"),
//         "smallest_tile", "largest_tile": payload lengths in bytes, null when
//                the record table reaches beyond the payload or there are none
//       },
//       "jpeg": null, or for a type-38 entry what its JPEG block holds (the
//               fields of jpeg_json in jpeg_facts.cpp, listed in README.md)
//     } ]
//   }
//
// Unlike the text listing, sizes are not cut to 32 bits, and a tiled entry's
// raw size uses its real pixel size rather than type 39's 2 bytes.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "commands.h"
#include "jpeg_facts.h"
#include "json_writer.h"
#include "output_file.h"
#include "pack_facts.h"
#include "pack_hash.h"
#include "pack_palettes.h"

namespace pakmora_cli {

using namespace pakmora_builder;

namespace {

int fail(const std::string &message) {
  std::fprintf(stderr, "pakmora: list: %s\n", message.c_str());
  return kExitFailed;
}

std::string num(uint64_t v) { return std::to_string(v); }
std::string num(int64_t v) { return std::to_string(v); }

std::string tiled_json(const TiledFacts &t) {
  std::string s = "{\"magic\": ";
  json_append_string(s, t.tag, 4);
  s += ", \"magic_value\": " + num(uint64_t(t.magic));
  s += std::string(", \"layout\": ") + (t.whole ? "\"whole\"" : "\"tiles\"");
  s += ", \"width\": " + num(uint64_t(t.width)) + ", \"height\": " + num(uint64_t(t.height));
  s += ", \"tile_width\": " + num(uint64_t(t.tile_width));
  s += ", \"tile_height\": " + num(uint64_t(t.tile_height));
  s += ", \"pixel_format\": " + num(uint64_t(t.pixel_format));
  s += ", \"bytes_per_pixel\": " + num(uint64_t(t.bytes_per_pixel));
  s += ", \"tile_count\": " + num(uint64_t(t.tile_count)) + ", \"tiles\": " + num(t.tiles);
  const bool sizes = t.records_read && t.tiles > 0;
  s += ", \"smallest_tile\": " + (sizes ? num(uint64_t(t.smallest_tile)) : "null");
  s += ", \"largest_tile\": " + (sizes ? num(uint64_t(t.largest_tile)) : "null") + "}";
  return s;
}

std::string layout_json(const std::optional<PixelLayout> &layout) {
  return layout ? std::string("\"") + layout_name(*layout) + "\"" : "null";
}

std::string entry_json(uint32_t index, const pakmora_entry_info &e, const EntryFacts &f,
                       const JpegFacts *jpeg, const NotedLayouts &noted, int palette) {
  const size_t name_length = std::strlen(e.name);
  std::string s = "{\"index\": " + num(uint64_t(index)) + ", \"name\": ";
  json_append_string(s, e.name, name_length);
  s += ", \"name_hex\": \"" + hex_bytes(reinterpret_cast<const uint8_t *>(e.name), name_length) +
       "\"";
  s += ", \"type\": " + num(uint64_t(e.type));
  s += ", \"width\": " + num(uint64_t(e.width)) + ", \"height\": " + num(uint64_t(e.height));
  s += ", \"offset\": " + num(uint64_t(e.offset));
  s += ", \"payload_offset\": " + num(uint64_t(e.offset) + 4);
  s += ", \"entry_length\": " + num(uint64_t(e.entry_length));
  s += ", \"payload_length\": " + num(f.payload_length);
  s += ", \"bytes_per_pixel\": " + num(uint64_t(f.bytes_per_pixel));
  s += ", \"raw_size\": " + num(f.raw_size);
  const bool pixels =
      e.type != PAKMORA_TYPE_JPEG && f.bytes_per_pixel >= 1 && f.bytes_per_pixel <= 4;
  s += ", \"pixel_layout\": " +
       (pixels ? layout_json(noted[size_t(f.bytes_per_pixel) - 1]) : std::string("null"));
  if (pixels && noted[size_t(f.bytes_per_pixel) - 1] == PixelLayout::kI8)
    s += ", \"palette\": " + (palette >= 0 ? num(uint64_t(palette)) : std::string("null"));
  const bool ratio = f.raw_size > 0 && f.payload_length >= 0;
  s += ", \"ratio\": " + (ratio ? num(uint64_t(f.payload_length) * 100 / f.raw_size) : "null");
  s += ", \"tiled_picture\": " + (f.tiled ? tiled_json(f.tiled_facts) : "null");
  s += ", \"jpeg\": " + (jpeg ? jpeg_json(*jpeg) : "null") + "}";
  return s;
}

std::string list_json(const std::string &path, const PackSource &pack, const uint8_t header[16],
                      const std::vector<EntryFacts> &facts,
                      const std::vector<std::unique_ptr<JpegFacts>> &jpegs, uint64_t hash) {
  pakmora_pack_header h{};
  pakmora_read_header(header, &h);
  std::string s = "{\n  \"schema\": \"pakmora-list\",\n  \"version\": 1,\n  \"path\": ";
  s += json_string(path) + ",\n  \"file_size\": " + num(pack.size) + ",\n";
  s += "  \"xxh3_64\": \"" + pack_hash_hex(hash) + "\",\n";
  s += "  \"header\": {\"count\": " + num(uint64_t(pack.count())) +
       ", \"tiled\": " + num(uint64_t(h.tiled)) +
       ", \"tile_method\": " + num(uint64_t(h.tile_method)) + ", \"uninterpreted_hex\": \"" +
       hex_bytes(h.carried, 8) + "\", \"layouts\": ";
  const NotedLayouts noted = noted_layouts(header);
  if (!noted[0] && !noted[1] && !noted[2] && !noted[3]) {
    s += "null";
  } else {
    for (size_t k = 0; k < 4; ++k)
      s += std::string(k ? ", " : "{") + "\"" + num(uint64_t(k + 1)) +
           "\": " + layout_json(noted[k]);
    s += "}";
  }
  s += "},\n";
  s += "  \"entries\": [";
  const std::vector<int> palettes = pack_palettes(pack, ShowMap());
  for (size_t i = 0; i < pack.entries.size(); ++i)
    s += std::string(i ? ",\n" : "\n") + "    " +
         entry_json(uint32_t(i), pack.entries[i], facts[i], jpegs[i].get(), noted, palettes[i]);
  s += pack.entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return s;
}

}  // namespace

int run_list_json(const Options &o) {
  const std::string in = o.operands[0];
  std::string error;
  std::string text;
  uint32_t count = 0;
  uint64_t size = 0;
  {
    PackSource pack;
    if (!open_pack(pack, in, o.form, error)) return fail(error);
    uint64_t hash = 0, hashed_size = 0;
    if (!pack_hash_file(in, hash, hashed_size, error)) return fail(error);
    // The facts of each JPEG block whose payload the reader can reach.
    std::vector<std::unique_ptr<JpegFacts>> jpegs(pack.count());
    std::vector<uint8_t> payload;
    for (uint32_t i = 0; i < pack.count(); ++i) {
      if (pack.entries[i].type != PAKMORA_TYPE_JPEG || pack.status[i] < 0) continue;
      jpegs[i].reset(new JpegFacts);
      if (!read_jpeg_facts(pack, int(i), *jpegs[i], payload, error)) return fail(error);
    }
    text = list_json(in, pack, pack.header, entry_facts(pack), jpegs, hash);
    count = pack.count();
    size = pack.size;
  }

  if (!write_text_output(fs::u8path(in), o.output, o.force, text, error)) return fail(error);
  if (!o.quiet)
    std::fprintf(stderr, "list: %u %s as JSON, of a %llu-byte pack\n", unsigned(count),
                 count == 1 ? "entry" : "entries", (unsigned long long)size);
  return kExitOk;
}

}  // namespace pakmora_cli
