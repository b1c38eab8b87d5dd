// SPDX-License-Identifier: MIT
// How fast `pakmora build` is against the bare PNG decode it cannot avoid.
//
//   pakmora_build_bench --cli PATH --dir DIR [--icons THEME_DIR] [--reps N]
//
// Makes its corpus in DIR: the PNG icons of an icon theme (up to 1,500, by
// path), 48 photo-like 800x480 pictures and 4 gradients of 2048x1536 with
// alpha.  Then, best of N runs each:
//   floor      every PNG decoded to RGBA8 in memory, one thread, libpng's
//              simplified API (the builder's decoder); libspng's time and
//              whether its pixels are the same, for the choice of decoder;
//   ceiling    the same decode on every core (threads taking the files from
//              a shared counter, largest first, as the build takes them),
//              nothing written: what this machine's cores give the decoder
//              alone; with the pack's write and rename (below) after it as
//              a serial tail; and with the write beside the decode (every
//              block as if ready at once), then the rename: the least any
//              build on every core could take here;
//   build      `pakmora build DIR -o raw.pack` at -j1 and on every core
//              (4-byte pixels, so a picture's raw size is its RGBA size);
//   compress   `pakmora compress raw.pack` on every core;
//   build -c   `pakmora build --compress` on every core;
//   write      the raw pack's bytes written to a new file by one thread and
//              renamed over the old one: what the system takes for the
//              output whoever writes it; and again with what the build
//              does to make the rename cheaper (the written pages handed to
//              the disk as they are written, the old pack's cache dropped
//              first), the least its write and replace can take;
// and prints one table: times, the ratios the build is held to, peak RSS.
#include <fcntl.h>
#include <png.h>
#include <spng.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image_reader.h"
#include "png_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// ---- the corpus -------------------------------------------------------------

bool write_rgba(const fs::path &path, const std::vector<uint8_t> &rgba, uint32_t w, uint32_t h,
                bool alpha) {
  std::string error;
  const pakmora_builder::PixelLayout layout =
      alpha ? pakmora_builder::PixelLayout::kRgba8888 : pakmora_builder::PixelLayout::kRgb888;
  std::vector<uint8_t> pixels;
  if (!alpha) {
    pixels.resize(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) std::memcpy(&pixels[3 * i], &rgba[4 * i], 3);
  }
  if (!pakmora_builder::write_png(path.string(), alpha ? rgba.data() : pixels.data(), w, h, layout,
                                  &error)) {
    std::fprintf(stderr, "%s: %s\n", path.string().c_str(), error.c_str());
    return false;
  }
  return true;
}

// A photo-like picture: smooth shapes, fine noise.
std::vector<uint8_t> photo(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  uint32_t noise = seed * 2654435761u + 7;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int n = int(noise >> 27) - 16;
      const double v = 128 + 60 * std::sin((x + seed * 37) / (23.0 + seed)) +
                       40 * std::cos((y * 1.3 + x * 0.2) / 17.0);
      uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(std::clamp(int(v) + n, 0, 255));
      p[1] = uint8_t(std::clamp(int(v * 0.7) + int(y % 97) + n, 0, 255));
      p[2] = uint8_t(std::clamp(255 - int(v) + n, 0, 255));
      p[3] = 255;
    }
  return rgba;
}

std::vector<uint8_t> gradient(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
      const int dx = int(x) - int(w / 2), dy = int(y) - int(h / 2);
      p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h);
      p[2] = uint8_t((x + y + seed * 50) / 8);
      p[3] = dx * dx + dy * dy < int(h * h / 5) ? 255 : uint8_t((x + y) & 255);
    }
  return rgba;
}

bool make_corpus(const fs::path &dir, const std::string &icons) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<fs::path> found;
  std::error_code ec;
  if (!icons.empty())
    for (fs::recursive_directory_iterator it(icons, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file() && it->path().extension() == ".png") found.push_back(it->path());
  std::sort(found.begin(), found.end());
  if (found.size() > 1500) found.resize(1500);
  size_t n = 0;
  for (const fs::path &p : found) {
    char name[32];
    std::snprintf(name, sizeof name, "i%04zu.png", n++);
    fs::copy_file(p, dir / name, fs::copy_options::overwrite_existing, ec);
  }
  for (uint32_t k = 0; k < 48; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "photo%02u.png", k);
    if (!write_rgba(dir / name, photo(800, 480, k), 800, 480, false)) return false;
  }
  for (uint32_t k = 0; k < 4; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "grad%02u.png", k);
    if (!write_rgba(dir / name, gradient(2048, 1536, k), 2048, 1536, true)) return false;
  }
  std::printf("corpus: %zu icons of %s, 48 photos 800x480, 4 gradients 2048x1536\n", found.size(),
              icons.empty() ? "(none)" : icons.c_str());
  return true;
}

// ---- the floor --------------------------------------------------------------

bool decode_libpng(const std::vector<uint8_t> &file, std::vector<uint8_t> &rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

bool decode_spng(const std::vector<uint8_t> &file, std::vector<uint8_t> &rgba) {
  spng_ctx *ctx = spng_ctx_new(0);
  if (!ctx) return false;
  size_t size = 0;
  bool ok = spng_set_png_buffer(ctx, file.data(), file.size()) == 0 &&
            spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
  if (ok) rgba.resize(size);
  ok = ok && spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
  spng_ctx_free(ctx);
  return ok;
}

struct Floor {
  double total = 1e30;   // every picture, best run
  double slowest = 0;    // the slowest single picture, in that run
  size_t differ = 0;     // pictures whose pixels differ from libpng's
  uint64_t largest = 0;  // the largest picture's RGBA bytes
};

Floor time_floor(const std::vector<std::vector<uint8_t>> &files, int reps, bool spng,
                 const std::vector<std::vector<uint8_t>> *reference) {
  Floor f;
  std::vector<uint8_t> rgba;
  for (int r = 0; r < reps; ++r) {
    double total = 0, slowest = 0;
    size_t differ = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      const auto t = Clock::now();
      const bool ok = spng ? decode_spng(files[i], rgba) : decode_libpng(files[i], rgba);
      const double s = seconds_since(t);
      total += s, slowest = std::max(slowest, s);
      if (!ok || (reference && rgba != (*reference)[i])) ++differ;
      f.largest = std::max<uint64_t>(f.largest, rgba.size());
    }
    if (total < f.total) f.total = total, f.slowest = slowest, f.differ = differ;
  }
  return f;
}

// The floor on `threads` threads: each takes the next file of order from a
// shared counter and decodes it into a buffer of its own (kept from run to
// run, as the one-thread floor keeps its one).  Timed from the moment the
// threads, already started, are let go to the last one's end.  work: the
// decodes' own times summed over the threads, in that run.
struct Ceiling {
  double total = 1e30, work = 0;
};

Ceiling time_floor_all(const std::vector<std::vector<uint8_t>> &files,
                       const std::vector<size_t> &order, unsigned threads, int reps) {
  Ceiling best;
  std::vector<std::vector<uint8_t>> buffers(threads);
  for (int r = 0; r < reps; ++r) {
    std::atomic<bool> go{false};
    std::atomic<size_t> next{0};
    std::vector<double> work(threads, 0);
    std::vector<Clock::time_point> end(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        for (size_t k; (k = next++) < order.size();) {
          const auto at = Clock::now();
          decode_libpng(files[order[k]], buffers[t]);
          work[t] += seconds_since(at);
        }
        end[t] = Clock::now();
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every thread up and waiting
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread &t : pool) t.join();
    const double total =
        std::chrono::duration<double>(*std::max_element(end.begin(), end.end()) - start).count();
    if (total < best.total) {
      best.total = total, best.work = 0;
      for (double w : work) best.work += w;
    }
  }
  return best;
}

// ---- the write --------------------------------------------------------------

// The least a build's output costs the system: the pack's bytes written
// from memory into a new file beside the old one in 1 MiB writes, one
// thread, and renamed over it (what replacing a pack costs the file system).
// Best of reps - 1 (the first lays down the old file); write and rename
// timed apart.
struct Write {
  double write = 1e30, rename = 1e30;
};

// eager: every 8 MiB written handed to the disk (sync_file_range), and the
// old file's cached pages dropped before the rename (its time not counted:
// the build drops them while the pictures are made).
Write time_write(const std::vector<uint8_t> &pack, const fs::path &target, int reps, bool eager) {
  Write best;
  const fs::path temp = target.string() + ".new";
  for (int r = 0; r < reps; ++r) {
    auto t = Clock::now();
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return best;
    constexpr size_t kChunk = 1 << 20, kFlush = 8 << 20;
    for (size_t at = 0; at < pack.size(); at += kChunk) {
      const size_t n = std::min(kChunk, pack.size() - at);
      if (pwrite(fd, pack.data() + at, n, off_t(at)) != ssize_t(n)) break;
      if (eager && (at + n) % kFlush == 0)
        sync_file_range(fd, off_t(at + n - kFlush), kFlush, SYNC_FILE_RANGE_WRITE);
    }
    close(fd);
    const double write = seconds_since(t);
    if (eager) {
      const int old = open(target.c_str(), O_RDONLY);
      if (old >= 0) posix_fadvise(old, 0, 0, POSIX_FADV_DONTNEED), close(old);
    }
    t = Clock::now();
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (r == 0) continue;  // the first run lays down the file the others replace
    best.write = std::min(best.write, write);
    best.rename = std::min(best.rename, seconds_since(t));
  }
  return best;
}

// The least a build on every core can take here, whatever its pipeline:
// the ceiling's decode (as in time_floor_all) and, beside it from the same
// moment, one more thread writing the whole pack from memory the build's
// way (1 MiB writes, every 8 MiB handed to the disk; the old file's cache
// dropped first, untimed), as if every block were ready at once; then the
// rename over the old pack.  Best of reps - 1 (the first lays down the old
// file).
double time_overlapped(const std::vector<std::vector<uint8_t>> &files,
                       const std::vector<size_t> &order, unsigned threads,
                       const std::vector<uint8_t> &pack, const fs::path &target, int reps) {
  double best = 1e30;
  std::vector<std::vector<uint8_t>> buffers(threads);
  const fs::path temp = target.string() + ".new";
  for (int r = 0; r < reps; ++r) {
    const int old = open(target.c_str(), O_RDONLY);
    if (old >= 0) posix_fadvise(old, 0, 0, POSIX_FADV_DONTNEED), close(old);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return best;
    std::atomic<bool> go{false};
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        for (size_t k; (k = next++) < order.size();) decode_libpng(files[order[k]], buffers[t]);
      });
    pool.emplace_back([&] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      constexpr size_t kChunk = 1 << 20, kFlush = 8 << 20;
      for (size_t at = 0; at < pack.size(); at += kChunk) {
        const size_t n = std::min(kChunk, pack.size() - at);
        if (pwrite(fd, pack.data() + at, n, off_t(at)) != ssize_t(n)) break;
        if ((at + n) % kFlush == 0)
          sync_file_range(fd, off_t(at + n - kFlush), kFlush, SYNC_FILE_RANGE_WRITE);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every thread up and waiting
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread &t : pool) t.join();
    close(fd);
    std::error_code ec;
    fs::rename(temp, target, ec);
    const double total = seconds_since(start);
    if (r > 0) best = std::min(best, total);
  }
  return best;
}

// ---- the tool ---------------------------------------------------------------

struct Run {
  double seconds = 1e30;
  long peak_kib = 0;
};

// The tool runs from a launcher forked before the corpus is loaded: a child
// that runs it from this process would count this process's peak memory as
// its own (the peak of the memory image it replaces).
struct Launcher {
  int to = -1, from = -1;
  pid_t pid = -1;
};

bool write_all(int fd, const void *p, size_t n) {
  const char *c = static_cast<const char *>(p);
  while (n) {
    const ssize_t k = write(fd, c, n);
    if (k <= 0) return false;
    c += k, n -= size_t(k);
  }
  return true;
}

bool read_all(int fd, void *p, size_t n) {
  char *c = static_cast<char *>(p);
  while (n) {
    const ssize_t k = read(fd, c, n);
    if (k <= 0) return false;
    c += k, n -= size_t(k);
  }
  return true;
}

// In the launcher: each request is a length and NUL-terminated arguments;
// each answer the exit status, seconds and peak KiB of one run.
[[noreturn]] void serve(int in, int out) {
  uint32_t n;
  while (read_all(in, &n, sizeof n)) {
    std::string text(n, '\0');
    if (!read_all(in, &text[0], n)) break;
    std::vector<char *> argv;
    for (size_t at = 0; at < text.size(); at = text.find('\0', at) + 1) argv.push_back(&text[at]);
    argv.push_back(nullptr);
    const auto t = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    const double s = seconds_since(t);
    const int ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const long kib = usage.ru_maxrss;
    if (!write_all(out, &ok, sizeof ok) || !write_all(out, &s, sizeof s) ||
        !write_all(out, &kib, sizeof kib))
      break;
  }
  _exit(0);
}

Launcher start_launcher() {
  Launcher l;
  int a[2], b[2];
  if (pipe(a) != 0 || pipe(b) != 0) return l;
  l.pid = fork();
  if (l.pid == 0) {
    close(a[1]), close(b[0]);
    serve(a[0], b[1]);
  }
  close(a[0]), close(b[1]);
  l.to = a[1], l.from = b[0];
  return l;
}

// Runs the tool (best of reps); exits on a failed run.
Run run_tool(const Launcher &l, const std::string &cli, const std::vector<std::string> &args,
             int reps) {
  std::string text = cli + '\0';  // every argument NUL-terminated
  for (const std::string &a : args) text += a + '\0';
  Run best;
  for (int r = 0; r < reps; ++r) {
    const uint32_t n = uint32_t(text.size());
    int ok = 0;
    double s = 0;
    long kib = 0;
    if (!write_all(l.to, &n, sizeof n) || !write_all(l.to, text.data(), n) ||
        !read_all(l.from, &ok, sizeof ok) || !read_all(l.from, &s, sizeof s) ||
        !read_all(l.from, &kib, sizeof kib) || !ok) {
      std::fprintf(stderr, "pakmora %s failed\n", args[0].c_str());
      std::exit(1);
    }
    best.seconds = std::min(best.seconds, s);
    best.peak_kib = std::max(best.peak_kib, kib);
  }
  return best;
}

double load() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : 0.0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string cli, dir = "build-corpus", icons = "/usr/share/icons/Adwaita";
  int reps = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--cli") cli = argv[i + 1];
    if (a == "--dir") dir = argv[i + 1];
    if (a == "--icons") icons = argv[i + 1];
    if (a == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
  }
  const double load_at_start = load();
  const Launcher launcher = start_launcher();
  if (launcher.pid < 0) return 1;
  if (cli.empty()) {
    std::fprintf(stderr, "usage: pakmora_build_bench --cli PATH [--dir DIR] [--icons DIR]\n");
    return 2;
  }
  const fs::path root = fs::absolute(dir), pictures = root / "pictures";
  if (!make_corpus(pictures, fs::is_directory(icons) ? icons : "")) return 1;

  std::vector<fs::path> paths;
  for (const auto &e : fs::directory_iterator(pictures)) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<uint8_t>> files(paths.size()), reference(paths.size());
  uint64_t png_bytes = 0;
  std::string error;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!pakmora_builder::read_file(paths[i].string(), files[i], error)) return 1;
    png_bytes += files[i].size();
    decode_libpng(files[i], reference[i]);
  }
  const Floor png = time_floor(files, reps, false, nullptr);
  const Floor spng = time_floor(files, reps, true, &reference);

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<size_t> largest_first(files.size());
  for (size_t i = 0; i < files.size(); ++i) largest_first[i] = i;
  std::stable_sort(largest_first.begin(), largest_first.end(),
                   [&](size_t a, size_t b) { return reference[a].size() > reference[b].size(); });
  const Ceiling ceiling = time_floor_all(files, largest_first, cores, reps);
  const std::string all = std::to_string(cores);
  const std::string raw = (root / "raw.pack").string(), packed = (root / "c.pack").string();
  const std::string in = pictures.string();
  const Run one = run_tool(
      launcher, cli, {"build", in, "-o", raw, "-f", "-q", "-j", "1", "--layout", "bgra8888"}, reps);
  const Run many = run_tool(
      launcher, cli, {"build", in, "-o", raw, "-f", "-q", "-j", all, "--layout", "bgra8888"}, reps);
  const Run compress =
      run_tool(launcher, cli, {"compress", raw, packed, "-f", "-q", "-j", all}, reps);
  const Run build_c = run_tool(
      launcher, cli,
      {"build", in, "-o", packed, "-f", "-q", "--compress", "-j", all, "--layout", "bgra8888"},
      reps);
  const uint64_t raw_bytes = fs::file_size(raw);
  std::vector<uint8_t> pack_bytes;
  if (!pakmora_builder::read_file(raw, pack_bytes, error)) return 1;
  const Write write = time_write(pack_bytes, root / "copy.pack", reps + 1, false);
  const Write eager = time_write(pack_bytes, root / "copy.pack", reps + 1, true);
  const double overlapped =
      time_overlapped(files, largest_first, cores, pack_bytes, root / "copy.pack", reps + 1);
  fs::remove(root / "copy.pack");

  const double want_speedup = 0.6 * std::min<double>(cores, png.total / png.slowest);
  const double speedup = one.seconds / many.seconds;
  const double peak_mib = many.peak_kib / 1024.0;
  // The ceiling with the output's least cost after it (the build's way),
  // against the one-thread floor with the same tail: -j1 writes it too.
  const double tail = eager.write + eager.rename;
  const double ceiling_speedup = png.total / ceiling.total;
  const double tailed_speedup = (png.total + tail) / (ceiling.total + tail);
  const double peak_limit = 64 + 4.0 * double(png.largest) / 1048576 * cores;  // 4-byte pixels
  std::printf(
      "%zu PNG files, %.1f MB of PNG, %.1f MB raw pack; %u cores, load %.2f at the start, "
      "%.2f at the end\n\n",
      paths.size(), png_bytes / 1e6, raw_bytes / 1e6, cores, load_at_start, load());
  std::printf("| run | time | ratio | target |\n|---|---|---|---|\n");
  std::printf("| floor: libpng decode to RGBA8, one thread | %.3f s | 1 | |\n", png.total);
  std::printf(
      "| floor: libspng decode to RGBA8, one thread | %.3f s | %.2f | pixels differ in %zu "
      "of %zu files |\n",
      spng.total, spng.total / png.total, spng.differ, paths.size());
  std::printf("| slowest single picture (libpng) | %.4f s | | |\n", png.slowest);
  std::printf(
      "| the pack's write alone: its bytes written to a new file, one thread / renamed over "
      "the old one | %.3f s / %.3f s | | |\n",
      write.write, write.rename);
  std::printf(
      "| the same, its pages handed to the disk as they are written and the old pack's cache "
      "dropped first, as the build does | %.3f s / %.3f s | | |\n",
      eager.write, eager.rename);
  std::printf("| `build -j1` | %.3f s | %.2fx floor | <= 1.3x |\n", one.seconds,
              one.seconds / png.total);
  std::printf("| `build -j%u` | %.3f s | %.2fx faster than -j1 | >= %.2fx |\n", cores, many.seconds,
              speedup, want_speedup);
  std::printf(
      "| ceiling: the floor on %u threads taking files largest first, nothing written | %.3f s | "
      "%.2fx faster than the floor | `build -j%u` at %.0f%% of it |\n",
      cores, ceiling.total, ceiling_speedup, cores, 100 * speedup / ceiling_speedup);
  std::printf(
      "| ceiling with the pack's write and rename (the build's way) as a serial tail | %.3f s | "
      "%.2fx faster than the floor with that tail | `build -j%u` at %.0f%% of it |\n",
      ceiling.total + tail, tailed_speedup, cores, 100 * speedup / tailed_speedup);
  std::printf(
      "| ceiling with the write beside the decode: %u threads decoding, one writing the whole "
      "pack (the build's way) from the same moment, then the rename | %.3f s | %.2fx faster "
      "than the floor with the tail | `build -j%u` at %.0f%% of it |\n",
      cores, overlapped, (png.total + tail) / overlapped, cores,
      100 * speedup / ((png.total + tail) / overlapped));
  std::printf(
      "| decode time summed over the threads: on %u threads / one thread | %.3f s / %.3f s | "
      "%.2fx | |\n",
      cores, ceiling.work, png.total, ceiling.work / png.total);
  std::printf("| `compress -j%u` | %.3f s | 1 | |\n", cores, compress.seconds);
  std::printf("| `build --compress -j%u` | %.3f s | %.2fx compress | <= 1.15x |\n", cores,
              build_c.seconds, build_c.seconds / compress.seconds);
  std::printf("| peak RSS, `build -j%u` | %.1f MiB | | <= %.1f MiB |\n", cores, peak_mib,
              peak_limit);
  std::printf("| peak RSS, `build -j1` | %.1f MiB | | |\n", one.peak_kib / 1024.0);
  std::printf("| peak RSS, `build --compress -j%u` | %.1f MiB | | |\n", cores,
              build_c.peak_kib / 1024.0);
  return 0;
}
