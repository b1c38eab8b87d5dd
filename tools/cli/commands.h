// SPDX-License-Identifier: MIT
// The tool's commands.  Each returns the process exit status: 0 success,
// 1 the job failed (the library's outcome, a refused output, a verify
// mismatch), 2 a usage error.  Each prints its own "pakmora: ..." line on
// standard error when it fails.
#ifndef PAKMORA_CLI_COMMANDS_H
#define PAKMORA_CLI_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder.h"
#include "output_file.h"

namespace pakmora_cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A rectangle of a picture: top-left pixel (x, y), w x h pixels.
struct Region {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};

struct Options {
  std::string command;
  std::vector<std::string> operands;
  std::string output;  // -o FILE; "-" or empty: standard output
  bool payloads_only = false;
  bool json = false;       // list --json
  bool png = false;        // extract --png, or an output named *.png
  bool pixels = false;     // extract --pixels: raw pixels whatever the output's name
  bool has_index = false;  // extract --index N given in place of NAME
  uint32_t index = 0;
  bool jpeg = false;        // extract --jpeg, or an output named *.jpg / *.jpeg
  bool strict = false;      // verify --strict
  bool wide = false;        // build --wide: table columns never cut
  bool has_region = false;  // extract --region given
  Region region;
  pakmora_builder::ShowMap
      show;  // --show TYPE=LAYOUT rules, in the order given, then --layouts FILE's
  // build
  pakmora_builder::PictureSettings
      defaults;                        // --type, --layout, --alpha, --dither, --tile, --recode
  std::optional<uint8_t> tile_method;  // build --tiled, compress --method: 1 rle, 2 lz4, 3 raw
  bool tiles_auto = false;             // "auto": per picture the smallest (tile_method then 2, lz4)
  bool tile_given = false;             // --tile WxH
  bool compress = false;               // build --compress
  std::string raw_out;                 // build --raw-out FILE
  std::string depfile;                 // build --depfile FILE
  std::optional<uint64_t> max_bytes;   // build --max-bytes N
  bool keep_over_budget = false;
  int jobs = 0;  // -j N: worker threads, 0 one per core
  int form = 0;  // --raw / --compressed: enum pakmora_form (0: told from each entry)
  bool verbose = false;
  bool quiet = false;
  bool force = false;
  // header
  std::string prefix;       // --prefix NAME; empty: from the pack's file name
  bool embed = false;       // --embed: the pack's bytes as an array
  unsigned align = 4;       // --align N: the array's alignment
  std::string section;      // --section NAME: the array's linker section
  std::string hash_header;  // verify --hash FILE.h
  std::string header_out;   // build --header FILE.h
  std::string hash_out;     // header, build --hash-header FILE.h: size and hash apart
};

int run_list(const Options &o);
int run_compress(const Options &o);
int run_decompress(const Options &o);
int run_verify(const Options &o);
int run_list_json(const Options &o);
int run_info(const Options &o);
int run_extract(const Options &o);
int run_preview(const Options &o);
int run_diff(const Options &o);  // exit 0 equal, 1 different, 2 usage or unreadable
int run_header(const Options &o);

// The header of the pack at pack, written to target ("-": standard output)
// with o's prefix, embed, align, section and force.  Returns false with
// error set, leaving no file.
struct HeaderSummary {
  size_t entries = 0;
  uint64_t pack_size = 0, hash = 0;
};
// built: the build's pictures in table order, when the pack was just built:
// their files name the constants (but where the manifest gave a name) and
// their layouts come before the pack's layout note.
bool write_pack_header(const std::string &pack, const std::string &target, const Options &o,
                       HeaderSummary &summary, std::string &error,
                       const std::vector<pakmora_builder::BuiltPicture> *built = nullptr);
// The text write_pack_header writes, made from the pack in file (which may
// be a temporary standing in for pack, the path it names); with --hash-header
// (o.hash_out) the hash header's text in *hash_text too.
bool pack_header_text(const std::string &file, const std::string &pack, const std::string &target,
                      const Options &o, HeaderSummary &summary, std::string &text,
                      std::string &error,
                      const std::vector<pakmora_builder::BuiltPicture> *built = nullptr,
                      std::string *hash_text = nullptr);
int run_verify_hash(const Options &o);  // verify --hash

// --align N: a power of two from 1 to 65536.  --section NAME: 1 to 64
// letters, digits, '_', '.' and '$'.
bool parse_align(const std::string &text, unsigned &align);
bool is_section_name(const std::string &text);

int run_build(const Options &o);
int run_unpack(const Options &o);

// Compresses the raw pack in into out through the library, under the
// progress monitor m (already begun: the job's entries count on from
// m.done).  Returns the library's status; error gets its text, naming
// target where the library saw out.
struct Monitor;
int compress_file(Monitor &m, const fs::path &in, const fs::path &out, const fs::path &target,
                  std::string &error);

// What a tiled compression of the raw pack in into out stored uncompressed,
// and why ("2 pictures stored uncompressed (tiles no smaller than the
// pixels)"); empty when every picture was stored as asked.  compress and
// build --compress print it alike.
std::string uncompressed_note(const fs::path &in, const fs::path &out);
// The same from what the raw pictures asked, for a build that compressed
// them as it made them (no raw pack): each picture's sides, requested tile
// and bytes per pixel, in table order; method -1 takes the pack's own.
struct RequestedTile {
  int width, height, tile_width, tile_height, bytes_per_pixel;
};
std::string uncompressed_note_for(int method, const std::vector<RequestedTile> &raw,
                                  const fs::path &out);

// Reads "X,Y,W,H": four decimal numbers from 0 to 65535, W and H at least 1.
// Returns false with error set otherwise.
bool parse_region(const std::string &text, Region &region, std::string &error);

}  // namespace pakmora_cli

#endif
