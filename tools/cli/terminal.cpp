#include "terminal.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pakmora_cli {

#ifdef _WIN32
bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }
void set_stdout_binary() { _setmode(_fileno(stdout), _O_BINARY); }
#else
bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
void set_stdout_binary() {}
#endif

}  // namespace pakmora_cli
