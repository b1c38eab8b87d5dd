// The tool's only platform-specific calls.
#ifndef PAKMORA_CLI_TERMINAL_H
#define PAKMORA_CLI_TERMINAL_H

#include <string>

namespace pakmora_cli {

// True when standard error is an interactive terminal (the progress bar is
// drawn only there).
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
