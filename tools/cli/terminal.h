// SPDX-License-Identifier: MIT
// The tool's only platform-specific calls.
#ifndef PAKMORA_CLI_TERMINAL_H
#define PAKMORA_CLI_TERMINAL_H

#include <string>

namespace pakmora_cli {

// The command-line arguments as UTF-8 (on Windows taken from the wide
// command line: the narrow argv holds only what the ANSI code page spells).
// The result lives as long as the process.
char **utf8_arguments(int argc, char **argv);

// Sets up the standard streams before anything is written.  On Windows both
// output streams are put into binary mode, so that what the tool writes
// (listings with CR LF, the library's messages under -v) reaches a file,
// pipe or console byte for byte as on other systems.
void prepare_streams();

// True when standard error is an interactive terminal (the progress bar is
// drawn only there).  On Windows: a console.
bool stderr_is_terminal();

// Columns of the terminal standard error is on (80 when it cannot be told).
int stderr_columns();

// Puts standard output into binary mode, so that a listing's CR LF line ends
// reach a pipe or file exactly as the library wrote them.  Does nothing where
// streams have no text mode.
void set_stdout_binary();

// The file of the pakmora library this process loaded, or "unknown".
std::string loaded_library_path();

}  // namespace pakmora_cli

#endif
