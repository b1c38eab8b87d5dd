// SPDX-License-Identifier: MIT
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
#include <unordered_map>
#include <vector>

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

// The paths the signal handler removes: slots in blocks that are made
// outside the handler, published with atomic stores and never freed, so the
// handler (on any thread) reads nothing that can go away under it, takes no
// lock and waits for no thread (see remove_registered_and_reraise).  A slot
// holds a name of its own (a copy, NUL-terminated) or null.  The
// bookkeeping (free slots, the slots of each path) is behind a mutex that
// registering threads take, never the handler.
constexpr size_t kSlotsPerBlock = 1024;
using NameChar = fs::path::value_type;  // UTF-16 on Windows, where names go beyond the code page
struct CleanupBlock {
  std::atomic<const NameChar *> names[kSlotsPerBlock];
  std::atomic<CleanupBlock *> next{nullptr};
  CleanupBlock() {
    for (auto &n : names) n.store(nullptr);
  }
};
std::atomic<CleanupBlock *> g_cleanup_blocks{nullptr};
std::atomic<CleanupBlock *> *g_cleanup_tail = &g_cleanup_blocks;  // under the mutex

// Set first by the handler: from then on no name is freed (the handler may
// be reading it) and no new file is made.
std::atomic<bool> g_ending{false};
// The signal that is ending the process, for the thread that ends it.
std::atomic<int> g_ending_signal{0};
// Threads between registering a name and knowing whether the file is made
// (the one create call), and whether this thread is one: a file can appear
// there after the handler has walked the list.
std::atomic<int> g_creating{0};
thread_local volatile std::sig_atomic_t t_creating = 0;

struct CleanupBook {
  std::mutex lock;
  std::vector<std::atomic<const NameChar *> *> free_slots;
  std::unordered_map<fs::path::string_type, std::vector<std::atomic<const NameChar *> *>> slots;
};
CleanupBook &book() {
  static CleanupBook *b = new CleanupBook;  // never destroyed: threads may outlive main
  return *b;
}

void remove_registered() {
  // Files first, then folders once they are empty: a folder's slot may come
  // before those of its files, so a few rounds.
  for (int round = 0; round < 3; ++round)
    for (CleanupBlock *b = g_cleanup_blocks.load(); b; b = b->next.load())
      for (auto &slot : b->names) {
        const NameChar *p = slot.load();
        if (!p) continue;
#ifdef _WIN32
        if (!DeleteFileW(p)) RemoveDirectoryW(p);
#else
        if (unlink(p) != 0) rmdir(p);  // both async-signal-safe
#endif
      }
}

#ifdef _WIN32
BOOL WINAPI console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    g_ending.store(true);
    remove_registered();
  }
  return FALSE;
}
#endif

// Ends the process by sig: the usual death by that signal, as a shell
// reports it.
void end_by(int sig) {
  std::signal(sig, SIG_DFL);
#ifndef _WIN32
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
#endif
  std::raise(sig);
}

// The handler removes what is registered and ends the process at once,
// unless another thread is inside a create: its file may appear after the
// walk, so that thread removes it and ends the process (end_create).  The
// handler takes no lock and waits for nothing.
extern "C" void remove_registered_and_reraise(int sig) {
  g_ending_signal.store(sig);
  g_ending.store(true);
  remove_registered();
  if (g_creating.load() - (t_creating ? 1 : 0) == 0) end_by(sig);
  // Else back to what this thread was doing, until the last create ends it.
}

// A thread that would make a file once the process is ending waits to be
// ended instead.
[[noreturn]] void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void end_create(const fs::path &path, bool made);

// Around the one call that makes the registered name path.  Returns only
// while the process is not ending (else nothing is made, and the thread
// ends the process or waits for that).
void begin_create(const fs::path &path) {
  // The count first, the flag after, and the other way round at the end: a
  // handler that lands between them counts this thread as creating, which
  // only leaves the end to it.
  ++g_creating;
  t_creating = 1;
  if (g_ending.load()) end_create(path, false);
}

// made: the file or folder at path exists now.  When the handler ran
// meanwhile, it goes again, with what the handler could not remove for it
// (the folder holding it), and the last thread out of a create ends the
// process.
void end_create(const fs::path &path, bool made) {
  t_creating = 0;
  const int left = --g_creating;
  if (!g_ending.load()) return;
  std::error_code ec;
  if (made) fs::remove(path, ec);
  remove_registered();
  const int sig = g_ending_signal.load();  // 0: a console event, which ends the process itself
  if (left == 0 && sig != 0) end_by(sig);
  wait_for_the_end();  // the last one out ends it
}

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
    // Registered before it is made, so that no moment has the file and not
    // the name; made exclusively (never an existing file, never through a
    // link), so a name is never shared with another process.
    cleanup_register(p);
    begin_create(p);
#ifdef _WIN32
    // An exclusive create: not every C runtime of Windows knows "x".
    const int fd =
        _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    const int err = errno;
    end_create(p, fd >= 0);
    if (fd >= 0) {
      _close(fd);
#else
    const int fd = open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int err = errno;
    end_create(p, fd >= 0);
    if (fd >= 0) {
      close(fd);
#endif
      return p;
    }
    cleanup_unregister(p);
    if (err != EEXIST) {
      error = "cannot create a file in " + (folder.empty() ? std::string(".") : folder.string());
      if (err) error += std::string(": ") + std::strerror(err);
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
    cleanup_register(p);
    begin_create(p);
    const bool made = fs::create_directory(p, ec);
    end_create(p, made);
    if (made) return p;
    cleanup_unregister(p);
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
  cleanup_register(dir);
  begin_create(dir);
  const bool made = fs::create_directory(dir, ec);
  end_create(dir, made);
  if (!made) {
    cleanup_unregister(dir);
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return false;
  }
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

bool output_begin_in_folder(OutputFile &out, const fs::path &target, bool replace,
                            std::string &error) {
  out.target = target;
  out.resolved = target;
  out.replace = replace;
  out.direct = false;
  out.in_folder = true;
  out.temp = create_unique_file(
      target.parent_path(), "." + target.filename().string().substr(0, 200) + ".pakmora-", error);
  return !out.temp.empty();
}

bool output_commit(OutputFile &out, std::string &error) {
  if (out.direct) {
    out.temp.clear();
    return true;
  }
  // What is at the name now: a link itself, for a name in a folder (resolved
  // has links followed already otherwise).
  std::error_code ec;
  const fs::file_status old = fs::symlink_status(out.resolved, ec);
  const bool is_new = !fs::exists(old);
  if (!is_new && (!out.in_folder || fs::is_regular_file(old)))
    fs::permissions(out.temp, fs::status(out.resolved, ec).permissions(), ec);
  bool appeared = false;
  std::string reason;
  bool installed;
  // The temporary stays registered until it is gone, and a new target is
  // registered by the caller beforehand: a signal during the rename finds
  // the file under one of its names.  The rename makes a name, as a create
  // does.
  begin_create(out.resolved);
  installed = install_file(out.temp, out.resolved, out.replace, appeared, reason);
  end_create(out.resolved, installed && is_new);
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
  const fs::path::string_type &s = path.native();
  NameChar *copy = new NameChar[s.size() + 1];
  std::copy(s.begin(), s.end(), copy);
  copy[s.size()] = 0;
  CleanupBook &b = book();
  std::lock_guard<std::mutex> lock(b.lock);
  if (b.free_slots.empty()) {
    auto *block = new CleanupBlock;  // never freed: see CleanupBlock
    for (size_t i = kSlotsPerBlock; i-- > 0;) b.free_slots.push_back(&block->names[i]);
    g_cleanup_tail->store(block);
    g_cleanup_tail = &block->next;
  }
  std::atomic<const NameChar *> *slot = b.free_slots.back();
  b.free_slots.pop_back();
  b.slots[s].push_back(slot);
  slot->store(copy);  // published whole
}

void cleanup_unregister(const fs::path &path) {
  CleanupBook &b = book();
  std::lock_guard<std::mutex> lock(b.lock);
  auto it = b.slots.find(path.native());
  if (it == b.slots.end()) return;
  for (std::atomic<const NameChar *> *slot : it->second) {
    const NameChar *name = slot->exchange(nullptr);
    // Once the handler runs it may be reading the name: it is left, and the
    // process ends anyway.
    if (!g_ending.load()) delete[] name;
    b.free_slots.push_back(slot);
  }
  b.slots.erase(it);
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
