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
#include "pixel_layout.h"

namespace pakmora_cli {

// Pixel layouts and the builder are the tool layer's, shared with the
// Python module.
using namespace pakmora_builder;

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
  bool has_region = false;  // extract --region given
  Region region;
  ShowMap show;  // --show TYPE=LAYOUT rules, in the order given, then --layouts FILE's
  // build
  PictureSettings defaults;            // --type, --layout, --alpha, --dither, --tile, --recode
  std::optional<uint8_t> tile_method;  // build --tiled, compress --method: 1 rle, 2 lz4, 3 raw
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
// extra: per entry, the lines the build adds (HeaderEntry::extra).
using HeaderExtra = std::vector<std::pair<std::string, std::string>>;
bool write_pack_header(const std::string &pack, const std::string &target, const Options &o,
                       HeaderSummary &summary, std::string &error,
                       const std::vector<HeaderExtra> &extra = {});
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

// Reads "X,Y,W,H": four decimal numbers from 0 to 65535, W and H at least 1.
// Returns false with error set otherwise.
bool parse_region(const std::string &text, Region &region, std::string &error);

}  // namespace pakmora_cli

#endif
