// The tool's commands.  Each returns the process exit status: 0 success,
// 1 the job failed (the library's outcome, a refused output, a verify
// mismatch), 2 a usage error.  Each prints its own "pakmora: ..." line on
// standard error when it fails.
#ifndef PAKMORA_CLI_COMMANDS_H
#define PAKMORA_CLI_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "pixel_layout.h"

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
  bool json = false;        // list --json
  bool png = false;         // extract --png
  bool has_region = false;  // extract --region given
  Region region;
  ShowMap show;  // --show TYPE=LAYOUT rules, in the order given
  int jobs = 0;  // -j N: worker threads, 0 one per core
  int form = 0;  // --raw / --compressed: enum pakmora_form (0: told from each entry)
  bool verbose = false;
  bool quiet = false;
  bool force = false;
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

// Reads "X,Y,W,H": four decimal numbers from 0 to 65535, W and H at least 1.
// Returns false with error set otherwise.
bool parse_region(const std::string &text, Region &region, std::string &error);

}  // namespace pakmora_cli

#endif
