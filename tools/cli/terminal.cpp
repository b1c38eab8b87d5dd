#include "terminal.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <system_error>
#else
#include <unistd.h>
#endif

namespace pakmora_cli {

#ifdef _WIN32
namespace {

void (*g_interrupt_cleanup)() = nullptr;

// Runs on a thread of its own; returning FALSE hands the event on to the
// default handler, which ends the process with the usual exit code.
BOOL WINAPI console_event(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) &&
      g_interrupt_cleanup)
    g_interrupt_cleanup();
  return FALSE;
}

bool console_mode(DWORD &mode) { return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode); }

}  // namespace

void prepare_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
bool stderr_is_terminal() {
  DWORD mode;
  return console_mode(mode);
}
void set_stdout_binary() { _setmode(_fileno(stdout), _O_BINARY); }

bool move_file(const std::filesystem::path &from, const std::filesystem::path &to, bool replace,
               std::string &error) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
    error = to.string() + " already exists (use -f to overwrite it)";
  else
    error = "cannot rename " + from.string() + " to " + to.string() + ": " +
            std::system_category().message(int(code));
  return false;
}

void on_console_interrupt(void (*cleanup)()) {
  g_interrupt_cleanup = cleanup;
  SetConsoleCtrlHandler(console_event, TRUE);
}
#else
void prepare_streams() {}
bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
void set_stdout_binary() {}
#endif

}  // namespace pakmora_cli
