#include "output_file.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

#include "terminal.h"

namespace pakmora_cli {

namespace {

// Paths the signal handler removes, newest first.  Fixed buffers: a handler
// must not allocate.
constexpr int kSlots = 4;
constexpr size_t kSlotSize = 1024;
char g_slot_path[kSlots][kSlotSize];
volatile std::sig_atomic_t g_slot_used[kSlots];

void remove_registered() {
  for (int i = kSlots - 1; i >= 0; --i) {
    if (!g_slot_used[i]) continue;
#ifdef _WIN32
    // The slots hold UTF-8; remove() would read them in the ANSI code page.
    std::error_code ec;
    fs::remove(fs::u8path(g_slot_path[i]), ec);
#else
    std::remove(g_slot_path[i]);
#endif
  }
}

#ifndef _WIN32
extern "C" void remove_registered_and_reraise(int sig) {
  remove_registered();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
#endif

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
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(6, ' ');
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
  if (!force) return error = target.string() + " already exists (use -f to overwrite it)", false;
  return true;
}

fs::path create_unique_file(const fs::path &folder, const std::string &prefix, std::string &error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = folder / fs::u8path(prefix + random_suffix());
    // "x": fail rather than open a file that already exists, so a name is
    // never shared with another process.
    errno = 0;
    std::FILE *f = open_file(p.u8string(), "wbx");
    if (f) {
      std::fclose(f);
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
    if (fs::create_directory(p, ec)) return p;
    if (ec)
      return error = "cannot create a folder in " + base.string() + ": " + ec.message(), fs::path();
  }
  error = "cannot find a free temporary name in " + base.string();
  return fs::path();
}

bool output_begin(OutputFile &out, const fs::path &target, std::string &error) {
  out.target = target;
  std::error_code ec;
  const fs::file_status st = fs::status(target, ec);
  out.direct = fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
  if (out.direct) {
    out.temp = target;
    return true;
  }
  // The name cut to leave room for the dot and suffix: a target whose name
  // is near the system's limit must not fail for its temporary's sake.
  out.temp = create_unique_file(
      target.parent_path(), "." + target.filename().string().substr(0, 200) + ".pakmora-", error);
  if (out.temp.empty()) return false;
  cleanup_register(out.temp);
  return true;
}

bool output_commit(OutputFile &out, std::string &error) {
  if (out.direct) {
    out.temp.clear();
    return true;
  }
  std::error_code ec;
  fs::file_status old = fs::status(out.target, ec);
  if (fs::exists(old)) fs::permissions(out.temp, old.permissions(), ec);
#ifdef _WIN32
  if (!move_file(out.temp, out.target, out.replace, error)) {
    output_discard(out);
    return false;
  }
#else
  fs::rename(out.temp, out.target, ec);
  if (ec) {
    error =
        "cannot rename " + out.temp.string() + " to " + out.target.string() + ": " + ec.message();
    output_discard(out);
    return false;
  }
#endif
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
  std::string s = path.string();
  if (s.size() >= kSlotSize) return;
  for (int i = 0; i < kSlots; ++i) {
    if (g_slot_used[i]) continue;
    std::memcpy(g_slot_path[i], s.c_str(), s.size() + 1);
    g_slot_used[i] = 1;
    return;
  }
}

void cleanup_unregister(const fs::path &path) {
  std::string s = path.string();
  for (int i = 0; i < kSlots; ++i)
    if (g_slot_used[i] && s == g_slot_path[i]) g_slot_used[i] = 0;
}

void cleanup_install() {
#ifdef _WIN32
  on_console_interrupt(remove_registered);
#else
  std::signal(SIGINT, remove_registered_and_reraise);
  std::signal(SIGTERM, remove_registered_and_reraise);
#endif
}

}  // namespace pakmora_cli
