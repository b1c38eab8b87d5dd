#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#endif

#include "builder.h"
#include "pakmora_format.h"

using pakmora_builder::open_file;

namespace pakmora_cli {

namespace {

// Paths the signal handler removes, newest first: a list that only grows.
// Nodes are made outside the handler and never freed, so the handler (on any
// thread) reads nothing that can go away under it; a path taken back out is
// only marked dead.
struct CleanupNode {
  fs::path::string_type path;  // native: UTF-16 on Windows, where names go beyond the code page
  std::atomic<bool> live{true};
  CleanupNode *next = nullptr;
};
std::atomic<CleanupNode *> g_cleanup_head{nullptr};
std::mutex g_cleanup_mutex;  // between registering threads, never in the handler

void remove_registered() {
  for (CleanupNode *n = g_cleanup_head.load(); n; n = n->next) {
    if (!n->live.load()) continue;
    const auto *p = n->path.c_str();
#ifdef _WIN32
    if (!DeleteFileW(p)) RemoveDirectoryW(p);
#else
    if (unlink(p) != 0) rmdir(p);  // both async-signal-safe
#endif
  }
}

// Names being made or moved (a file created and registered, a temporary
// renamed onto its target) by threads other than the one a signal lands on:
// the handler waits for them, and none starts once it runs, so no name can
// appear after the list is walked.
std::atomic<int> g_names_changing{0};
std::atomic<bool> g_ending{false};

#ifdef _WIN32
BOOL WINAPI console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    g_ending.store(true);
    while (g_names_changing.load() > 0) Sleep(1);
    remove_registered();
  }
  return FALSE;
}
#endif

extern "C" void remove_registered_and_reraise(int sig) {
  g_ending.store(true);
#ifndef _WIN32
  // A thread in a name change holds every signal, so this is never it.
  while (g_names_changing.load() > 0) {
    struct timespec pause = {0, 100000};
    nanosleep(&pause, nullptr);
  }
#endif
  remove_registered();
  std::signal(sig, SIG_DFL);
#ifndef _WIN32
  // Ended now, by sig, before another thread makes anything: the usual
  // death by that signal, as a shell reports it.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
#endif
  std::raise(sig);
}

// Holds every signal off this thread while it lives, so that a file is never
// made without being registered for cleanup.
struct SignalsHeld {
#ifndef _WIN32
  sigset_t old;
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
#endif
};

// A name made or moved while signals are held, counted for the handler.  A
// thread that comes to one once the process is ending waits to be ended.
struct NameChange {
  SignalsHeld held;
  NameChange() {
    ++g_names_changing;
    if (g_ending.load()) {
      --g_names_changing;
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  ~NameChange() { --g_names_changing; }
  NameChange(const NameChange &) = delete;
  NameChange &operator=(const NameChange &) = delete;
};

std::string random_suffix() {
  static std::mt19937_64 rng = [] {
    uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      std::random_device device;
      seed ^= (uint64_t(device()) << 32) | device();
    } catch (...) {
      // No entropy source: the clock alone still varies from run to run.
    }
    return std::mt19937_64(seed);
  }();
  static std::mutex lock;  // preview's workers make files at once
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(6, ' ');
  std::lock_guard<std::mutex> hold(lock);
  for (char &c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

}  // namespace

bool output_allowed(const fs::path &input, const fs::path &target, bool force, std::string &error) {
  std::error_code ec;
  fs::file_status st = fs::status(target, ec);
  if (!fs::exists(st)) return true;
  if (fs::equivalent(input, target, ec))
    return error = target.string() + " is the input; refusing to overwrite it", false;
  if (fs::is_directory(st)) return error = target.string() + " is a folder", false;
  // A device is written in place: nothing of it is replaced.
  if (fs::is_character_file(st) || fs::is_block_file(st)) return true;
  if (!force) return error = target.string() + " already exists (use -f to overwrite it)", false;
  return true;
}

fs::path create_unique_file(const fs::path &folder, const std::string &prefix, std::string &error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = folder / (prefix + random_suffix());
    // "x": fail rather than open a file that already exists, so a name is
    // never shared with another process.
    errno = 0;
    NameChange change;
#ifdef _WIN32
    // An exclusive create: not every C runtime of Windows knows "x".
    const int fd =
        _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      _close(fd);
#else
    std::FILE *f = std::fopen(p.string().c_str(), "wbx");
    if (f) {
      std::fclose(f);
#endif
      cleanup_register(p);
      return p;
    }
    if (errno != EEXIST) {
      error = "cannot create a file in " + (folder.empty() ? std::string(".") : folder.string());
      if (errno) error += std::string(": ") + std::strerror(errno);
      return fs::path();
    }
  }
  error = "cannot find a free temporary name in " + folder.string();
  return fs::path();
}

fs::path create_unique_folder(const std::string &prefix, std::string &error) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return error = "no temporary folder: " + ec.message(), fs::path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = base / (prefix + random_suffix());
    NameChange change;
    if (fs::create_directory(p, ec)) {
      cleanup_register(p);
      return p;
    }
    if (ec)
      return error = "cannot create a folder in " + base.string() + ": " + ec.message(), fs::path();
  }
  error = "cannot find a free temporary name in " + base.string();
  return fs::path();
}

namespace {

// What kind of thing a path that is no regular file or folder is, for
// messages.
const char *kind_of(const fs::file_status &st) {
  switch (st.type()) {
    case fs::file_type::fifo: return "a pipe";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    default: return "no regular file";
  }
}

// True when the device at path can seek.  A pipe or socket never can; a
// character device is asked (a terminal cannot, /dev/null can).
bool device_seeks(const fs::path &path, const fs::file_status &st) {
  if (st.type() == fs::file_type::fifo || st.type() == fs::file_type::socket) return false;
#ifdef _WIN32
  return st.type() != fs::file_type::character;
#else
  if (st.type() != fs::file_type::character) return true;
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return true;  // the job's own open reports why
  bool seeks = lseek(fd, 0, SEEK_CUR) >= 0;
  close(fd);
  return seeks;
#endif
}

// Moves from onto to.  Without replace, a file at to is never replaced:
// appeared is set and false returned.
bool install_file(const fs::path &from, const fs::path &to, bool replace, bool &appeared,
                  std::string &reason) {
  appeared = false;
#ifdef _WIN32
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
  DWORD e = GetLastError();
  appeared = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS;
  reason = std::error_code(int(e), std::system_category()).message();
  return false;
#else
  if (replace) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    reason = std::strerror(errno);
    return false;
  }
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return appeared = true, false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    reason = std::strerror(errno);
    return false;
  }
#endif
  // A file system without the flag: a hard link is made only where no name
  // is, and the temporary name goes afterwards.
  if (link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return appeared = true, false;
    reason = std::strerror(errno);
    return false;
  }
  unlink(from.c_str());
  return true;
#endif
}

}  // namespace

bool input_usable(const fs::path &path, std::string &error) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    error = "cannot open input " + path.string();
    if (ec) error += ": " + ec.message();
    return false;
  }
  if (fs::is_directory(st)) return error = path.string() + " is a folder", false;
  if (!fs::is_regular_file(st) && !fs::is_block_file(st))
    return error = path.string() + " is " + kind_of(st) + ", not a file: a pack is read with seeks",
           false;
  // The magic before anything else is looked at, so that a wrong file is
  // named as such before an output is checked or made.
  std::FILE *f = open_file(path.string(), "rb");
  if (!f) {
    error = "cannot open input " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  unsigned char magic[4] = {0, 0, 0, 0};
  const size_t got = std::fread(magic, 1, sizeof magic, f);
  std::fclose(f);
  if (got != 4 || !pakmora_is_pack_magic(magic))
    return error = path.string() + " is not a pack (magic check failed)", false;
  return true;
}

fs::path follow_links(const fs::path &path) {
  fs::path p = path;
  std::error_code ec;
  for (int hops = 0; hops < 40; ++hops) {  // the system's own limit on a loop of links
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) break;
    // A link to what has no path (a pipe behind /proc/self/fd/N) stays as
    // it is: opening it reaches the pipe.
    if (!next.is_absolute() && next.string().find(':') != std::string::npos) break;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

bool create_folder(const fs::path &dir, std::error_code &ec) {
  NameChange change;
  if (!fs::create_directory(dir, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return false;
  }
  cleanup_register(dir);
  return true;
}

bool output_begin(OutputFile &out, const fs::path &target, bool replace, OutputNeeds needs,
                  std::string &error) {
  out.target = target;
  out.resolved = follow_links(target);
  out.replace = replace;
  std::error_code ec;
  const fs::file_status st = fs::status(out.resolved, ec);
  out.direct = fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
  if (out.direct) {
    if (needs == OutputNeeds::kSeek && !device_seeks(out.resolved, st))
      return error = target.string() + " is " + kind_of(st) +
                     ", which cannot seek: a pack is written with seeks; write it to a file",
             false;
    out.temp = target;
    return true;
  }
  // The name cut to leave room for the dot and suffix: a target whose name
  // is near the system's limit must not fail for its temporary's sake.
  out.temp = create_unique_file(out.resolved.parent_path(),
                                "." + out.resolved.filename().string().substr(0, 200) + ".pakmora-",
                                error);
  return !out.temp.empty();
}

bool output_commit(OutputFile &out, std::string &error) {
  if (out.direct) {
    out.temp.clear();
    return true;
  }
  std::error_code ec;
  fs::file_status old = fs::status(out.resolved, ec);
  if (fs::exists(old)) fs::permissions(out.temp, old.permissions(), ec);
  bool appeared = false;
  std::string reason;
  bool installed;
  {
    NameChange change;  // a signal sees the temporary or the target, never neither
    installed = install_file(out.temp, out.resolved, out.replace, appeared, reason);
  }
  if (!installed) {
    if (appeared)
      error = out.target.string() +
              " appeared while the job ran; it was kept and the new output discarded (use -f "
              "to replace it)";
    else
      error = "cannot rename " + out.temp.string() + " to " + out.target.string() + ": " + reason;
    output_discard(out);
    return false;
  }
  cleanup_unregister(out.temp);
  out.temp.clear();
  return true;
}

void output_discard(OutputFile &out) {
  if (out.direct) out.temp.clear();  // never remove a device
  if (out.temp.empty()) return;
  std::error_code ec;
  fs::remove(out.temp, ec);
  cleanup_unregister(out.temp);
  out.temp.clear();
}

void cleanup_register(const fs::path &path) {
  auto *n = new CleanupNode;  // never freed: see CleanupNode
  n->path = path.native();
  std::lock_guard<std::mutex> lock(g_cleanup_mutex);
  n->next = g_cleanup_head.load();
  g_cleanup_head.store(n);
}

void cleanup_unregister(const fs::path &path) {
  const fs::path::string_type s = path.native();
  std::lock_guard<std::mutex> lock(g_cleanup_mutex);
  for (CleanupNode *n = g_cleanup_head.load(); n; n = n->next)
    if (n->live.load() && n->path == s) n->live.store(false);
}

void cleanup_install() {
  static const int kSignals[] = {
      SIGINT,    SIGTERM, SIGABRT,
#ifndef _WIN32
      SIGHUP,    SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
      SIGPOLL,
#endif
#ifdef SIGPWR
      SIGPWR,
#endif
#ifdef SIGSTKFLT
      SIGSTKFLT,
#endif
#endif
  };
  for (int sig : kSignals) {
#ifndef _WIN32
    // A signal the caller ignores (nohup, a shell's SIGPIPE setting) stays
    // ignored.
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = remove_registered_and_reraise;
    sigfillset(&sa.sa_mask);  // no second signal runs the list at the same time
    sigaction(sig, &sa, nullptr);
#else
    std::signal(sig, remove_registered_and_reraise);
#endif
  }
#ifdef _WIN32
  // Ctrl-C, Ctrl-Break and a closed console come as console events, on a
  // thread of their own: the same cleanup, then the default handler ends the
  // process as usual.
  SetConsoleCtrlHandler(console_event, TRUE);
#endif
}

}  // namespace pakmora_cli

namespace pakmora_cli {

namespace {

bool write_all(std::FILE *f, const std::string &text) {
  return std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0 &&
         !std::ferror(f);
}

}  // namespace

bool write_text_output(const fs::path &input, const std::string &target, bool force,
                       const std::string &text, std::string &error) {
  if (target.empty() || target == "-") {
    if (write_all(stdout, text)) return true;
    error = "write to standard output failed";
    return false;
  }
  const fs::path path = fs::u8path(target);
  if (!output_allowed(input, path, force, error)) return false;
  OutputFile out;
  if (!output_begin(out, path, force, OutputNeeds::kSequence, error)) return false;
  errno = 0;
  std::FILE *f = open_file(out.temp.string(), "wb");
  bool ok = f && write_all(f, text);
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    const int err = errno ? errno : EIO;
    output_discard(out);
    error = "cannot write " + target + ": " + std::strerror(err);
    return false;
  }
  return output_commit(out, error);
}

}  // namespace pakmora_cli
