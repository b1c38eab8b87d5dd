// SPDX-License-Identifier: MIT
// pakmora_compare: the library against the bare work it cannot avoid, on the
// same bytes, in one run, printed as one Markdown table of ratios with the
// target of each and whether it holds.
//
//   pakmora_compare [--reps N] [--dir DIR] [--cli PATH] [--lz4 PATH] [--part N]
//                   LABEL=RAW.pack ...
//
// Every time is the median of N runs (default 5); library and bare runs take
// turns, so a change of machine load falls on both.  The packs are raw packs
// as pakmora-mkpack writes them; DIR receives the files the runs write.
//
// Rows:
//   1  res_pic_compress, 1 worker / a bare loop of LZ4_compress_HC level 12
//      over the same blocks (whole pictures, or tiles gathered row by row),
//      held in memory: time ratio, target <= 1.03; the library's blocks must
//      add up to the bare loop's, picture by picture.
//   2  a bare loop that reads each block from the compressed file, decodes it
//      (LZ4_decompress_safe per picture or tile, rle_decode for run-length
//      tiles) and writes the pixels out / res_pic_decompress, 1 worker:
//      throughput ratio, target >= 0.9 untiled, >= 0.75 tiled; both outputs
//      must be the same file.
//   3  run-length coding against memset / memcpy of the same size
//      (throughput ratios, reported).
//   4  compression with N workers (1, 2, 4, every core) against one:
//      speed-up, target >= 0.7 x N on packs of many pictures or of large
//      tiled pictures when N cores are free (cores less the load average),
//      output bytes equal to one worker's; on LZ4-tiled packs, that speed-up
//      against the bare parallel loop's with as many threads (gather and
//      LZ4-HC of every tile, in memory: the machine's ceiling, reported);
//      decompression the same way (reported); and the CLI with every core against lz4 -12 / lz4 -d
//      on the same raw pack: wall time, size, peak memory of each child.
//   5  peak memory of a job with one worker, measured in a child process of
//      its own, against the budget: the largest entry's input and output
//      buffers, the two static 1 MiB buffers and LZ4-HC's state (compression),
//      above the child's resident size before the job.  The budget is the
//      most the job may take; pages it never touches are not resident.
//   6  the reader, on four 800 x 480 wallpapers (1 to 4 bytes a pixel) made
//      here: every 64 x 64 rectangle of each through a pack handle with a
//      cache / one whole read of each through the same kind of handle
//      (LZ4 tiles, run-length tiles, untiled LZ4 with a cache that holds a
//      picture: target <= 1.3; raw: <= 1.5); and a whole-picture read
//      through a reader on the pack in memory / the bare LZ4_decompress_safe
//      of the same stored bytes (untiled), or the bare decode of every tile
//      and the copy of its rows into the picture (tiled): target <= 1.05.
//   7  the JPEG marker reader on 1920 x 1080 streams libjpeg-turbo writes
//      (baseline 4:2:0 with restart markers, progressive) / memchr for every
//      0xFF byte of the same stream, the least a walk over entropy-coded
//      data does (throughput ratio, reported).
#include <lz4.h>
#include <lz4hc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "internal.h"
#include "jpeg_maker.h"
#include "packmaker.h"
#include "pakmora.h"
#include "pakmora_jpeg.h"
#include "pakmora_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pakmora::get_u16;

constexpr int kLevel = 12;
constexpr uint64_t kLz4StateBytes = 262200;  // LZ4_sizeofStateHC() of liblz4 1.9.4
constexpr uint64_t kStaticBuffers = 2 * uint64_t(pakmora::kScratchSize);

void drop(int, const char *, void *) {}

// Keeps the compiler from dropping or merging the work on p.
inline void escape(const void *p) { asm volatile("" : : "g"(p) : "memory"); }

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double time_once(const std::function<void()> &f) {
  const double t = now();
  f();
  return now() - t;
}

// Median of reps alternating runs of a and b; returns {a, b}.
std::pair<double, double> race(int reps, const std::function<void()> &a,
                               const std::function<void()> &b) {
  a();  // warm the files, the page cache and the allocator
  b();
  std::vector<double> ta, tb;
  for (int i = 0; i < reps; ++i) {
    ta.push_back(time_once(a));
    tb.push_back(time_once(b));
  }
  return {median(ta), median(tb)};
}

// Seconds per call of a short operation: repeated until 20 ms pass, median
// of reps such rounds.
double per_call(int reps, const std::function<void()> &f) {
  f();
  std::vector<double> v;
  for (int r = 0; r < reps; ++r) {
    long n = 0;
    const double t0 = now();
    double t = t0;
    do {
      f();
      ++n;
      t = now();
    } while (t - t0 < 0.02);
    v.push_back((t - t0) / double(n));
  }
  return median(v);
}

bool read_file(const std::string &path, Bytes &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string ms(double s) { return s < 0.01 ? fmt("%.2f ms", s * 1e3) : fmt("%.1f ms", s * 1e3); }
std::string mib(double bytes) { return fmt("%.1f MiB", bytes / 1048576.0); }

// ---- the table ----

struct Row {
  std::string id, what, corpus, measured, ratio, target, holds;
};
std::vector<Row> g_rows;

void row(const std::string &id, const std::string &what, const std::string &corpus,
         const std::string &measured, const std::string &ratio, const std::string &target,
         const std::string &holds) {
  g_rows.push_back(Row{id, what, corpus, measured, ratio, target, holds});
  std::fprintf(stderr, "  %s %s %s: %s -> %s\n", id.c_str(), what.c_str(), corpus.c_str(),
               measured.c_str(), ratio.c_str());
}

std::string yes_no(bool b) { return b ? "yes" : "**no**"; }

void print_table() {
  std::printf("| # | measure | corpus | measured | ratio | target | holds |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Row &r : g_rows)
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", r.id.c_str(), r.what.c_str(),
                r.corpus.c_str(), r.measured.c_str(), r.ratio.c_str(), r.target.c_str(),
                r.holds.c_str());
}

// ---- packs ----

struct Entry {
  pakmora::PackEntry e;
  uint16_t w, h;
};

struct Pack {
  std::string label, path;
  Bytes bytes;
  pakmora::PackHeader header{};
  std::vector<Entry> entries;
  uint64_t pixel_bytes = 0;   // sum of the pictures' raw sizes
  uint64_t largest_raw = 0;   // largest picture's raw size
  uint64_t largest_read = 0;  // largest payload a job reads (JPEG blocks included)
};

bool load_pack(const std::string &label, const std::string &path, Pack &p) {
  p.label = label;
  p.path = path;
  if (!read_file(path, p.bytes) || p.bytes.size() < 16) return false;
  if (!pakmora_read_header(p.bytes.data(), &p.header)) return false;  // no pack magic
  if (p.bytes.size() < 16 + 16 * size_t(p.header.count)) return false;
  for (uint32_t i = 0; i < p.header.count; ++i) {
    Entry en;
    en.e = pakmora::read_entry(p.bytes.data() + 16 + 16 * i);
    if (uint64_t(en.e.offset) + 8 > p.bytes.size()) return false;
    en.w = get_u16(p.bytes.data() + en.e.offset);
    en.h = get_u16(p.bytes.data() + en.e.offset + 2);
    const uint64_t raw = uint64_t(en.w) * en.h * uint32_t(pakmora::type_bytes_per_pixel(en.e.type));
    if (en.e.type != pakmora::kTypeJpeg) {
      p.pixel_bytes += raw;
      p.largest_raw = std::max(p.largest_raw, raw);
    }
    p.largest_read =
        std::max<uint64_t>(p.largest_read, en.e.type == pakmora::kTypeJpeg ? en.e.length - 4 : raw);
    p.entries.push_back(en);
  }
  return true;
}

// A block of the bare compression loop: pixels of one picture in the raw pack.
struct Picture {
  const uint8_t *pixels;
  uint32_t w, h, bpp, tile_w, tile_h;
};

std::vector<Picture> pictures_of(const Pack &p) {
  std::vector<Picture> v;
  const bool tiled = p.header.tiled != 0;
  for (const Entry &en : p.entries) {
    if (en.e.type == pakmora::kTypeJpeg) continue;
    const uint8_t *b = p.bytes.data() + en.e.offset;
    Picture pic{b + (tiled ? 8 : 4),
                en.w,
                en.h,
                uint32_t(pakmora_pixel_format_bytes(pakmora_type_pixel_format(en.e.type))),
                0,
                0};
    if (!tiled) pic.bpp = uint32_t(pakmora::type_bytes_per_pixel(en.e.type));
    if (tiled) {
      const pakmora::TileSize t =
          pakmora::fit_tile_size(en.w, en.h, get_u16(b + 4), get_u16(b + 6));
      pic.tile_w = t.width;
      pic.tile_h = t.height;
    }
    v.push_back(pic);
  }
  return v;
}

// The bare compression loop: every picture whole, or every tile gathered and
// compressed alone.  blocks[i] receives the bytes of picture i's blocks.
void bare_compress(const std::vector<Picture> &pics, bool tiled, uint8_t *tile, uint8_t *dst,
                   int dst_capacity, uint64_t *blocks) {
  for (size_t i = 0; i < pics.size(); ++i) {
    const Picture &p = pics[i];
    const uint32_t raw = p.w * p.h * p.bpp;
    blocks[i] = 0;
    if (raw == 0) continue;
    if (!tiled) {
      blocks[i] =
          uint64_t(LZ4_compress_HC(reinterpret_cast<const char *>(p.pixels),
                                   reinterpret_cast<char *>(dst), int(raw), dst_capacity, kLevel));
      continue;
    }
    pakmora::TileGrid grid;
    if (!pakmora::make_tile_grid(p.w, p.h, p.tile_w, p.tile_h, &grid)) continue;
    for (uint32_t r = 0; r < grid.down; ++r) {
      for (uint32_t c = 0; c < grid.across; ++c) {
        const pakmora::TileRect t = pakmora::tile_rect(grid, r, c);
        pakmora::gather_tile(p.pixels, grid, t, p.bpp, tile);
        const int n = int(t.width * t.height * p.bpp);
        blocks[i] += uint64_t(LZ4_compress_HC(reinterpret_cast<const char *>(tile),
                                              reinterpret_cast<char *>(dst), n,
                                              LZ4_compressBound(n), kLevel));
      }
    }
  }
}

// Checks that the library stored the blocks the bare loop made: the same
// total bytes for every picture (the tiles' sum behind a "C4ZL" table; a
// picture kept raw is skipped).  Returns the pictures that differ, or -1 when
// the compressed pack cannot be read.
int blocks_differ(const std::string &compressed, const std::vector<uint64_t> &blocks) {
  Pack z;
  if (!load_pack("z", compressed, z)) return -1;
  const bool tiled = z.header.tiled != 0;
  int differ = 0;
  size_t k = 0;
  for (const Entry &en : z.entries) {
    if (en.e.type == pakmora::kTypeJpeg) continue;
    if (k >= blocks.size()) return -1;
    const uint64_t want = blocks[k++];
    if (en.e.length < 4) return -1;
    uint64_t stored = en.e.length - 4;
    if (tiled && stored >= pakmora::kTiledHeaderSize) {
      const pakmora::TiledHeader th = pakmora::read_tiled_header(z.bytes.data() + en.e.offset + 4);
      if (th.magic != pakmora::kMagicLz4) continue;
      pakmora::TileGrid grid;
      if (!pakmora::make_tile_grid(th.width, th.height, th.tile_width, th.tile_height, &grid))
        return -1;
      stored -= pakmora::tiled_table_end(grid);
    }
    if (stored != want) ++differ;
  }
  return differ;
}

void compress_file(const std::string &in, const std::string &out, int workers) {
  pakmora_set_workers(workers);
  Pakmora().res_pic_compress(const_cast<char *>(in.c_str()), const_cast<char *>(out.c_str()), true);
}

void decompress_file(const std::string &in, const std::string &out, int workers) {
  pakmora_set_workers(workers);
  Pakmora().res_pic_decompress(const_cast<char *>(in.c_str()), const_cast<char *>(out.c_str()));
}

// The bare decompression loop over a compressed pack: one read per data
// block, one decode per picture or tile, one write per picture.  Buffers are
// taken once for the largest entry.
bool bare_decompress(const std::string &in_path, const std::string &out_path) {
  FILE *in = std::fopen(in_path.c_str(), "rb");
  FILE *out = std::fopen(out_path.c_str(), "wb");
  bool ok = in && out;
  uint8_t head[16];
  ok = ok && std::fread(head, 1, 16, in) == 16;
  pakmora_pack_header fields{};
  ok = ok && pakmora_read_header(head, &fields);
  const uint32_t count = fields.count;
  const bool tiled = fields.tiled != 0;
  Bytes table(16 * size_t(count));
  ok = ok && std::fread(table.data(), 1, table.size(), in) == table.size();
  ok = ok && std::fwrite(head, 1, 16, out) == 16 &&
       std::fwrite(table.data(), 1, table.size(), out) == table.size();
  uint64_t most_in = 0;
  std::vector<pakmora::PackEntry> entries;
  for (uint32_t i = 0; ok && i < count; ++i) {
    entries.push_back(pakmora::read_entry(table.data() + 16 * i));
    most_in = std::max<uint64_t>(most_in, entries.back().length);
  }
  // One input and one output buffer for the largest entry, taken once and
  // not cleared (the library takes and frees them per entry).
  uint64_t most_out = 0;
  for (const pakmora::PackEntry &e : entries)
    if (e.type != pakmora::kTypeJpeg && ok && std::fseek(in, long(e.offset), SEEK_SET) == 0) {
      uint8_t sides[4];
      ok = std::fread(sides, 1, 4, in) == 4;
      most_out = std::max<uint64_t>(most_out, uint64_t(get_u16(sides)) * get_u16(sides + 2) * 4);
    }
  std::unique_ptr<uint8_t[]> src(new uint8_t[most_in + 8]), dst(new uint8_t[most_out + 1]),
      cell(new uint8_t[pakmora::kScratchSize]);
  uint32_t pos = 16 + 16 * count;
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; ok && i < count; ++i) {
    const pakmora::PackEntry &e = entries[i];
    ok = std::fseek(in, long(e.offset), SEEK_SET) == 0 &&
         std::fread(src.get(), 1, e.length, in) == e.length;
    if (!ok) break;
    const uint32_t p = e.length - 4;
    const uint64_t k = uint64_t(get_u16(src.get())) * get_u16(src.get() + 2) * 4;
    const uint8_t *payload = src.get() + 4;
    const uint8_t *pixels = dst.get();
    uint32_t r = 0;
    if (e.type == pakmora::kTypeJpeg) {
      pixels = payload;
      r = p;
    } else if (!tiled) {
      const int n = LZ4_decompress_safe(reinterpret_cast<const char *>(payload),
                                        reinterpret_cast<char *>(dst.get()), int(p), int(k));
      ok = n >= 0;
      r = uint32_t(n);
    } else {
      const pakmora::TiledHeader th = pakmora::read_tiled_header(payload);
      pakmora::TileGrid grid;
      ok = pakmora::make_tile_grid(th.width, th.height, th.tile_width, th.tile_height, &grid);
      const uint32_t bpp = th.bytes_per_pixel;
      r = uint32_t(th.width) * th.height * bpp;
      if (th.magic == pakmora::kMagicRaw) {
        pixels = payload + 16;  // whole-picture layout: the pixels as they stand
      } else {
        uint64_t index = 0;
        for (uint32_t row = 0; ok && row < grid.down; ++row) {
          for (uint32_t col = 0; ok && col < grid.across; ++col, ++index) {
            const pakmora::TileRect t = pakmora::tile_rect(grid, row, col);
            const pakmora::TileRecord rec = pakmora::read_tile_record(payload + 16 + 8 * index);
            const int want = int(t.width * t.height * bpp);
            int got = 0;
            if (th.magic == pakmora::kMagicLz4)
              got = LZ4_decompress_safe(
                  reinterpret_cast<const char *>(payload + rec.payload_offset),
                  reinterpret_cast<char *>(cell.get()), int(rec.payload_length), want);
            else
              got = pakmora::rle_decode(payload + rec.payload_offset, int32_t(rec.payload_length),
                                        cell.get(), int32_t(t.width * t.height), int(bpp)) *
                    int(bpp);
            ok = got == want;
            pakmora_bench::scatter_tile(cell.get(), grid, t, bpp, dst.get());
          }
        }
      }
    }
    if (!ok) break;
    pakmora::write_entry(
        table.data() + 16 * i, pos, r + 4,
        uint8_t(tiled && e.type != pakmora::kTypeJpeg ? pakmora::kTypeTiled
                                                      : pakmora::decompress_type(e.type)));
    const uint32_t pad = pakmora::padding_for(r);
    ok = std::fwrite(src.get(), 1, 4, out) == 4 && std::fwrite(pixels, 1, r, out) == r &&
         std::fwrite(zeros, 1, pad, out) == pad;
    pos += 4 + r + pad;
  }
  ok = ok && std::fseek(out, 16, SEEK_SET) == 0 &&
       std::fwrite(table.data(), 1, table.size(), out) == table.size();
  if (in) std::fclose(in);
  if (out && std::fclose(out) != 0) ok = false;
  return ok;
}

// ---- child processes ----
//
// A child's peak resident size cannot be taken from a child of this process:
// Linux carries the peak over fork and exec, so every child would show this
// process's own size (the packs it holds).  Each program therefore runs under
// a launcher, this program started afresh with --spawn, which forks the
// program, waits for it and reports its wall time and peak; the peak then has
// the launcher's few MiB as its floor.

std::string g_self;

struct ChildRun {
  double wall = 0;
  long max_rss_kb = 0;
  std::string output;  // its standard output
  int status = -1;
};

constexpr char kSpawnTag[] = "\n@spawn ";

// Launcher mode: --spawn PROGRAM ARGS...  The program's stdout is passed
// through, its stderr dropped; then one line "@spawn WALL PEAK_KB STATUS".
int spawn_main(char **argv) {
  std::fflush(stdout);
  const double t0 = now();
  const pid_t pid = fork();
  if (pid == 0) {
    FILE *null = std::fopen("/dev/null", "w");
    if (null) dup2(fileno(null), 2);
    execv(argv[0], argv);
    _exit(127);
  }
  struct rusage usage {};
  int status = 0;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
  const double wall = now() - t0;
  std::printf("%s%.6f %ld %d\n", kSpawnTag, wall, usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}

// Runs argv under the launcher, its stdout captured.
ChildRun run_child(const std::vector<std::string> &argv) {
  ChildRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char *> args = {const_cast<char *>(g_self.c_str()), const_cast<char *>("--spawn")};
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.output.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const size_t tag = run.output.rfind(kSpawnTag);
  if (tag == std::string::npos) return run;
  if (std::sscanf(run.output.c_str() + tag + std::strlen(kSpawnTag), "%lf %ld %d", &run.wall,
                  &run.max_rss_kb, &run.status) != 3)
    run.status = -1;
  run.output.resize(tag);
  return run;
}

// A "Vm...:" figure of /proc/self/status in KiB (peak VmHWM, current VmRSS),
// 0 when unknown.  Unlike getrusage these belong to this image alone.
long self_status_kb(const char *field) {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
  std::fclose(f);
  return kb;
}

// Job mode: --job compress|decompress IN OUT WORKERS.  Prints the resident
// size before the job, the peak after it (KiB) and the job's status.
int job_main(const std::string &op, const std::string &in, const std::string &out, int workers) {
  pakmora_set_log_sink(drop, nullptr);
  const long before = self_status_kb("VmRSS");
  if (op == "compress")
    compress_file(in, out, workers);
  else
    decompress_file(in, out, workers);
  std::printf("%ld %ld %d\n", before, self_status_kb("VmHWM"), pakmora_last_status());
  return 0;
}

uint64_t file_size(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n > 0 ? uint64_t(n) : 0;
}

bool same_file(const std::string &a, const std::string &b) {
  Bytes x, y;
  return read_file(a, x) && read_file(b, y) && x == y;
}

bool cli_has_jobs(const std::string &cli) {
  const ChildRun r = run_child({cli, "compress", "--help"});
  return r.output.find("-j") != std::string::npos;
}

// ---- the five parts ----

struct Options {
  int reps = 5;
  std::string dir = "/tmp";
  std::string cli, lz4 = "/usr/bin/lz4";
  int part = 0;  // --part N: only that part (0: all)
  std::vector<Pack> packs;
};

// Files the runs write; each part removes them when it is done with a pack.
std::vector<std::string> g_outputs;

std::string out_file(const Options &o, const Pack &p, const char *what) {
  g_outputs.push_back(o.dir + "/" + p.label + "." + what);
  return g_outputs.back();
}

void remove_outputs() {
  for (const std::string &f : g_outputs) std::remove(f.c_str());
  g_outputs.clear();
}

// 1: compression against the bare LZ4-HC loop.
void part1(const Options &o, const Pack &p) {
  const bool tiled = p.header.tiled != 0;
  if (tiled && p.header.tile_method != 2) return;
  const std::vector<Picture> pics = pictures_of(p);
  Bytes tile(pakmora::kScratchSize), dst(2 * p.largest_raw + 64);
  std::vector<uint64_t> blocks(pics.size());
  const std::string z = out_file(o, p, "z");
  const auto t = race(
      o.reps, [&] { compress_file(p.path, z, 1); },
      [&] {
        bare_compress(pics, tiled, tile.data(), dst.data(), int(dst.size()), blocks.data());
        escape(dst.data());
      });
  const int differ = blocks_differ(z, blocks);
  const double r = t.first / t.second;
  row("1", "compress, 1 worker / bare LZ4_compress_HC loop", p.label,
      ms(t.first) + " / " + ms(t.second) +
          fmt(" (%.1f MB/s)", double(p.pixel_bytes) / t.first / 1e6) +
          (differ == 0 ? ", same blocks" : fmt(", **%d pictures differ**", differ)),
      fmt("%.3f", r), "≤ 1.03", yes_no(r <= 1.03 && differ == 0));
}

// 2: decompression against the bare read-decode-write loop.
void part2(const Options &o, const Pack &p) {
  const bool tiled = p.header.tiled != 0;
  const std::string z = out_file(o, p, "z"), back = out_file(o, p, "back"),
                    bare = out_file(o, p, "bare");
  compress_file(p.path, z, 1);
  bool bare_ok = true;
  const auto t = race(
      o.reps, [&] { decompress_file(z, back, 1); }, [&] { bare_ok = bare_decompress(z, bare); });
  const bool same = bare_ok && same_file(back, bare);
  const double r = t.second / t.first;
  const double target = tiled ? 0.75 : 0.9;
  row("2",
      std::string("decompress: bare read+") +
          (tiled && p.header.tile_method == 1 ? "rle_decode" : "LZ4_decompress_safe") +
          "+write / res_pic_decompress, 1 worker",
      p.label,
      ms(t.second) + " / " + ms(t.first) +
          fmt(" (%.0f MB/s)", double(p.pixel_bytes) / t.first / 1e6) +
          (same ? "" : ", **outputs differ**"),
      fmt("%.3f", r), fmt("≥ %.2f", target), yes_no(r >= target && same));
}

// 3: run-length coding against memset and memcpy, per pixel size.
void part3(const Options &o) {
  const uint32_t bytes = pakmora::kScratchSize;
  Bytes ref(bytes), out(bytes), stream(2 * size_t(bytes) + 64);
  const int reps = o.reps;
  for (int s = 1; s <= 4; ++s) {
    const uint32_t n = bytes / uint32_t(s);  // pixels
    const size_t size = size_t(n) * size_t(s);
    const std::string corpus = fmt("%d-byte pixels, %s", s, mib(double(size)).c_str());
    // Runs of 127: a header and one pixel per 127 pixels.
    Bytes runs;
    for (uint32_t left = n; left > 0;) {
      const uint32_t k = std::min<uint32_t>(left, 127);
      runs.push_back(uint8_t(0x80 | k));
      for (int b = 0; b < s; ++b) runs.push_back(uint8_t(0x41 + b));
      left -= k;
    }
    const double t_set = per_call(reps, [&] {
      std::memset(out.data(), 0x41, size);
      escape(out.data());
    });
    const double t_runs = per_call(reps, [&] {
      pakmora::rle_decode(runs.data(), int32_t(runs.size()), out.data(), int32_t(n), s);
      escape(out.data());
    });
    row("3", "rle_decode runs of 127 / memset", corpus,
        fmt("%.1f / %.1f GB/s", double(size) / t_runs / 1e9, double(size) / t_set / 1e9),
        fmt("%.2f", t_set / t_runs), "report", "-");

    // Literals of 127 pixels, each pixel unlike the next.
    const Bytes noise =
        packmaker::make_pixels(packmaker::PixelKind::kStripes, n, 1, uint32_t(s), 7);
    Bytes lits;
    for (uint32_t i = 0; i < n;) {
      const uint32_t k = std::min<uint32_t>(n - i, 127);
      lits.push_back(uint8_t(k));
      lits.insert(lits.end(), noise.begin() + long(i) * s, noise.begin() + long(i + k) * s);
      i += k;
    }
    const double t_cpy = per_call(reps, [&] {
      std::memcpy(out.data(), noise.data(), size);
      escape(out.data());
    });
    const double t_lits = per_call(reps, [&] {
      pakmora::rle_decode(lits.data(), int32_t(lits.size()), out.data(), int32_t(n), s);
      escape(out.data());
    });
    row("3", "rle_decode literals of 127 / memcpy", corpus,
        fmt("%.1f / %.1f GB/s", double(size) / t_lits / 1e9, double(size) / t_cpy / 1e9),
        fmt("%.2f", t_cpy / t_lits), "report", "-");

    // Encoding: literals only, runs only, and the desktop scene.
    const Bytes scene = packmaker::make_large_pixels(pakmora_bench::kSceneWidth,
                                                     pakmora_bench::kSceneHeight, uint32_t(s), 3);
    const Bytes flat(size, 0x41);
    struct Input {
      const char *name;
      const Bytes *pixels;
    } inputs[] = {{"literals", &noise}, {"runs", &flat}, {"scene", &scene}};
    for (const Input &in : inputs) {
      int32_t len = 0;
      const double t_enc = per_call(reps, [&] {
        len = pakmora::rle_encode(in.pixels->data(), stream.data(), n, uint32_t(stream.size()), s);
        escape(stream.data());
      });
      row("3", fmt("rle_encode %s / memcpy", in.name), corpus,
          fmt("%.2f / %.1f GB/s", double(size) / t_enc / 1e9, double(size) / t_cpy / 1e9),
          fmt("%.3f", t_cpy / t_enc), "report", "-");
      if (in.pixels == &scene) {
        const double t_dec = per_call(reps, [&] {
          pakmora::rle_decode(stream.data(), len, out.data(), int32_t(n), s);
          escape(out.data());
        });
        row("3", "rle_decode scene / memcpy", corpus,
            fmt("%.1f / %.1f GB/s (stream %.0f%%)", double(size) / t_dec / 1e9,
                double(size) / t_cpy / 1e9, 100.0 * len / double(size)),
            fmt("%.2f", t_cpy / t_dec), "report", "-");
      }
    }
  }
}

// A pack the worker target is meant for: many pictures, or large tiled ones.
bool worker_target_applies(const Pack &p) {
  return p.entries.size() >= 64 || (p.header.tiled && p.largest_raw >= (1u << 20));
}

// The bare parallel loop of LZ4-HC over a tiled pack's tiles: n threads
// take tiles from one counter (every picture's, in table order), each
// gathers its tile and compresses it with a state of its own, reset the way
// the library resets it, into a buffer of its own.  No file, no hand-off, no
// allocation while timed: the most n threads of this machine give.
struct BareTile {
  const Picture *pic;
  pakmora::TileGrid grid;
  pakmora::TileRect rect;
};

std::vector<BareTile> bare_tiles(const std::vector<Picture> &pics) {
  std::vector<BareTile> tiles;
  for (const Picture &p : pics) {
    pakmora::TileGrid grid;
    if (p.w * p.h == 0 || !pakmora::make_tile_grid(p.w, p.h, p.tile_w, p.tile_h, &grid)) continue;
    for (uint32_t r = 0; r < grid.down; ++r)
      for (uint32_t c = 0; c < grid.across; ++c)
        tiles.push_back(BareTile{&p, grid, pakmora::tile_rect(grid, r, c)});
  }
  return tiles;
}

// One thread's state and buffers, made (and touched) before the timed runs.
struct BareSpace {
  LZ4_streamHC_t stream;
  uint8_t tile[pakmora::kScratchSize];
  uint8_t dst[pakmora::kScratchSize + pakmora::kScratchSize / 255 + 16];
};

std::vector<std::unique_ptr<BareSpace>> bare_spaces(int n) {
  std::vector<std::unique_ptr<BareSpace>> v;
  for (int k = 0; k < n; ++k) {
    v.emplace_back(new BareSpace);
    BareSpace &b = *v.back();
    LZ4_initStreamHC(&b.stream, sizeof b.stream);
    std::memset(b.tile, 0, sizeof b.tile);
    std::memset(b.dst, 0, sizeof b.dst);
  }
  return v;
}

void bare_parallel_tiles(const std::vector<BareTile> &tiles,
                         const std::vector<std::unique_ptr<BareSpace>> &spaces, int n) {
  std::atomic<size_t> next{0};
  const auto work = [&](BareSpace &b) {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < tiles.size();) {
      const BareTile &t = tiles[i];
      pakmora::gather_tile(t.pic->pixels, t.grid, t.rect, t.pic->bpp, b.tile);
      const int bytes = int(t.rect.width * t.rect.height * t.pic->bpp);
      LZ4_resetStreamHC_fast(&b.stream, kLevel);
      LZ4_compress_HC_continue(&b.stream, reinterpret_cast<const char *>(b.tile),
                               reinterpret_cast<char *>(b.dst), bytes, int(sizeof b.dst));
      escape(b.dst);
    }
  };
  std::vector<std::thread> threads;
  for (int k = 1; k < n; ++k) threads.emplace_back(work, std::ref(*spaces[size_t(k)]));
  work(*spaces[0]);
  for (std::thread &t : threads) t.join();
}

// 4a: compression with N workers against one, and decompression the same
// way (reported).  The counts take turns within each repetition.
void part4_workers(const Options &o, const Pack &p, const std::vector<int> &counts,
                   int free_cores) {
  struct Op {
    const char *name;
    std::string in;
    void (*run)(const std::string &, const std::string &, int);
    bool has_target;
  } ops[] = {{"compress", p.path, compress_file, worker_target_applies(p)},
             {"decompress", out_file(o, p, "w.z"), decompress_file, false}};
  compress_file(p.path, ops[1].in, 1);
  for (const Op &op : ops) {
    std::vector<std::string> outs;
    for (int n : counts) outs.push_back(out_file(o, p, fmt("%s.w%d", op.name, n).c_str()));
    std::vector<std::vector<double>> times(counts.size()), bare(counts.size());
    // The ceiling, in the same run: the bare parallel LZ4-HC loop over the
    // same tiles with as many threads (LZ4-tiled packs, compression).
    const bool ceiling = op.run == compress_file && p.header.tiled && p.header.tile_method == 2;
    const std::vector<Picture> pics = ceiling ? pictures_of(p) : std::vector<Picture>();
    const std::vector<BareTile> tiles = bare_tiles(pics);
    const auto spaces = bare_spaces(ceiling ? counts.back() : 0);
    const auto run_bare = [&](int n) { bare_parallel_tiles(tiles, spaces, n); };
    for (size_t k = 0; k < counts.size(); ++k) {  // warm
      op.run(op.in, outs[k], counts[k]);
      if (ceiling) run_bare(counts[k]);
    }
    for (int i = 0; i < o.reps; ++i)
      for (size_t k = 0; k < counts.size(); ++k) {
        times[k].push_back(time_once([&] { op.run(op.in, outs[k], counts[k]); }));
        if (ceiling) bare[k].push_back(time_once([&] { run_bare(counts[k]); }));
      }
    const double t1 = median(times[0]);
    for (size_t k = 1; k < counts.size(); ++k) {
      const int n = counts[k];
      const double t = median(times[k]), up = t1 / t;
      const bool same = same_file(outs[0], outs[k]);
      std::string target = "report", holds = same ? "-" : "**no**";
      if (op.has_target) {
        target = fmt("≥ %.1f", 0.7 * n);
        holds =
            n <= free_cores ? yes_no(up >= 0.7 * n && same) : fmt("- (%d cores free)", free_cores);
      }
      row("4", fmt("%s, %d workers / 1 worker (speed-up)", op.name, n), p.label,
          ms(t) + " / " + ms(t1) + (same ? ", same bytes" : ", **bytes differ**"), fmt("%.2f", up),
          target, holds);
      if (ceiling) {
        const double b1 = median(bare[0]), bn = median(bare[k]), bare_up = b1 / bn;
        row("4", fmt("%s, %d workers: speed-up / bare parallel LZ4-HC loop's", op.name, n), p.label,
            fmt("%.2f / %.2f (bare %s / %s)", up, bare_up, ms(bn).c_str(), ms(b1).c_str()),
            fmt("%.2f", up / bare_up), "report", "-");
      }
    }
  }
}

// Median wall times of reps alternating runs of a and b, the larger peak of
// each, and whether every run exited with 0.
struct ChildPair {
  ChildRun a, b;
  bool ok = true;
};
ChildPair race_children(int reps, const std::vector<std::string> &a,
                        const std::vector<std::string> &b) {
  ChildPair r;
  std::vector<double> ta, tb;
  for (int i = 0; i < reps; ++i) {
    const ChildRun x = run_child(a), y = run_child(b);
    r.ok = r.ok && x.status == 0 && y.status == 0;
    ta.push_back(x.wall);
    tb.push_back(y.wall);
    r.a.max_rss_kb = std::max(r.a.max_rss_kb, x.max_rss_kb);
    r.b.max_rss_kb = std::max(r.b.max_rss_kb, y.max_rss_kb);
  }
  r.a.wall = median(ta);
  r.b.wall = median(tb);
  return r;
}

// 4b: the CLI with every core against lz4 on the same raw pack (Debian's
// lz4 1.9.4 runs on one thread).
void part4_cli(const Options &o, const Pack &p, int cores, bool jobs) {
  if (access(o.lz4.c_str(), X_OK) != 0) {
    row("4", "CLI / lz4", p.label, o.lz4 + " not found (scripts/install-deps.sh installs it)", "-",
        "report", "-");
    return;
  }
  const std::string z = out_file(o, p, "cli.z"), back = out_file(o, p, "cli.back"),
                    lz = out_file(o, p, "lz4"), lback = out_file(o, p, "lz4.back");
  const std::string n = std::to_string(cores);
  // Without -j in the CLI: the library with every core, in a child.
  const auto ours = [&](const char *op, const std::string &in, const std::string &out) {
    return jobs ? std::vector<std::string>{o.cli, op, "-f", "-q", "-j", n, in, out}
                : std::vector<std::string>{g_self, "--job", op, in, out, n};
  };
  const std::string who = jobs ? "pakmora -j " + n : "library, " + n + " workers (CLI has no -j)";
  const int reps = std::max(1, o.reps / 2 + 1);

  const ChildPair c =
      race_children(reps, ours("compress", p.path, z), {o.lz4, "-q", "-f", "-12", p.path, lz});
  const uint64_t zc = file_size(z), zl = file_size(lz);
  row("4", "compress: " + who + " / lz4 -12", p.label,
      fmt("%s / %s; size %s / %s; peak %s / %s%s", ms(c.a.wall).c_str(), ms(c.b.wall).c_str(),
          mib(double(zc)).c_str(), mib(double(zl)).c_str(), mib(c.a.max_rss_kb * 1024.0).c_str(),
          mib(c.b.max_rss_kb * 1024.0).c_str(), c.ok ? "" : ", **a run failed**"),
      fmt("time %.2f, size %.3f", c.a.wall / c.b.wall, double(zc) / double(zl)), "report", "-");

  const ChildPair d =
      race_children(reps, ours("decompress", z, back), {o.lz4, "-q", "-f", "-d", lz, lback});
  row("4", "decompress: " + who + " / lz4 -d", p.label,
      fmt("%s / %s; peak %s / %s%s", ms(d.a.wall).c_str(), ms(d.b.wall).c_str(),
          mib(d.a.max_rss_kb * 1024.0).c_str(), mib(d.b.max_rss_kb * 1024.0).c_str(),
          d.ok ? "" : ", **a run failed**"),
      fmt("time %.2f", d.a.wall / d.b.wall), "report", "-");
}

// Bytes one entry holds at a time: its input and its output buffer (2 x P
// and the tile table to compress, W x H x 4 to decompress); JPEG blocks only
// their input.
uint64_t largest_entry(const Pack &p, bool compress) {
  uint64_t most = 0;
  for (const Entry &en : p.entries) {
    const uint64_t read = en.e.length >= 4 ? en.e.length - 4 : 0;
    uint64_t need = read;
    if (en.e.type != pakmora::kTypeJpeg && compress) {
      const uint64_t raw =
          uint64_t(en.w) * en.h * uint32_t(pakmora::type_bytes_per_pixel(en.e.type));
      need = 3 * raw;
      if (p.header.tiled) {
        const uint8_t *b = p.bytes.data() + en.e.offset;
        const pakmora::TileSize t =
            pakmora::fit_tile_size(en.w, en.h, get_u16(b + 4), get_u16(b + 6));
        pakmora::TileGrid g;
        if (pakmora::make_tile_grid(en.w, en.h, t.width, t.height, &g))
          need += pakmora::tiled_table_end(g);
      }
    } else if (en.e.type != pakmora::kTypeJpeg) {
      need = read + uint64_t(en.w) * en.h * 4;
    }
    most = std::max(most, need);
  }
  return most;
}

// 5: peak memory with one worker against the budget.
void part5(const Options &o, const Pack &p) {
  const std::string z = out_file(o, p, "m.z"), back = out_file(o, p, "m.back");
  const uint64_t context = 16 + 20 * uint64_t(p.entries.size());  // header, table, sizes
  compress_file(p.path, z, 1);
  Pack packed;
  if (!load_pack(p.label, z, packed)) return;
  struct Job {
    const char *op;
    std::string in, out;
    uint64_t budget;
  } jobs[] = {
      {"compress", p.path, z, largest_entry(p, true) + kStaticBuffers + kLz4StateBytes + context},
      {"decompress", z, back, largest_entry(packed, false) + kStaticBuffers + context},
  };
  for (const Job &j : jobs) {
    const ChildRun r = run_child({g_self, "--job", j.op, j.in, j.out, "1"});
    long before = 0, after = 0;
    int status = -1;
    if (std::sscanf(r.output.c_str(), "%ld %ld %d", &before, &after, &status) != 3) continue;
    const double used = double(after - before) * 1024.0;
    row("5", fmt("peak memory of %s, 1 worker, above baseline / budget", j.op), p.label,
        fmt("%s / %s (baseline %s)", mib(used).c_str(), mib(double(j.budget)).c_str(),
            mib(before * 1024.0).c_str()),
        fmt("%.2f", used / double(j.budget)), "≤ 1",
        yes_no(used <= double(j.budget) && status == 0));
  }
}

// Cores this process may run on (its affinity mask: a container or taskset
// may give it fewer than the machine has).
int usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

int usage() {
  std::fprintf(stderr,
               "usage: pakmora_compare [--reps N] [--dir DIR] [--cli PATH] [--lz4 PATH] [--part N] "
               "LABEL=RAW.pack ...\n");
  return 2;
}

// ---- 6: the reader ----

// The wallpapers of part 6 in each stored form, as files.
struct Wallpapers {
  std::string raw, lz4, tiles_lz4, tiles_rle;
  std::vector<int> bpp;
};

Wallpapers make_wallpapers(const Options &o) {
  Wallpapers w;
  std::vector<packmaker::SamplePicture> pics;
  const uint8_t types[] = {30, 1, 32, 11};
  for (uint8_t type : types) {
    const int bpp = pakmora::type_bytes_per_pixel(type);
    w.bpp.push_back(bpp);
    pics.push_back({"wall" + std::to_string(bpp), type, 800, 480, 64, 64,
                    packmaker::make_large_pixels(800, 480, uint32_t(bpp), 7)});
  }
  w.raw = o.dir + "/walls.pack";
  const std::string raw_tiled1 = o.dir + "/walls-t1.raw", raw_tiled2 = o.dir + "/walls-t2.raw";
  w.lz4 = o.dir + "/walls.z.pack";
  w.tiles_rle = o.dir + "/walls-t1.z.pack";
  w.tiles_lz4 = o.dir + "/walls-t2.z.pack";
  const auto save = [](const std::string &path, const Bytes &b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
  };
  save(w.raw, packmaker::build_pack(pics, 0, 0));
  save(raw_tiled1, packmaker::build_pack(pics, 1, 1));
  save(raw_tiled2, packmaker::build_pack(pics, 1, 2));
  compress_file(w.raw, w.lz4, 1);
  compress_file(raw_tiled1, w.tiles_rle, 1);
  compress_file(raw_tiled2, w.tiles_lz4, 1);
  for (const std::string &f : {w.raw, raw_tiled1, raw_tiled2, w.lz4, w.tiles_rle, w.tiles_lz4})
    g_outputs.push_back(f);
  return w;
}

void part6(const Options &o) {
  const Wallpapers w = make_wallpapers(o);
  Bytes out(800 * 480 * 4);
  struct Form {
    const char *label;
    const std::string *path;
    size_t cache;
    double target;
  };
  const Form forms[] = {
      {"LZ4 tiles", &w.tiles_lz4, 512u << 10, 1.3},
      {"run-length tiles", &w.tiles_rle, 512u << 10, 1.3},
      {"untiled LZ4", &w.lz4, 2u << 20, 1.3},
      {"raw", &w.raw, 2u << 20, 1.5},
  };
  // The least a reader that keeps the decoded picture can do, with no reader
  // in it: every rectangle's rows copied out of the picture decoded once into
  // a buffer (raw: out of the pack), against the whole picture decoded (raw:
  // copied) once into the destination.  The copy out is work a whole read
  // does not do; where a picture decodes at about copy speed, this floor is
  // above the target.
  std::vector<double> floors(std::size(forms), 0.0);
  for (size_t n = 0; n < std::size(forms); ++n) {
    const Form &f = forms[n];
    const bool lz4 = f.path == &w.lz4;
    Bytes pack, picture(out.size());
    pakmora_reader r;
    if ((!lz4 && f.path != &w.raw) || !read_file(*f.path, pack) ||
        pakmora_reader_open_memory(&r, pack.data(), pack.size()) != 0)
      continue;
    std::vector<pakmora_entry_info> info(size_t(pakmora_reader_count(&r)));
    for (size_t i = 0; i < info.size(); ++i) pakmora_reader_entry(&r, int(i), &info[i]);
    bool ok = true;
    const auto decode = [&](const pakmora_entry_info &e, uint8_t *to) {
      const size_t raw = 800 * 480 * size_t(e.bytes_per_pixel);
      if (!lz4) {
        std::memcpy(to, pack.data() + e.pixels_offset, raw);
        return;
      }
      ok = LZ4_decompress_safe(reinterpret_cast<const char *>(pack.data() + e.offset + 4),
                               reinterpret_cast<char *>(to), int(e.stored), int(raw)) == int(raw) &&
           ok;
    };
    const auto t = race(
        o.reps,
        [&] {
          for (const pakmora_entry_info &e : info) {
            const size_t bpp = size_t(e.bytes_per_pixel), row_bytes = 800 * bpp;
            const uint8_t *from = pack.data() + e.pixels_offset;
            if (lz4) decode(e, picture.data()), from = picture.data();
            for (int y = 0; y < 480; y += 64)
              for (int x = 0; x < 800; x += 64) {
                const int rw = std::min(64, 800 - x), rh = std::min(64, 480 - y);
                const size_t at = size_t(y) * row_bytes + size_t(x) * bpp;
                pakmora_bench::copy_rows(out.data() + at, row_bytes, from + at, row_bytes,
                                         size_t(rw) * bpp, uint32_t(rh));
              }
          }
          escape(out.data());
        },
        [&] {
          for (const pakmora_entry_info &e : info) decode(e, out.data());
          escape(out.data());
        });
    floors[n] = ok ? t.first / t.second : 0.0;
    row("6",
        lz4 ? "bare floor: LZ4_decompress_safe into a buffer + every 64x64 rectangle's rows "
              "copied out / LZ4_decompress_safe into the picture"
            : "bare floor: every 64x64 rectangle's rows copied out of the pack / one memcpy of "
              "the picture",
        f.label, ms(t.first) + " / " + ms(t.second) + (ok ? "" : ", **decode failed**"),
        fmt("%.2f", floors[n]), "report", "-");
  }

  for (size_t n = 0; n < std::size(forms); ++n) {
    const Form &f = forms[n];
    int status = 0;
    pakmora_pack *whole = pakmora_pack_open(f.path->c_str(), f.cache, &status);
    pakmora_pack *rects = pakmora_pack_open(f.path->c_str(), f.cache, &status);
    if (!whole || !rects) {
      row("6", "reader: 64x64 rectangles / whole reads", f.label, "cannot open", "-",
          fmt("≤ %.1f", f.target), yes_no(false));
      continue;
    }
    bool ok = true;
    const int count = pakmora_reader_count(pakmora_pack_reader(whole));
    const auto t = race(
        o.reps,
        [&] {
          for (int i = 0; i < count; ++i) {
            const size_t row_bytes = 800 * size_t(w.bpp[size_t(i)]);
            for (int y = 0; y < 480; y += 64)
              for (int x = 0; x < 800; x += 64) {
                const int rw = std::min(64, 800 - x), rh = std::min(64, 480 - y);
                uint8_t *to =
                    out.data() + size_t(y) * row_bytes + size_t(x) * size_t(w.bpp[size_t(i)]);
                ok = pakmora_pack_read(rects, i, x, y, rw, rh, to, row_bytes) > 0 && ok;
              }
          }
          escape(out.data());
        },
        [&] {
          for (int i = 0; i < count; ++i)
            ok = pakmora_pack_read(whole, i, 0, 0, 800, 480, out.data(),
                                   800 * size_t(w.bpp[size_t(i)])) > 0 &&
                 ok;
          escape(out.data());
        });
    const double r = t.first / t.second;
    row("6", "reader: every 64x64 rectangle / one whole read, handle with cache", f.label,
        ms(t.first) + " / " + ms(t.second) + fmt(", cache %s", mib(double(f.cache)).c_str()) +
            (floors[n] > 0 ? fmt(", bare floor %.2f", floors[n]) : std::string()) +
            (ok ? "" : ", **reads failed**"),
        fmt("%.2f", r), fmt("≤ %.1f", f.target), yes_no(r <= f.target && ok));
    pakmora_pack_close(whole);
    pakmora_pack_close(rects);
  }

  // Whole pictures from memory against the bare decode of the same bytes.
  for (const std::string *path : {&w.lz4, &w.tiles_lz4, &w.tiles_rle}) {
    Bytes pack;
    pakmora_reader r;
    if (!read_file(*path, pack) || pakmora_reader_open_memory(&r, pack.data(), pack.size()) != 0)
      continue;
    const int count = pakmora_reader_count(&r);
    std::vector<pakmora_entry_info> info(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) pakmora_reader_entry(&r, i, &info[size_t(i)]);
    Bytes scratch(pakmora_reader_scratch_size(&r, -1) + 1), tile(pakmora::kScratchSize);
    bool ok = true;
    const bool tiled = info[0].layout == PAKMORA_LAYOUT_TILED;
    const bool rle = tiled && info[0].magic == PAKMORA_TILED_RLE;
    const auto bare = [&] {
      for (const pakmora_entry_info &e : info) {
        const uint8_t *payload = pack.data() + e.offset + 4;
        const uint32_t bpp = uint32_t(e.bytes_per_pixel);
        if (!tiled) {
          ok = LZ4_decompress_safe(reinterpret_cast<const char *>(payload),
                                   reinterpret_cast<char *>(out.data()), int(e.stored),
                                   int(out.size())) > 0 &&
               ok;
          continue;
        }
        pakmora::TileGrid grid;
        pakmora::make_tile_grid(800, 480, uint32_t(e.tile_width), uint32_t(e.tile_height), &grid);
        for (uint32_t n = 0; n < grid.count; ++n) {
          const pakmora::TileRecord rec = pakmora::read_tile_record(payload + 16 + 8 * uint64_t(n));
          const pakmora::TileRect t = pakmora::tile_rect(grid, n / grid.across, n % grid.across);
          if (rle)
            pakmora::rle_decode(payload + rec.payload_offset, int32_t(rec.payload_length),
                                tile.data(), int32_t(t.width * t.height), int(bpp));
          else
            LZ4_decompress_safe(reinterpret_cast<const char *>(payload + rec.payload_offset),
                                reinterpret_cast<char *>(tile.data()), int(rec.payload_length),
                                int(tile.size()));
          pakmora_bench::scatter_tile(tile.data(), grid, t, bpp, out.data());
        }
      }
      escape(out.data());
    };
    const auto reader = [&] {
      for (const pakmora_entry_info &e : info)
        ok = pakmora_reader_read(&r, nullptr, e.index, 0, 0, 800, 480, out.data(),
                                 800 * size_t(e.bytes_per_pixel), scratch.data(),
                                 scratch.size()) > 0 &&
             ok;
      escape(out.data());
    };
    const auto t = race(o.reps, reader, bare);
    const double ratio = t.first / t.second;
    const char *what = !tiled ? "untiled LZ4" : rle ? "run-length tiles" : "LZ4 tiles";
    row("6",
        std::string("reader: whole pictures from memory / bare ") +
            (!tiled ? "LZ4_decompress_safe"
             : rle  ? "rle_decode + row copies"
                    : "LZ4_decompress_safe per tile + row copies"),
        what, ms(t.first) + " / " + ms(t.second) + (ok ? "" : ", **reads failed**"),
        fmt("%.3f", ratio), "≤ 1.05", yes_no(ratio <= 1.05 && ok));
  }
}

}  // namespace

// ---- 7: the JPEG marker reader ----

void part7(const Options &o) {
  jpeg_maker::Options base;
  base.width = 1920;
  base.height = 1080;
  base.quality = 92;
  base.restart_interval = 64;
  jpeg_maker::Options progressive = base;
  progressive.restart_interval = 0;
  progressive.progressive = true;
  const struct {
    const char *name;
    jpeg_maker::Options options;
  } streams[] = {{"baseline 4:2:0, restarts", base}, {"progressive", progressive}};
  for (const auto &c : streams) {
    const Bytes s = jpeg_maker::make_jpeg(c.options);
    pakmora_jpeg_info info;
    int rc = 0;
    const double t_inspect = per_call(o.reps, [&] {
      rc = pakmora_jpeg_inspect(s.data(), s.size(), &info);
      escape(&info);
    });
    size_t found = 0;
    const double t_scan = per_call(o.reps, [&] {
      found = 0;
      const uint8_t *p = s.data(), *end = p + s.size();
      while ((p = static_cast<const uint8_t *>(std::memchr(p, 0xFF, size_t(end - p)))))
        ++p, ++found;
      escape(&found);
    });
    row("7", "pakmora_jpeg_inspect / memchr for each 0xFF",
        fmt("%s, %s", c.name, mib(double(s.size())).c_str()),
        fmt("%.2f / %.2f GB/s%s", double(s.size()) / t_inspect / 1e9,
            double(s.size()) / t_scan / 1e9, rc == 0 ? "" : " (not read whole)"),
        fmt("%.2f", t_scan / t_inspect), "report", "-");
  }
}

int main(int argc, char **argv) {
  {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    g_self = n > 0 ? std::string(path, size_t(n)) : argv[0];
  }
  if (argc > 2 && std::string(argv[1]) == "--spawn") return spawn_main(argv + 2);
  if (argc == 6 && std::string(argv[1]) == "--job")
    return job_main(argv[2], argv[3], argv[4], std::atoi(argv[5]));

  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--reps" || a == "--dir" || a == "--cli" || a == "--lz4" || a == "--part") &&
        i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--part") o.part = std::atoi(v.c_str());
      if (a == "--reps") o.reps = std::max(1, std::atoi(v.c_str()));
      if (a == "--dir") o.dir = v;
      if (a == "--cli") o.cli = v;
      if (a == "--lz4") o.lz4 = v;
      continue;
    }
    const size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) return usage();
    Pack p;
    if (!load_pack(a.substr(0, eq), a.substr(eq + 1), p)) {
      std::fprintf(stderr, "pakmora_compare: cannot read the pack %s\n", a.c_str() + eq + 1);
      return 1;
    }
    o.packs.push_back(std::move(p));
  }
  if (o.packs.empty()) return usage();
  pakmora_set_log_sink(drop, nullptr);

  const int cores = usable_cores();
  double load = 0;
  if (FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  const int free_cores = std::max(1, cores - int(load + 0.5));
  std::vector<int> counts = {1, 2, 4, cores};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int n) { return n > cores; }),
               counts.end());
  const bool jobs = !o.cli.empty() && cli_has_jobs(o.cli);

  const auto each = [&](const std::function<void(const Pack &)> &part) {
    for (const Pack &p : o.packs) {
      part(p);
      remove_outputs();
    }
  };
  const auto in = [&](int n) { return o.part == 0 || o.part == n; };
  if (in(1)) each([&](const Pack &p) { part1(o, p); });
  if (in(2)) each([&](const Pack &p) { part2(o, p); });
  if (in(3)) part3(o);
  if (in(4)) each([&](const Pack &p) { part4_workers(o, p, counts, free_cores); });
  if (in(4) && !o.cli.empty()) each([&](const Pack &p) { part4_cli(o, p, cores, jobs); });
  if (in(5)) each([&](const Pack &p) { part5(o, p); });
  if (in(6)) part6(o);
  if (in(7)) part7(o);
  remove_outputs();

  std::printf("Medians of %d runs; %d cores (load %.1f at the start); LZ4 %s.\n\n", o.reps, cores,
              load, LZ4_versionString());
  print_table();
  return 0;
}
