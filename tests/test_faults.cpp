// SPDX-License-Identifier: MIT
// Damaged and hostile inputs through the library: a small compressed pack cut
// at every byte and with every byte flipped, entry tables that point where
// they must not, sizes that ask for far more than the file holds, outputs
// that cannot be written and paths longer than a message buffer.  Every job
// must end with a failed outcome and a message (or a sound output), leave
// its input as it was, allocate nothing a pack can inflate, and say the same
// with several workers as with one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "pack_view.h"
#include "packmaker.h"
#include "pakmora.h"
#include "test_support.h"

// The largest single allocation while a job runs.  Sanitizer runtimes own
// malloc and offer a hook; a plain glibc build forwards malloc to glibc's
// own entry points and looks at each size on the way.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define PAKMORA_FAULTS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PAKMORA_FAULTS_SANITIZED 1
#endif

namespace {
std::atomic<size_t> g_largest{0};
std::atomic<bool> g_watching{false};
// Allocations of this size or more fail on every thread but g_job_thread
// (0: none fail).  Only where malloc is this file's own (glibc, no sanitizer).
std::atomic<size_t> g_fail_off_thread{0};
std::thread::id g_job_thread;

[[maybe_unused]] bool refused(size_t n) {  // used where malloc is this file's own
  const size_t at = g_fail_off_thread.load(std::memory_order_relaxed);
  return at != 0 && n >= at && std::this_thread::get_id() != g_job_thread;
}

[[maybe_unused]] void note_allocation(size_t n) {  // unused where no hook exists
  if (!g_watching.load(std::memory_order_relaxed)) return;
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
  }
}
}  // namespace

#if !defined(__GLIBC__) || defined(PAKMORA_FAULTS_SANITIZED)
namespace {
const bool kCanRefuse = false;
}
#endif
#if defined(PAKMORA_FAULTS_SANITIZED)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *));
namespace {
void on_malloc(const volatile void *, size_t n) { note_allocation(n); }
void on_free(const volatile void *) {}  // the runtime takes no null hook
const bool kWatched = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
}  // namespace
#elif defined(__GLIBC__)
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *malloc(size_t n) {
  note_allocation(n);
  return refused(n) ? nullptr : __libc_malloc(n);
}
void *calloc(size_t count, size_t n) {
  note_allocation(n && count > SIZE_MAX / n ? SIZE_MAX : count * n);
  return __libc_calloc(count, n);
}
void *realloc(void *p, size_t n) {
  note_allocation(n);
  return __libc_realloc(p, n);
}
void free(void *p) { __libc_free(p); }
}
namespace {
const bool kWatched = true;
const bool kCanRefuse = true;
}  // namespace
#else
namespace {
const bool kWatched = false;
}
#endif

namespace {

namespace fs = std::filesystem;
using packmaker::PixelKind;
using packmaker::SamplePicture;
using testing_support::c;
using testing_support::exists;
using testing_support::MessageLog;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Far below what the broken inputs ask for (16 MiB and more) and above the
// fixed costs of a job with one worker (LZ4-HC's 256 KiB state included).
constexpr size_t kSmallAllocation = 512 * 1024;

enum class Op { kCompress, kDecompress, kDump };

const char *op_name(Op op) {
  return op == Op::kCompress ? "compress" : op == Op::kDecompress ? "decompress" : "dump";
}

// Everything a job showed: outcome, messages, output.
struct JobResult {
  int status = PAKMORA_ERR_RUNNING;
  std::string error;
  std::vector<std::string> debug, console;
  bool out_exists = false;
  std::vector<uint8_t> out;
  size_t largest_allocation = 0;
};

JobResult run_job(Op op, std::string in, std::string out, int workers) {
  std::error_code ec;
  if (fs::is_regular_file(out, ec)) fs::remove(out, ec);
  pakmora_set_workers(workers);
  pakmora::module_job().settings.every_worker = true;  // however small the pack
  JobResult r;
  {
    MessageLog log;
    Pakmora lib;
    g_largest = 0;
    g_watching = true;
    switch (op) {
      case Op::kCompress: lib.res_pic_compress(c(in), c(out), true); break;
      case Op::kDecompress: lib.res_pic_decompress(c(in), c(out)); break;
      case Op::kDump: lib.res_pic_dump(c(in), c(out)); break;
    }
    g_watching = false;
    r.largest_allocation = g_largest;
    r.debug = log.debug;
    r.console = log.console;
  }
  pakmora_set_workers(1);
  pakmora::module_job().settings.every_worker = false;
  r.status = pakmora_last_status();
  r.error = pakmora_last_error();
  r.out_exists = fs::is_regular_file(out, ec);
  if (r.out_exists) r.out = read_file(out);
  return r;
}

// A failed job names its failure and closes with the size line; a job that
// succeeded names nothing.
void expect_reported(const JobResult &r) {
  ASSERT_FALSE(r.debug.empty());
  EXPECT_EQ(r.debug.back().rfind("file size: ", 0), 0u) << r.debug.back();
  if (r.status == PAKMORA_OK) {
    EXPECT_EQ(r.error, "");
  } else {
    EXPECT_LT(r.status, 0);
    EXPECT_NE(r.error, "") << pakmora_status_name(r.status);
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
  }
}

// Runs op on the bytes `input` with 1, 2 and 8 workers: the same outcome,
// messages and output each time, the input file unchanged.  Returns the
// one-worker result.
JobResult run_everywhere(Op op, const std::vector<uint8_t> &input, const TempDir &dir,
                         bool several = true) {
  const std::string in = dir.file("in"), out = dir.file("out");
  write_file(in, input);
  JobResult one = run_job(op, in, out, 1);
  expect_reported(one);
  if (kWatched) {
    EXPECT_GT(one.largest_allocation, 0u);  // the watch sees the job
  }
  EXPECT_EQ(read_file(in), input) << "input changed";
  if (!several) return one;
  for (int workers : {2, 8}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    JobResult many = run_job(op, in, out, workers);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.error, one.error);
    EXPECT_EQ(many.debug, one.debug);
    EXPECT_EQ(many.console, one.console);
    EXPECT_EQ(many.out_exists, one.out_exists);
    EXPECT_TRUE(many.out == one.out) << "outputs differ";
    EXPECT_EQ(read_file(in), input) << "input changed";
  }
  return one;
}

// A decompressed pack that claims success must hold what its entries say:
// every picture's pixels whole, blocks inside the file.  A tiled picture
// keeps its own pixel size, which is that of the picture of its name.
void expect_sound_raw_pack(const std::vector<uint8_t> &pack, bool tiled);

// Small packs: four pictures of each pixel size and a JPEG block,
// compressed whole (LZ4) or in tiles of each method.
std::vector<SamplePicture> small_pictures() {
  return {
      packmaker::make_picture("grad", 11, PixelKind::kGradient, 10, 6, 4, 4, 1),
      packmaker::make_picture("flat", 30, PixelKind::kFlat, 16, 9, 8, 8, 2),
      {"photo", 38, 1, 1, 0, 0, packmaker::make_jpeg_block(64, 48, 12, 3)},
      packmaker::make_picture("pairs", 1, PixelKind::kPairs, 9, 7, 4, 4, 4),
      packmaker::make_picture("rgb", 32, PixelKind::kNoise, 5, 5, 4, 4, 5),
  };
}

void expect_sound_raw_pack(const std::vector<uint8_t> &pack, bool tiled) {
  ASSERT_GE(pack.size(), 16u);
  for (const auto &v : testing_support::entries_of(pack)) {
    SCOPED_TRACE(v.entry.name);
    ASSERT_GE(v.entry.length, 4u);
    EXPECT_LE(uint64_t(v.entry.offset) + v.entry.length, pack.size());
    if (v.entry.type == pakmora::kTypeJpeg) continue;
    int bpp = pakmora::type_bytes_per_pixel(v.entry.type);
    if (tiled) {
      bpp = 0;
      for (const SamplePicture &p : small_pictures())
        if (p.name == v.entry.name) bpp = packmaker::bytes_per_pixel(p.type);
      if (bpp == 0) continue;  // a damaged name
    }
    EXPECT_EQ(v.entry.length - 4, uint64_t(v.size.width) * v.size.height * uint32_t(bpp));
  }
}

struct PackKind {
  uint8_t tiled, method;
  const char *name;
};
const PackKind kKinds[] = {
    {0, 0, "whole"}, {1, 1, "rle_tiles"}, {1, 2, "lz4_tiles"}, {1, 3, "raw_tiles"}};

std::vector<uint8_t> compressed(const PackKind &kind, const TempDir &dir) {
  const std::vector<uint8_t> raw = packmaker::build_pack(small_pictures(), kind.tiled, kind.method);
  write_file(dir.file("raw"), raw);
  JobResult r = run_job(Op::kCompress, dir.file("raw"), dir.file("packed"), 1);
  EXPECT_EQ(r.status, PAKMORA_OK) << r.error;
  return r.out;
}

// Bytes that hold data: everything up to the end of the last payload (the
// padding after it carries nothing).
size_t data_end(const std::vector<uint8_t> &pack) {
  size_t end = 16 + 16 * size_t(pakmora::get_u16(pack.data() + 4));
  for (const auto &v : testing_support::entries_of(pack))
    end = std::max(end, size_t(v.entry.offset) + v.entry.length);
  return end;
}

class FaultsByKind : public ::testing::TestWithParam<PackKind> {};

// The file ends at each byte in turn.  Decompression succeeds only once all
// the data is there; the listing once every size record is.
TEST_P(FaultsByKind, CompressedPackCutAtEveryByte) {
  TempDir dir;
  const PackKind &kind = GetParam();
  const std::vector<uint8_t> pack = compressed(kind, dir);
  ASSERT_GT(pack.size(), 64u);
  const size_t end = data_end(pack);
  size_t records_end = 16 + 16 * size_t(pakmora::get_u16(pack.data() + 4));
  for (const auto &v : testing_support::entries_of(pack))
    records_end = std::max(records_end, size_t(v.entry.offset) + 4);
  int failed = 0;
  for (size_t len = 0; len <= pack.size(); len++) {
    SCOPED_TRACE("cut to " + std::to_string(len));
    const std::vector<uint8_t> cut(pack.begin(), pack.begin() + long(len));
    // Several workers on a sample of the lengths keeps the run short.
    const bool several = len % 7 == 0 || len + 1 >= end;
    JobResult r = run_everywhere(Op::kDecompress, cut, dir, several);
    if (len >= end) {
      EXPECT_EQ(r.status, PAKMORA_OK) << r.error;
      expect_sound_raw_pack(r.out, kind.tiled != 0);
    } else {
      failed++;
      EXPECT_TRUE(r.status == PAKMORA_ERR_NOT_PACK || r.status == PAKMORA_ERR_READ)
          << pakmora_status_name(r.status) << ": " << r.error;
      // Refused at the door: no output was even opened.
      if (len < records_end) {
        EXPECT_FALSE(r.out_exists);
      }
    }
    EXPECT_LE(r.largest_allocation, kSmallAllocation);
    JobResult d = run_everywhere(Op::kDump, cut, dir, false);
    EXPECT_EQ(d.status == PAKMORA_OK, len >= records_end) << d.error;
  }
  RecordProperty(std::string("cut_failures_") + kind.name, failed);
}

// Every byte damaged in three ways: all its bits flipped, one bit that moves
// with the position, and one less.  Damage either fails the job with a message or leaves a
// pack whose entries hold what they say; never a crash or an overrun.
TEST_P(FaultsByKind, CompressedPackWithEveryByteFlipped) {
  TempDir dir;
  const PackKind &kind = GetParam();
  const std::vector<uint8_t> pack = compressed(kind, dir);
  int ok = 0, failed = 0;
  for (size_t i = 0; i < pack.size(); i++) {
    for (int pattern = 0; pattern < 3; pattern++) {
      SCOPED_TRACE("byte " + std::to_string(i) + " pattern " + std::to_string(pattern));
      std::vector<uint8_t> bad = pack;
      if (pattern == 0) bad[i] ^= 0xFF;
      if (pattern == 1) bad[i] ^= uint8_t(1u << (i % 8));
      if (pattern == 2) bad[i] = uint8_t(bad[i] - 1);  // one less: counts, sizes, pixel sizes
      const bool several = i % 5 == 0;
      JobResult r = run_everywhere(Op::kDecompress, bad, dir, several);
      if (r.status == PAKMORA_OK) {
        ok++;
        expect_sound_raw_pack(r.out, kind.tiled != 0);
      } else {
        failed++;
        EXPECT_TRUE(r.status == PAKMORA_ERR_NOT_PACK || r.status == PAKMORA_ERR_READ ||
                    r.status == PAKMORA_ERR_MALFORMED || r.status == PAKMORA_ERR_MAGIC)
            << pakmora_status_name(r.status) << ": " << r.error;
      }
      EXPECT_LE(r.largest_allocation, kSmallAllocation);
      run_everywhere(Op::kDump, bad, dir, false);
    }
  }
  RecordProperty(std::string("flip_ok_") + kind.name, ok);
  RecordProperty(std::string("flip_failed_") + kind.name, failed);
}

INSTANTIATE_TEST_SUITE_P(Packs, FaultsByKind, ::testing::ValuesIn(kKinds),
                         [](const auto &info) { return std::string(info.param.name); });

void set_record(std::vector<uint8_t> &pack, int index, uint32_t offset, uint32_t length) {
  uint8_t *record = pack.data() + 16 + 16 * index;
  pakmora::write_entry(record, offset, length, record[6]);
}

uint32_t offset_of(const std::vector<uint8_t> &pack, int index) {
  return pakmora::get_u32(pack.data() + 16 + 16 * index);
}

// Entry tables that point past the end, into the header or the table, or
// two entries at one data block; huge counts and picture sizes in files of a
// few bytes.  Each with its expected outcome and message.
TEST(Faults, EntryTablesAndSizesThatLie) {
  TempDir dir;
  const std::vector<uint8_t> raw = packmaker::build_pack(small_pictures(), 0, 0);
  const std::vector<uint8_t> packed = compressed(kKinds[0], dir);
  const std::vector<uint8_t> packed_tiled = compressed(kKinds[2], dir);
  const std::string size = std::to_string(packed.size());

  struct Case {
    const char *name;
    Op op;
    std::vector<uint8_t> input;
    int status;
    std::string error;    // the outcome's text, "" for success
    std::string message;  // one debug message the job must send
    bool out_exists;
  };
  std::vector<Case> cases;

  auto past = packed;
  set_record(past, 1, uint32_t(packed.size()) + 100, 8);
  cases.push_back({"offset past the end", Op::kDecompress, past, PAKMORA_ERR_NOT_PACK,
                   "entry flat: data block at offset " + std::to_string(packed.size() + 100) +
                       " lies beyond the end of the file (" + size + " bytes)",
                   "entry flat: data block at offset " + std::to_string(packed.size() + 100) +
                       " lies beyond the end of the file (" + size + " bytes)\n\n",
                   false});
  auto far = packed;
  set_record(far, 1, 0xFFFFFFFCu, 8);  // offset + 4 wraps in 32 bits
  cases.push_back({"offset at 4 GiB - 4", Op::kDecompress, far, PAKMORA_ERR_NOT_PACK,
                   "entry flat: data block at offset 4294967292 lies beyond the end of the file (" +
                       size + " bytes)",
                   "", false});
  auto long_tail = packed;
  set_record(long_tail, 3, offset_of(packed, 3), 0xFFFFFF);
  cases.push_back({"length past the end", Op::kDecompress, long_tail, PAKMORA_ERR_READ,
                   "entry pairs: 16777211 bytes at offset " +
                       std::to_string(offset_of(packed, 3) + 4) +
                       " run past the end of the input (" + size + " bytes)",
                   "", true});
  // The magic and count read as a size record, the table as an LZ4 block.
  auto into_header = packed;
  set_record(into_header, 0, 0, 40);
  cases.push_back({"offset into the header", Op::kDecompress, into_header, PAKMORA_ERR_MALFORMED,
                   "entry grad: LZ4 block is malformed or larger than the picture",
                   "entry grad: LZ4 block is malformed or larger than the picture; kept as "
                   "stored\r\n\n",
                   true});
  auto into_table = packed;
  set_record(into_table, 1, 20, 30);
  cases.push_back({"offset into the table", Op::kDecompress, into_table, PAKMORA_ERR_MALFORMED,
                   "entry flat: LZ4 block is malformed or larger than the picture", "", true});
  auto raw_into_header = raw;
  set_record(raw_into_header, 0, 0, 40);  // "RES" 0x19 as width and height
  cases.push_back({"raw pack, offset into the header", Op::kCompress, raw_into_header,
                   PAKMORA_ERR_TOO_LONG, "", "", false});
  // Two entries sharing one block: a legal (if odd) pack, read twice.
  auto shared = packed;
  std::memcpy(shared.data() + 16 + 16 * 3, shared.data() + 16, 6);
  shared[16 + 16 * 3 + 6] = shared[16 + 6];
  shared[16 + 16 * 3 + 15] = shared[16 + 15];
  cases.push_back({"two entries at one offset", Op::kDecompress, shared, PAKMORA_OK, "", "", true});
  auto raw_shared = raw;
  std::memcpy(raw_shared.data() + 16 + 16 * 3, raw_shared.data() + 16, 4);
  cases.push_back(
      {"raw pack, two entries at one offset", Op::kCompress, raw_shared, PAKMORA_OK, "", "", true});

  // Huge counts in 16 bytes and in a pack of one entry.
  std::vector<uint8_t> huge_count = packmaker::build_pack({}, 0, 0);
  huge_count[4] = huge_count[5] = 0xFF;
  for (Op op : {Op::kCompress, Op::kDecompress, Op::kDump})
    cases.push_back(
        {op_name(op), op, huge_count, PAKMORA_ERR_NOT_PACK,
         "pack cut short: entry table of 65535 entries needs 1048576 bytes, file has 16", "",
         false});
  // Picture sizes that ask for 16 MiB, with no pixels behind them.
  const std::vector<SamplePicture> big = {{"big", 11, 2048, 2047, 0, 0, {}}};
  for (uint8_t tiled : {0, 1}) {
    const std::vector<uint8_t> pack = packmaker::build_pack(big, tiled, 2);
    cases.push_back({tiled ? "tiled raw pack, 16 MiB picture in a tiny file"
                           : "raw pack, 16 MiB picture in a tiny file",
                     Op::kCompress, pack, PAKMORA_ERR_READ,
                     "entry big: 16769024 bytes at offset " + std::to_string(tiled ? 40 : 36) +
                         " run past the end of the input (" + std::to_string(pack.size()) +
                         " bytes)",
                     "", true});
  }
  // A compressed entry of a few bytes whose size record says 65535 x 65535.
  const std::vector<uint8_t> lz4_literals = {0x40, 'a', 'b', 'c', 'd'};
  const std::vector<uint8_t> huge_lz4 =
      packmaker::build_pack({{"huge", 15, 65535, 65535, 0, 0, lz4_literals}}, 0, 0);
  cases.push_back({"LZ4 entry of 5 bytes, 65535 x 65535", Op::kDecompress, huge_lz4,
                   PAKMORA_ERR_MALFORMED, "entry huge: LZ4 block does not hold the picture", "",
                   true});
  // A tiled picture's header alone, claiming 4096 x 4096 in LZ4 tiles.
  std::vector<uint8_t> header_only =
      std::vector<uint8_t>(packed_tiled.begin() + long(offset_of(packed_tiled, 0) + 4),
                           packed_tiled.begin() + long(offset_of(packed_tiled, 0) + 20));
  pakmora::put_u16(header_only.data() + 4, 4096);
  pakmora::put_u16(header_only.data() + 6, 4096);
  std::vector<uint8_t> tiled_huge =
      packmaker::build_pack({{"huge", 39, 4096, 4096, 0, 0, header_only}}, 0, 0);
  tiled_huge[13] = 1;  // a compressed tiled pack keeps the flag, not the tile sizes
  cases.push_back({"tiled header alone, 4096 x 4096", Op::kDecompress, tiled_huge,
                   PAKMORA_ERR_MALFORMED, "entry huge: tiled picture is malformed", "", true});
  // The listing reads no payload: huge sizes are only numbers to it.
  cases.push_back(
      {"listing of the 65535 x 65535 entry", Op::kDump, huge_lz4, PAKMORA_OK, "", "", true});

  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.name) + " (" + op_name(k.op) + ")");
    JobResult r = run_everywhere(k.op, k.input, dir);
    EXPECT_EQ(r.status, k.status) << pakmora_status_name(r.status) << ": " << r.error;
    if (!k.error.empty() || k.status == PAKMORA_OK) {
      EXPECT_EQ(r.error, k.error);
    }
    if (!k.message.empty()) {
      EXPECT_NE(std::find(r.debug.begin(), r.debug.end(), k.message), r.debug.end()) << k.message;
    }
    EXPECT_EQ(r.out_exists, k.out_exists);
    EXPECT_LE(r.largest_allocation, kSmallAllocation);
    if (k.status == PAKMORA_OK && k.op == Op::kDecompress) expect_sound_raw_pack(r.out, false);
  }
}

// Region reads as well take no buffer that a size record asks for and the
// stored bytes cannot fill.
TEST(Faults, RegionReadOfAHugeClaim) {
  TempDir dir;
  const std::string path = dir.file("huge.pack");
  const std::vector<uint8_t> literals = {0x40, 'a', 'b', 'c', 'd'};
  write_file(path, packmaker::build_pack({{"huge", 15, 2048, 2047, 0, 0, literals}}, 0, 0));
  uint8_t pixel[4];
  g_largest = 0;
  g_watching = true;
  const int rc = pakmora_read_region(path.c_str(), "huge", 0, 0, 0, 1, 1, pixel, sizeof pixel);
  g_watching = false;
  EXPECT_EQ(rc, PAKMORA_ERR_MALFORMED);
  EXPECT_LE(g_largest.load(), kSmallAllocation);
}

// Outputs that cannot be written and inputs that are no files.
// Memory short on the worker threads alone: the job goes on with one worker
// and gives what one worker gives, for any worker count.
TEST(Faults, WorkersShortOfMemoryFallBackToOne) {
  if (!kCanRefuse) GTEST_SKIP() << "malloc is the sanitizer's here";
  TempDir dir;
  std::vector<packmaker::SamplePicture> pics;
  for (uint32_t k = 0; k < 6; ++k) {
    packmaker::SamplePicture p{"big" + std::to_string(k), 11, 300, 200, 64, 64, {}};
    p.payload = packmaker::make_large_pixels(300, 200, 4, 50 + k);
    pics.push_back(p);
  }
  for (uint8_t tiled : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(tiled ? "tiled" : "untiled");
    const std::string in = dir.file("in"), packed = dir.file("packed"), back = dir.file("back");
    write_file(in, packmaker::build_pack(pics, tiled, 2));
    const JobResult one = run_job(Op::kCompress, in, packed, 1);
    ASSERT_EQ(one.status, PAKMORA_OK);
    const JobResult one_back = run_job(Op::kDecompress, packed, back, 1);
    ASSERT_EQ(one_back.status, PAKMORA_OK);
    g_job_thread = std::this_thread::get_id();
    g_fail_off_thread = 64 * 1024;
    const JobResult many = run_job(Op::kCompress, in, packed, 4);
    const JobResult many_back = run_job(Op::kDecompress, packed, back, 4);
    g_fail_off_thread = 0;
    for (const auto *pair : {&one, &one_back}) {
      const JobResult &a = *pair, &b = pair == &one ? many : many_back;
      EXPECT_EQ(b.status, a.status) << b.error;
      EXPECT_EQ(b.debug, a.debug);
      EXPECT_TRUE(b.out == a.out);
    }
  }
}

TEST(Faults, PathsThatCannotServe) {
  TempDir dir;
  const std::vector<uint8_t> raw = packmaker::build_pack(small_pictures(), 1, 1);
  const std::string in = dir.file("in.pack"), folder = dir.file("folder");
  write_file(in, raw);
  fs::create_directory(folder);
  const std::string packed = dir.file("in.pz");
  ASSERT_EQ(run_job(Op::kCompress, in, packed, 1).status, PAKMORA_OK);

  struct Case {
    const char *name;
    Op op;
    std::string in, out;
    int status;
    std::string error, message;
  };
  const std::string missing = dir.file("no/such/folder/out");
  std::vector<Case> cases;
  for (Op op : {Op::kCompress, Op::kDecompress, Op::kDump}) {
    const std::string src = op == Op::kDecompress ? packed : in;
    cases.push_back({"output on the full device", op, src, "/dev/full", PAKMORA_ERR_WRITE,
                     "write failed: /dev/full", ""});
    cases.push_back({"input is a folder", op, folder, dir.file("out"), PAKMORA_ERR_OPEN,
                     "cannot open input " + folder + ": it is a folder",
                     "open " + folder + " failed\n\n"});
    cases.push_back({"output is a folder", op, src, folder, PAKMORA_ERR_OPEN,
                     "cannot open output " + folder, "open " + folder + " failed\n\n"});
    cases.push_back({"output folder missing", op, src, missing, PAKMORA_ERR_OPEN,
                     "cannot open output " + missing, "open " + missing + " failed\n\n"});
  }
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.name) + " (" + op_name(k.op) + ")");
    const bool is_file = fs::is_regular_file(k.in);
    const std::vector<uint8_t> before = is_file ? read_file(k.in) : std::vector<uint8_t>();
    for (int workers : {1, 2, 8}) {
      SCOPED_TRACE(workers);
      JobResult r = run_job(k.op, k.in, k.out, workers);
      expect_reported(r);
      EXPECT_EQ(r.status, k.status) << pakmora_status_name(r.status) << ": " << r.error;
      if (!k.error.empty()) {
        EXPECT_EQ(r.error, k.error);
      }
      if (!k.message.empty()) {
        EXPECT_NE(std::find(r.debug.begin(), r.debug.end(), k.message), r.debug.end());
      }
      if (is_file) {
        EXPECT_EQ(read_file(k.in), before);
      }
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(exists(dir.file("out")));
    EXPECT_FALSE(exists(dir.file("no")));
  }
}

// A folder path that makes each message longer than the 1,534 characters of
// the classic message buffer: the messages and the outcome carry it whole.
TEST(Faults, PathsLongerThanAMessage) {
#ifdef _WIN32
  GTEST_SKIP() << "paths above MAX_PATH, and /dev/full: POSIX only";
#endif
  TempDir dir;
  std::string deep = dir.file("");
  while (deep.size() < 1700) deep += std::string(100, 'd') + "/";
  fs::create_directories(deep);
  const std::string in = deep + "in.pack", out = deep + "out.pz", back = deep + "back.pack";
  const std::vector<uint8_t> raw = packmaker::build_pack(small_pictures(), 0, 0);
  write_file(in, raw);

  JobResult r = run_job(Op::kCompress, in, out, 1);
  EXPECT_EQ(r.status, PAKMORA_OK) << r.error;
  r = run_job(Op::kDecompress, out, back, 2);
  EXPECT_EQ(r.status, PAKMORA_OK) << r.error;
  EXPECT_EQ(r.out, read_file(back));

  const std::string absent = deep + std::string(150, 'a');
  for (int workers : {1, 8}) {
    r = run_job(Op::kDecompress, absent, out, workers);
    EXPECT_EQ(r.status, PAKMORA_ERR_OPEN);
    EXPECT_EQ(r.error, "cannot open input " + absent);
    ASSERT_FALSE(r.debug.empty());
    EXPECT_EQ(r.debug.front(), "open " + absent + " failed\n\n");
    EXPECT_GT(r.debug.front().size(), 1536u);
  }

  // A write failure reported with the whole long path.
  const std::string full = deep + "full";
  fs::create_symlink("/dev/full", full);
  for (int workers : {1, 8}) {
    r = run_job(Op::kCompress, in, full, workers);
    EXPECT_EQ(r.status, PAKMORA_ERR_WRITE);
    EXPECT_EQ(r.error, "write failed: " + full);
    EXPECT_NE(std::find(r.debug.begin(), r.debug.end(), "write failed: " + full + "\n\n"),
              r.debug.end());
  }
  EXPECT_EQ(read_file(in), raw);
}

}  // namespace
