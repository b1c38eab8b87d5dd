#include "terminal.h"

#include <cstdio>

#include "pakmora.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace pakmora_cli {

#ifdef _WIN32
bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }
int stderr_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}
void set_stdout_binary() { _setmode(_fileno(stdout), _O_BINARY); }
std::string loaded_library_path() {
  HMODULE module = nullptr;
  char path[MAX_PATH];
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&pakmora_version), &module))
    return "unknown";
  const DWORD n = GetModuleFileNameA(module, path, sizeof path);
  return n > 0 && n < sizeof path ? std::string(path, n) : "unknown";
}
#else
bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
int stderr_columns() {
  struct winsize ws;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
  return ws.ws_col;
}
void set_stdout_binary() {}
std::string loaded_library_path() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&pakmora_version), &info) == 0 || !info.dli_fname)
    return "unknown";
  return info.dli_fname;
}
#endif

}  // namespace pakmora_cli
