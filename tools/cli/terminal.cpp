// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <cstdio>
#include <string>
#include <vector>

#include "pakmora.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace pakmora_cli {

#ifdef _WIN32
namespace {

std::string utf8_of(const wchar_t *text) {
  // A length of -1 makes the count include the closing NUL: "abc" gives 4, and the last resize
  // drops it to 3.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(size_t(n) - 1);
  return out;
}

}  // namespace

char **utf8_arguments(int argc, char **argv) {
  // Static, because the returned pointers point into these strings. Call this once; a second call
  // would append to the same lists.
  static std::vector<std::string> texts;
  static std::vector<char *> pointers;
  int n = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
  // The caller keeps its own argc, so a list of another length cannot replace argv.
  if (!wide || n != argc) {
    if (wide) LocalFree(wide);
    return argv;
  }
  for (int i = 0; i < n; ++i) texts.push_back(utf8_of(wide[i]));
  LocalFree(wide);
  // Pointers are taken only once texts is complete, since growing it can move the strings and
  // their characters.
  for (std::string &t : texts) pointers.push_back(&t[0]);
  pointers.push_back(nullptr);
  return pointers.data();
}

void prepare_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
// A console, not merely a character device (the null device is one too, and
// takes no progress bar).
bool stderr_is_terminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
int stderr_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}
void set_stdout_binary() { _setmode(_fileno(stdout), _O_BINARY); }
std::string loaded_library_path() {
  // An address inside the DLL: the text pakmora_version returns lies in its
  // data.  The function's own address is no such thing here: taken in this
  // program it is the import stub that pakmora.exe holds.
  HMODULE module = nullptr;
  char path[MAX_PATH];
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          pakmora_version(), &module))
    return "unknown";
  const DWORD n = GetModuleFileNameA(module, path, sizeof path);
  return n > 0 && n < sizeof path ? std::string(path, n) : "unknown";
}
#else
char **utf8_arguments(int, char **argv) { return argv; }
void prepare_streams() {}
bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
int stderr_columns() {
  struct winsize ws;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
  return ws.ws_col;
}
void set_stdout_binary() {}
std::string loaded_library_path() {
  // As on Windows: the library's own text, not a function's address (which
  // may be the program's call stub).
  Dl_info info;
  if (dladdr(pakmora_version(), &info) == 0 || !info.dli_fname) return "unknown";
  return info.dli_fname;
}
#endif

}  // namespace pakmora_cli
