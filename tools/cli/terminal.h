// The tool's only platform-specific calls.
#ifndef PAKMORA_CLI_TERMINAL_H
#define PAKMORA_CLI_TERMINAL_H

#include <cstdio>
#include <filesystem>
#include <string>

namespace pakmora_cli {

// The command-line arguments as UTF-8 (on Windows taken from the wide
// command line: the narrow argv holds only what the ANSI code page spells).
// The result lives as long as the process.
char **utf8_arguments(int argc, char **argv);

// Opens the file at path, a UTF-8 text, like fopen (on Windows through the
// wide-character calls).  An "x" in mode makes the open fail with errno
// EEXIST when the file exists, on every system.
std::FILE *open_file(const std::string &path, const char *mode);

// The path as the class's members take it: they hand it to the C runtime,
// which reads the ANSI code page on Windows.  There a name the code page
// cannot spell is given by its short (8.3) alias when the volume keeps one;
// elsewhere the path is returned as it is.
std::string library_path(const std::filesystem::path &p);

// Sets up the standard streams before anything is written.  On Windows both
// output streams are put into binary mode, so that what the tool writes
// (listings with CR LF, the library's messages under -v) reaches a file,
// pipe or console byte for byte as on other systems.
void prepare_streams();

// True when standard error is an interactive terminal (the progress bar is
// drawn only there).  On Windows: a console (the null device is none).
bool stderr_is_terminal();

// Puts standard output into binary mode, so that a listing's CR LF line ends
// reach a pipe or file exactly as the library wrote them.  Does nothing where
// streams have no text mode.
void set_stdout_binary();

#ifdef _WIN32
// Moves from onto to (MoveFileExW), replacing an existing to only when
// replace is set.  Returns true, or false with error set ("already exists"
// when to exists and replace is not set).
bool move_file(const std::filesystem::path &from, const std::filesystem::path &to, bool replace,
               std::string &error);

// Calls cleanup, then lets the process end as it would have, on Ctrl-C,
// Ctrl-Break and the console being closed (SetConsoleCtrlHandler).
void on_console_interrupt(void (*cleanup)());
#endif

}  // namespace pakmora_cli

#endif
