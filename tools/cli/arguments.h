// SPDX-License-Identifier: MIT
// The command line as the tool reads it: options before or after the
// command, bundles of short options, "--" ending them.  Declared here so a
// harness can read arguments the way main does (the parsing is main.cpp's).
#ifndef PAKMORA_CLI_ARGUMENTS_H
#define PAKMORA_CLI_ARGUMENTS_H

#include <string>

#include "commands.h"

namespace pakmora_cli {

struct Request {
  Options options;
  bool help = false;
  bool version = false;
  bool man = false;                  // --man: the manual page
  bool completion = false;           // --bash-completion
  pakmora_builder::ShowMap layouts;  // --layouts FILE: joins the --show rules after parsing
  std::string error;                 // the first usage error; empty when none
};

// Reads argv[1..argc-1] (argv[0] is the program).  Never fails: the first
// usage error is kept in the request's error, one line.  Reads a --layouts
// FILE when one is given.
Request parse_arguments(int argc, char **argv);

}  // namespace pakmora_cli

#endif
