// SPDX-License-Identifier: MIT
// The C job API: each call a job of its own, with per-call options, giving
// byte for byte what the class members give, and touching nothing of the
// module-wide job; its progress callback, its stop, the status sentences.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "internal.h"
#include "packmaker.h"
#include "test_support.h"

using namespace testing_support;

extern "C" int pakmora_c_header_job(const char *in, const char *out, int workers);

namespace {

// Everything a host sees of one job.
struct Seen {
  std::vector<uint8_t> output;
  std::vector<std::string> debug, console;
  int status;
  std::string error;
  bool operator==(const Seen &o) const {
    return output == o.output && debug == o.debug && console == o.console && status == o.status &&
           error == o.error;
  }
};

enum class Op { kCompress, kPayloads, kDecompress, kList };

struct Collected {
  std::vector<std::string> debug, console;
};

extern "C" void collect(int channel, const char *text, void *user) {
  Collected &c = *static_cast<Collected *>(user);
  (channel == PAKMORA_CHANNEL_CONSOLE ? c.console : c.debug).push_back(text);
}

int run_c(Op op, const std::string &in, const std::string &out, pakmora_options o) {
  o.payloads_only = op == Op::kPayloads;
  switch (op) {
    case Op::kCompress:
    case Op::kPayloads: return pakmora_compress_file(in.c_str(), out.c_str(), &o);
    case Op::kDecompress: return pakmora_decompress_file(in.c_str(), out.c_str(), &o);
    case Op::kList: return pakmora_list_file(in.c_str(), out.c_str(), &o);
  }
  return 0;
}

Seen through_c(Op op, const std::string &in, const std::string &out, int workers) {
  Collected c;
  pakmora_options o{};
  o.workers = workers;
  o.sink = collect;
  o.sink_user = &c;
  Seen s;
  s.status = run_c(op, in, out, o);
  s.error = pakmora_job_error();
  s.output = exists(out) ? read_file(out) : std::vector<uint8_t>{};
  s.debug = c.debug;
  s.console = c.console;
  return s;
}

Seen through_class(Op op, const std::string &in, const std::string &out, int workers) {
  std::string a = in, b = out;
  pakmora_set_workers(workers);
  pakmora::module_job().settings.every_worker = true;
  Seen s;
  {
    MessageLog log;
    Pakmora lib;
    switch (op) {
      case Op::kCompress: lib.res_pic_compress(c(a), c(b), true); break;
      case Op::kPayloads: lib.res_pic_compress(c(a), c(b), false); break;
      case Op::kDecompress: lib.res_pic_decompress(c(a), c(b)); break;
      case Op::kList: lib.res_pic_dump(c(a), c(b)); break;
    }
    s.debug = log.debug;
    s.console = log.console;
  }
  pakmora_set_workers(1);
  pakmora::module_job().settings.every_worker = false;
  s.status = pakmora_last_status();
  s.error = pakmora_last_error();
  s.output = exists(out) ? read_file(out) : std::vector<uint8_t>{};
  return s;
}

// Packs of every kind: untiled, each tile method, an unknown method (the
// console line), and one cut short (a failure part way).
std::vector<std::pair<std::string, std::vector<uint8_t>>> packs() {
  const auto &pics = packmaker::test_pictures();
  std::vector<uint8_t> cut = packmaker::build_pack(pics, 1, 2);
  cut.resize(cut.size() - 3000);
  return {{"untiled", packmaker::build_pack(pics, 0, 0)},
          {"rle", packmaker::build_pack(pics, 1, 1)},
          {"lz4", packmaker::build_pack(pics, 1, 2)},
          {"raw", packmaker::build_pack(pics, 1, 3)},
          {"unknown method", packmaker::build_pack(pics, 1, 9)},
          {"cut short", cut}};
}

class JobApi : public ::testing::Test {
 protected:
  TempDir dir;
  std::string in = dir.file("in.pack"), packed = dir.file("packed"), out = dir.file("out");
};

TEST_F(JobApi, GivesWhatTheMembersGive) {
  for (const auto &p : packs()) {
    write_file(in, p.second);
    for (int workers : {1, 4}) {
      SCOPED_TRACE(p.first + ", " + std::to_string(workers) + " workers");
      for (Op op : {Op::kCompress, Op::kPayloads, Op::kList}) {
        const Seen a = through_class(op, in, out, workers);
        const Seen b = through_c(op, in, out, workers);
        EXPECT_TRUE(a == b) << int(op);
      }
      through_class(Op::kCompress, in, packed, 1);
      const Seen a = through_class(Op::kDecompress, packed, out, workers);
      const Seen b = through_c(Op::kDecompress, packed, out, workers);
      EXPECT_TRUE(a == b) << "decompress";
    }
  }
}

// The listing handed to a receiver: the bytes of the listing file, the same
// messages, no output opened; a receiver that fails fails the job once.
struct Received {
  std::string bytes;
  int calls = 0, fail_at = -1;
};

extern "C" int receive(void *user, const void *bytes, size_t length) {
  Received &r = *static_cast<Received *>(user);
  if (r.calls++ == r.fail_at) return 1;
  r.bytes.append(static_cast<const char *>(bytes), length);
  return 0;
}

TEST_F(JobApi, ListingToAReceiver) {
  for (const auto &p : packs()) {
    SCOPED_TRACE(p.first);
    write_file(in, p.second);
    std::remove(out.c_str());
    pakmora_options o{};
    Collected to_file, to_receiver;
    o.sink = collect;
    o.sink_user = &to_file;
    const int a = pakmora_list_file(in.c_str(), out.c_str(), &o);
    Received r;
    o.sink_user = &to_receiver;
    const int b = pakmora_list_to(in.c_str(), receive, &r, &o);
    EXPECT_EQ(a, b);
    const std::vector<uint8_t> listing = read_file(out);  // none when the pack is none
    EXPECT_EQ(r.bytes, std::string(listing.begin(), listing.end()));
    EXPECT_EQ(to_file.debug, to_receiver.debug);
  }
  write_file(in, packmaker::build_pack(packmaker::test_pictures(), 0, 0));
  Received r;
  r.fail_at = 2;
  pakmora_options quiet{};
  Collected said;
  quiet.sink = collect;
  quiet.sink_user = &said;
  EXPECT_EQ(pakmora_list_to(in.c_str(), receive, &r, &quiet), PAKMORA_ERR_WRITE);
  EXPECT_EQ(std::string(pakmora_job_error()), "write failed: the listing's receiver took no more");
  EXPECT_EQ(r.calls, 3);  // not asked again after it failed
  EXPECT_EQ(pakmora_list_to(in.c_str(), nullptr, nullptr, &quiet), PAKMORA_ERR_ARGUMENT);
}

TEST_F(JobApi, LeavesTheModuleWideJobAlone) {
  write_file(in, packmaker::build_pack(packmaker::test_pictures(), 0, 0));
  std::string missing = dir.file("missing");
  Pakmora lib;
  {
    MessageLog log;
    lib.res_pic_dump(c(missing), c(out));
    // A C job with default options says nothing to the module's sink.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pakmora_compress_file(in.c_str(), packed.c_str(), nullptr), PAKMORA_OK);
    const std::string err = ::testing::internal::GetCapturedStderr();
#ifdef _WIN32
    EXPECT_EQ(err, "");  // OutputDebugStringA's: scripts/windows-test.sh reads it under Wine
#else
    EXPECT_NE(err.find("compress: "), std::string::npos);
#endif
    EXPECT_EQ(log.debug.size(), 2u);  // the failed dump's two lines only
  }
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_OPEN);
  EXPECT_EQ(std::string(pakmora_last_error()), "cannot open input " + missing);
  EXPECT_EQ(pakmora_workers(), 1);
}

TEST_F(JobApi, ReportsItsFailuresByStatusAndText) {
  const std::string missing = dir.file("missing");
  pakmora_options quiet{};
  Collected said;
  quiet.sink = collect;
  quiet.sink_user = &said;
  EXPECT_EQ(pakmora_decompress_file(missing.c_str(), out.c_str(), &quiet), PAKMORA_ERR_OPEN);
  // A C job's text ends with the system's reason; the members' texts do not.
  EXPECT_EQ(std::string(pakmora_job_error()),
            "cannot open input " + missing + ": No such file or directory");
  EXPECT_FALSE(exists(out));
  EXPECT_EQ(pakmora_list_file(nullptr, out.c_str(), &quiet), PAKMORA_ERR_ARGUMENT);
  EXPECT_EQ(pakmora_compress_file(in.c_str(), nullptr, &quiet), PAKMORA_ERR_ARGUMENT);
  EXPECT_EQ(std::string(pakmora_job_error()), "compress: an input and an output path are needed");
  write_file(in, packmaker::build_pack(packmaker::test_pictures(), 0, 0));
  EXPECT_EQ(pakmora_compress_file(in.c_str(), out.c_str(), &quiet), PAKMORA_OK);
  EXPECT_EQ(std::string(pakmora_job_error()), "");
#ifndef _WIN32
  // A full disk: the C job says why, the member as it always has.
  EXPECT_EQ(pakmora_compress_file(in.c_str(), "/dev/full", &quiet), PAKMORA_ERR_WRITE);
  EXPECT_EQ(std::string(pakmora_job_error()), "write failed: /dev/full: No space left on device");
  std::string full = "/dev/full";
  {
    MessageLog log;
    Pakmora().res_pic_compress(c(in), c(full), true);
  }
  EXPECT_EQ(std::string(pakmora_last_error()), "write failed: /dev/full");
#endif
}

// The caller's error buffer gets the text pakmora_job_error gives, cut to
// fit and always ended; a success leaves "" in it.
TEST_F(JobApi, HandsTheFailureTextToTheCallersBuffer) {
  const std::string missing = dir.file("missing");
  const std::string expected = "cannot open input " + missing + ": No such file or directory";
  Collected said;
  struct Case {
    size_t size;
    std::string text;
  } cases[] = {{512, expected}, {expected.size() + 1, expected}, {8, expected.substr(0, 7)},
               {1, ""}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.size);
    std::vector<char> buffer(k.size + 4, 'x');
    pakmora_options o{};
    o.sink = collect;
    o.sink_user = &said;
    o.error = buffer.data();
    o.error_size = k.size;
    EXPECT_EQ(pakmora_decompress_file(missing.c_str(), out.c_str(), &o), PAKMORA_ERR_OPEN);
    EXPECT_EQ(std::string(buffer.data()), k.text);
    EXPECT_EQ(std::string(pakmora_job_error()), expected);
    EXPECT_EQ(buffer[k.size], 'x');  // nothing past the size given
  }
  write_file(in, packmaker::build_pack(packmaker::test_pictures(), 0, 0));
  char buffer[64] = "stale";
  pakmora_options o{};
  o.sink = collect;
  o.sink_user = &said;
  o.error = buffer;
  o.error_size = sizeof buffer;
  EXPECT_EQ(pakmora_compress_file(in.c_str(), out.c_str(), &o), PAKMORA_OK);
  EXPECT_EQ(std::string(buffer), "");
}

uint64_t stored_payload_bytes(const std::vector<uint8_t> &pack) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < pakmora::get_u16(pack.data() + 4); ++i)
    sum += pakmora::read_entry(pack.data() + 16 + 16 * i).length - 4;
  return sum;
}

struct Progress {
  std::vector<int> entries;
  int count = -1;
  uint64_t last_in = 0, last_out = 0;
  bool grew = true;  // bytes never went back
  int stop_after = -1;
};

extern "C" int on_progress(void *user, int entry, int count, uint64_t in, uint64_t out) {
  Progress &p = *static_cast<Progress *>(user);
  p.entries.push_back(entry);
  p.count = count;
  if (in < p.last_in || out < p.last_out) p.grew = false;
  p.last_in = in;
  p.last_out = out;
  return entry != p.stop_after;
}

TEST_F(JobApi, ProgressComesOncePerEntryInTableOrder) {
  const auto &pics = packmaker::test_pictures();
  write_file(in, packmaker::build_pack(pics, 1, 2));
  const int count = int(pics.size());
  std::vector<int> order(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) order[size_t(i)] = i;
  for (Op op : {Op::kCompress, Op::kList, Op::kDecompress}) {
    for (int workers : {1, 4}) {
      SCOPED_TRACE(std::to_string(int(op)) + ", " + std::to_string(workers) + " workers");
      Progress p;
      pakmora_options o{};
      Collected said;
      o.workers = workers;
      o.sink = collect;
      o.sink_user = &said;
      o.progress = on_progress;
      o.progress_user = &p;
      const std::string &from = op == Op::kDecompress ? packed : in;
      const std::string &to = op == Op::kCompress ? packed : out;
      ASSERT_EQ(run_c(op, from, to, o), PAKMORA_OK);
      EXPECT_EQ(p.entries, order);
      EXPECT_EQ(p.count, count);
      EXPECT_TRUE(p.grew);
      // The last call has every byte: a listing's all, a pack's all but the
      // table written again in place.
      EXPECT_EQ(p.last_out, read_file(to).size());
      // Bytes in: the payloads as stored (decompression), the table and size
      // records (a listing).
      if (op == Op::kDecompress) {
        EXPECT_EQ(p.last_in, stored_payload_bytes(read_file(from)));
      }
      if (op == Op::kList) {
        EXPECT_EQ(p.last_in, uint64_t(16 + 20 * count));
      }
    }
  }
}

// A stop asked at entry k: the job ends there with a status of its own, the
// same for any worker count, having written entries 0..k and said their lines.
TEST_F(JobApi, ProgressCanStopTheJob) {
  const auto &pics = packmaker::test_pictures();
  write_file(in, packmaker::build_pack(pics, 0, 0));
  std::vector<Seen> seen;
  for (int workers : {1, 3}) {
    Progress p;
    p.stop_after = 1;
    Collected said;
    pakmora_options o{};
    o.workers = workers;
    o.sink = collect;
    o.sink_user = &said;
    o.progress = on_progress;
    o.progress_user = &p;
    Seen s;
    s.status = pakmora_compress_file(in.c_str(), out.c_str(), &o);
    s.error = pakmora_job_error();
    s.output = read_file(out);
    s.debug = said.debug;
    seen.push_back(s);
    EXPECT_EQ(p.entries, (std::vector<int>{0, 1}));
  }
  const Seen &s = seen[0];
  EXPECT_EQ(s.status, PAKMORA_ERR_STOPPED);
  EXPECT_EQ(s.error,
            "stopped by the progress callback after entry 2 of " + std::to_string(pics.size()));
  ASSERT_EQ(s.debug.size(), 4u);  // two entry lines, the stop, the sizes
  EXPECT_EQ(s.debug[2], s.error + "\n\n");
  EXPECT_EQ(s.debug[3].rfind("file size: ", 0), 0u);
  // Header, placeholder table and two blocks; no summary, no final table.
  const std::vector<uint8_t> whole = through_c(Op::kCompress, in, packed, 1).output;
  const uint32_t third = pakmora::read_entry(whole.data() + 16 + 2 * 16).offset;
  ASSERT_EQ(s.output.size(), third);
  EXPECT_TRUE(std::equal(s.output.begin() + 16 + 16 * long(pics.size()), s.output.end(),
                         whole.begin() + 16 + 16 * long(pics.size())));
  EXPECT_TRUE(seen[0] == seen[1]);
}

TEST(JobApiStatus, EveryStatusHasANameAndASentence) {
  std::vector<std::string> sentences;
  for (int status = PAKMORA_ERR_STOPPED; status <= PAKMORA_OK; ++status) {
    const std::string name = pakmora_status_name(status), sentence = pakmora_strerror(status);
    EXPECT_NE(name, "unknown") << status;
    EXPECT_EQ(sentence.back(), '.') << status;
    for (const std::string &other : sentences) EXPECT_NE(sentence, other) << status;
    sentences.push_back(sentence);
  }
  EXPECT_STREQ(pakmora_status_name(PAKMORA_ERR_STOPPED), "stopped");
  for (int other : {1, -16, -1000, 12345}) {
    EXPECT_STREQ(pakmora_status_name(other), "unknown");
    EXPECT_NE(pakmora_strerror(other), nullptr);
    EXPECT_EQ(std::find(sentences.begin(), sentences.end(), pakmora_strerror(other)),
              sentences.end());
  }
  EXPECT_STREQ(pakmora_version(), PAKMORA_VERSION);
}

// The header compiles as C, and a C host runs a job with options.
TEST_F(JobApi, WorksFromC) {
  write_file(in, packmaker::build_pack(packmaker::test_pictures(), 1, 1));
  EXPECT_EQ(pakmora_c_header_job(in.c_str(), out.c_str(), 2), PAKMORA_OK);
  EXPECT_TRUE(read_file(out) == through_c(Op::kCompress, in, packed, 1).output);
}

// Two jobs on two threads at once give exactly what each gives alone (run
// under ThreadSanitizer with the worker tests).
TEST(JobApiWorkers, TwoJobsOnTwoThreadsGiveWhatTheyGiveInTurn) {
  TempDir dir;
  const auto all = packs();
  struct Work {
    Op op;
    std::string in, out;
    int workers;
  };
  std::vector<Work> works;
  for (size_t k = 0; k < 4; ++k) {
    const std::string in = dir.file("in" + std::to_string(k));
    write_file(in, all[k].second);
    works.push_back({Op::kCompress, in, dir.file("a" + std::to_string(k)), int(k % 2) + 1});
    works.push_back({Op::kList, in, dir.file("b" + std::to_string(k)), 1});
  }
  std::vector<Seen> alone;
  for (const Work &w : works) alone.push_back(through_c(w.op, w.in, w.out, w.workers));
  for (size_t k = 0; k + 1 < works.size(); k += 2) {
    Seen a, b;
    const Work &wa = works[k], &wb = works[k + 1];
    std::thread other([&] { b = through_c(wb.op, wb.in, wb.out + "-2", wb.workers); });
    a = through_c(wa.op, wa.in, wa.out + "-2", wa.workers);
    other.join();
    EXPECT_TRUE(a == alone[k]) << k;
    EXPECT_TRUE(b == alone[k + 1]) << k + 1;
  }
  // And two compressions with several workers each.
  Seen a, b;
  std::thread other([&] { b = through_c(Op::kCompress, works[2].in, dir.file("x"), 3); });
  a = through_c(Op::kCompress, works[4].in, dir.file("y"), 3);
  other.join();
  EXPECT_TRUE(a == alone[4]);
  EXPECT_TRUE(b == alone[2]);
}

}  // namespace

namespace {

// A message sink that calls the class back while its job runs: every such
// call is refused, and the running job goes on as if nothing had happened.
struct Reentry {
  std::vector<std::string> debug;
  bool inside = false, tried = false;
  std::string in, out;
  int open = 99, close = 99;
};

extern "C" void calls_back(int channel, const char *text, void *user) {
  Reentry &r = *static_cast<Reentry *>(user);
  if (channel == PAKMORA_CHANNEL_DEBUG) r.debug.push_back(text);
  if (r.inside || r.tried) return;
  r.inside = r.tried = true;
  Pakmora lib;
  std::string in = r.in, out = r.out;
  lib.res_pic_dump(c(in), c(out));
  lib.res_pic_compress(c(in), c(out), true);
  lib.res_pic_decompress(c(in), c(out));
  r.open = lib.res_pic_open(c(in), c(out), false);
  r.close = lib.res_pic_close();
  r.inside = false;
}

TEST(JobGuard, AJobStartedWhileOneRunsIsRefused) {
  TempDir dir;
  const std::string in = dir.file("in.pack"), out = dir.file("out"), ref = dir.file("ref");
  write_file(in, packmaker::build_pack(packmaker::test_pictures(), 1, 2));
  const Seen alone = through_class(Op::kCompress, in, ref, 1);
  ASSERT_EQ(alone.status, PAKMORA_OK);

  Reentry r;
  r.in = in;
  r.out = dir.file("nested");
  pakmora_set_log_sink(calls_back, &r);
  std::string a = in, b = out;
  Pakmora lib;
  lib.res_pic_compress(c(a), c(b), true);
  pakmora_set_log_sink(nullptr, nullptr);

  EXPECT_EQ(r.open, PAKMORA_ERR_RUNNING);
  EXPECT_EQ(r.close, PAKMORA_ERR_RUNNING);
  EXPECT_FALSE(exists(r.out));
  EXPECT_EQ(pakmora_last_status(), PAKMORA_OK);
  EXPECT_TRUE(read_file(out) == alone.output);
  // The job's own messages, with one refusal after the first for each call.
  std::vector<std::string> expected = alone.debug;
  const char *refused[] = {"dump", "compress", "decompress", "res_pic_open", "res_pic_close"};
  auto at = expected.begin() + 1;
  for (const char *what : refused)
    at = expected.insert(at,
                         std::string(what) + ": another job is running; this one is refused\n\n") +
         1;
  EXPECT_EQ(r.debug, expected);
}

TEST(JobGuard, AnOpenPackHoldsTheJobUntilItIsClosed) {
  TempDir dir;
  std::string in = dir.file("in.pack"), out = dir.file("out"), other = dir.file("other");
  write_file(in, packmaker::build_pack(packmaker::test_pictures(), 0, 0));
  MessageLog log;
  Pakmora lib;
  ASSERT_EQ(lib.res_pic_open(c(in), c(out), false), 0);
  EXPECT_EQ(lib.res_pic_open(c(in), c(other), true), PAKMORA_ERR_RUNNING);  // nothing leaks
  lib.res_pic_dump(c(in), c(other));
  EXPECT_FALSE(exists(other));
  EXPECT_EQ(lib.res_pic_close(), 0);
  lib.res_pic_dump(c(in), c(other));
  EXPECT_EQ(pakmora_last_status(), PAKMORA_OK);
  EXPECT_TRUE(exists(other));
  EXPECT_EQ(lib.res_pic_close(), 0);  // nothing open: still fine
}

}  // namespace

namespace {

// The output's 2 GiB limit, on a writer placed just below it (no gigabytes
// on disk): the write that would cross it writes nothing and stops the job.
TEST(OutputLimit, AWriteThatWouldReach2GiBStopsTheJob) {
  TempDir dir;
  const std::string in = dir.file("in.pack"), out = dir.file("out");
  write_file(in, packmaker::build_pack(packmaker::test_pictures(), 0, 0));
  pakmora::Job &job = pakmora::module_job();
  MessageLog log;
  ASSERT_TRUE(pakmora::job_begin(job, "compress", in.c_str(), out.c_str(), true));
  pakmora::OutputWriter writer{&job, out.c_str(), pakmora::kMaxOutput - 20, false};
  const uint8_t bytes[32] = {0};
  EXPECT_EQ(pakmora::output_write(writer, bytes, 20), 0);  // up to the limit
  EXPECT_EQ(writer.position, pakmora::kMaxOutput);
  EXPECT_EQ(pakmora::output_write(writer, bytes, 1), PAKMORA_ERR_WRITE);
  EXPECT_EQ(writer.position, pakmora::kMaxOutput);
  EXPECT_EQ(pakmora::output_write(writer, bytes, 1), PAKMORA_ERR_WRITE);  // stays stopped
  const std::string said =
      "output " + out + " would reach 2 GiB: offsets and sizes in a pack are 32-bit";
  EXPECT_EQ(job.outcome.text, said);
  pakmora::job_end(job);
  EXPECT_EQ(pakmora_last_status(), PAKMORA_ERR_WRITE);
  ASSERT_GE(log.debug.size(), 2u);
  EXPECT_EQ(log.debug[log.debug.size() - 2], said + "\n\n");
  EXPECT_EQ(read_file(out).size(), 20u);  // nothing of the crossing write
}

}  // namespace
