// The tool's commands.  Each returns the process exit status: 0 success,
// 1 the job failed (the library's outcome, a refused output, a verify
// mismatch), 2 a usage error.  Each prints its own "pakmora: ..." line on
// standard error when it fails.
#ifndef PAKMORA_CLI_COMMANDS_H
#define PAKMORA_CLI_COMMANDS_H

#include <string>
#include <vector>

namespace pakmora_cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
  std::string command;
  std::vector<std::string> operands;
  std::string output;  // list -o FILE; "-" or empty: standard output
  bool payloads_only = false;
  bool verbose = false;
  bool quiet = false;
  bool force = false;
};

int run_list(const Options &o);
int run_compress(const Options &o);
int run_decompress(const Options &o);
int run_verify(const Options &o);

}  // namespace pakmora_cli

#endif
