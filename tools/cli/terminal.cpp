#include "terminal.h"

#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cerrno>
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

std::string narrow(const wchar_t *text, UINT code_page, bool *lossy) {
  BOOL used_default = FALSE;
  const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL *check = code_page == CP_UTF8 ? nullptr : &used_default;
  const int n = WideCharToMultiByte(code_page, flags, text, -1, nullptr, 0, nullptr, check);
  if (n <= 0) return std::string();
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(code_page, flags, text, -1, &out[0], n, nullptr, check);
  out.resize(size_t(n) - 1);
  if (lossy) *lossy = used_default != FALSE;
  return out;
}

}  // namespace

char **utf8_arguments(int argc, char **argv) {
  static std::vector<std::string> texts;
  static std::vector<char *> pointers;
  int n = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide || n != argc) {
    if (wide) LocalFree(wide);
    return argv;
  }
  for (int i = 0; i < n; ++i) texts.push_back(narrow(wide[i], CP_UTF8, nullptr));
  LocalFree(wide);
  for (std::string &t : texts) pointers.push_back(&t[0]);
  pointers.push_back(nullptr);
  return pointers.data();
}

std::FILE *open_file(const std::string &path, const char *mode) {
  const std::wstring name = std::filesystem::u8path(path).wstring();
  if (std::strchr(mode, 'x')) {
    // Not every C runtime of Windows knows "x": an exclusive create instead.
    const int fd =
        _wopen(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE *f = _fdopen(fd, "wb");
    if (!f) _close(fd);
    return f;
  }
  const std::wstring wide_mode(mode, mode + std::strlen(mode));
  return _wfopen(name.c_str(), wide_mode.c_str());
}

std::string library_path(const std::filesystem::path &p) {
  bool lossy = false;
  std::string ansi = narrow(p.c_str(), CP_ACP, &lossy);
  if (!lossy) return ansi;
  const DWORD n = GetShortPathNameW(p.c_str(), nullptr, 0);
  if (n == 0) return ansi;
  std::vector<wchar_t> alias(n);
  if (GetShortPathNameW(p.c_str(), alias.data(), n) == 0) return ansi;
  std::string short_ansi = narrow(alias.data(), CP_ACP, &lossy);
  return lossy ? ansi : short_ansi;
}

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
char **utf8_arguments(int, char **argv) { return argv; }
std::FILE *open_file(const std::string &path, const char *mode) {
  return std::fopen(path.c_str(), mode);
}
std::string library_path(const std::filesystem::path &p) { return p.string(); }
void prepare_streams() {}
bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
void set_stdout_binary() {}
#endif

}  // namespace pakmora_cli
