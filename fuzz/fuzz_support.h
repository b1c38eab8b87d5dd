// SPDX-License-Identifier: MIT
// What the fuzz targets share: the one assertion, a reader that takes the
// shape of a case from the front of the input, scratch files for the
// whole-pack operations, a message recorder, and a watch on the largest
// allocation (in sanitizer builds, where the allocator reports each one).
#ifndef PAKMORA_FUZZ_SUPPORT_H
#define PAKMORA_FUZZ_SUPPORT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pakmora.h"

#if defined(__SANITIZE_ADDRESS__)
#define PAKMORA_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAKMORA_FUZZ_ASAN 1
#endif
#endif

namespace fuzz {

// A broken property prints itself and aborts, which both the fuzzer and the
// corpus replay report as a failure, in every build type.
inline void check_failed(const char *what, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}
#define FUZZ_CHECK(ok) ((ok) ? (void)0 : ::fuzz::check_failed(#ok, __FILE__, __LINE__))

// Takes numbers from the front of the input; past its end every number is 0.
struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
  uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
  bool bit() { return u8() & 1; }
  // The bytes not taken yet.
  std::vector<uint8_t> rest() const { return std::vector<uint8_t>(p, p + n); }
};

// A folder of this process's own for the files a whole-pack job reads and
// writes, in the temporary folder (TMPDIR), removed at a normal exit.  A
// fuzzer that ends on a time limit or a finding leaves without running
// destructors, so scripts/fuzz-run.sh points TMPDIR into its run folder.
class Scratch {
 public:
  Scratch() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    // Fuzzers run side by side: each needs a name no other process takes.
    std::random_device random;
    dir_ = base / ("pakmora-fuzz-" + std::to_string(random()) + "-" + std::to_string(random()));
    fs::create_directories(dir_, ec);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string file(const char *name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

inline Scratch &scratch() {
  static Scratch s;
  return s;
}

inline void write_all(const std::string &path, const uint8_t *data, size_t size) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);
}

inline std::vector<uint8_t> read_all(const std::string &path) {
  std::vector<uint8_t> bytes;
  if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    std::fclose(f);
  }
  return bytes;
}

inline bool file_exists(const std::string &path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Records every message while it lives.
struct Messages {
  std::vector<std::string> debug, console;
  Messages() { pakmora_set_log_sink(&Messages::record, this); }
  ~Messages() { pakmora_set_log_sink(nullptr, nullptr); }
  Messages(const Messages &) = delete;
  Messages &operator=(const Messages &) = delete;
  static void record(int channel, const char *text, void *user) {
    auto *self = static_cast<Messages *>(user);
    (channel == PAKMORA_CHANNEL_CONSOLE ? self->console : self->debug).push_back(text);
  }
};

// The largest single allocation made while a watch lives.  Without a
// sanitizer's allocator there is nothing to ask, and largest() stays 0.
#ifdef PAKMORA_FUZZ_ASAN
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

class AllocationWatch {
 public:
  AllocationWatch() {
#ifdef PAKMORA_FUZZ_ASAN
    // The sanitizer takes the pair only when both hooks are given.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    (void)installed;
#endif
    largest_slot().store(0);
    watching().store(true);
  }
  ~AllocationWatch() { watching().store(false); }
  size_t largest() const { return largest_slot().load(); }

 private:
  static std::atomic<size_t> &largest_slot() {
    static std::atomic<size_t> v{0};
    return v;
  }
  static std::atomic<bool> &watching() {
    static std::atomic<bool> v{false};
    return v;
  }
  static void on_free(const volatile void *) {}
  static void on_malloc(const volatile void *, size_t size) {
    if (!watching().load(std::memory_order_relaxed)) return;
    size_t seen = largest_slot().load(std::memory_order_relaxed);
    while (size > seen && !largest_slot().compare_exchange_weak(seen, size)) {
    }
  }
};

}  // namespace fuzz

#endif
