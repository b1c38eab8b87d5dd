// SPDX-License-Identifier: MIT
// The build pipeline on several workers: the same pack, header, depfile,
// table and messages for any -j; build --compress the same bytes as build
// then compress; a broken picture stops every -j at the same picture with
// the same message; a signal mid-build leaves nothing.  And the library's
// one-entry compression, which build --compress stands on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "jpeg_maker.h"
#include "packmaker.h"
#include "pakmora.h"
#include "png_writer.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace pakmora_builder;
using testing_support::read_file;
using testing_support::ToolRun;
using testing_support::write_file;

// A w x h RGBA picture, smooth with some noise (so it deflates like a
// photo); opaque unless alpha.
std::vector<uint8_t> picture(uint32_t w, uint32_t h, uint32_t seed, bool alpha) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  uint32_t noise = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      noise = noise * 1103515245u + 12345u;
      uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 3 + seed + (noise >> 28)), p[1] = uint8_t(y * 2 + (noise >> 29));
      p[2] = uint8_t((x + y) / 2 + seed * 7), p[3] = alpha ? uint8_t(x * 255 / w) : 255;
    }
  return rgba;
}

std::set<std::string> tree(const fs::path &root) {
  std::set<std::string> names;
  for (const auto &e : fs::recursive_directory_iterator(root))
    names.insert(e.path().lexically_relative(root).string());
  return names;
}

// The summary line's time is the one thing a run may change.
std::string without_time(const std::string &text) {
  return std::regex_replace(text, std::regex(" in [0-9.]+ s"), " in T s");
}

class BuildWorkers : public testing_support::ToolTest {
 protected:
  // A folder of n pictures of several sizes, opaque and not, and one JPEG
  // block (p007): enough that pictures finish out of order on many workers.
  std::string folder(const std::string &name, int n, uint32_t large = 96) {
    const std::string dir = file(name);
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i) {
      char stem[16];
      std::snprintf(stem, sizeof stem, "p%03d", i);
      const uint32_t w = i % 5 == 0 ? large : 8 + uint32_t(i % 7) * 9, h = i % 3 ? w : w / 2 + 1;
      const std::vector<uint8_t> rgba = picture(w, h, uint32_t(i), i % 2 == 1);
      std::string error;
      EXPECT_TRUE(
          write_png(dir + "/" + stem + ".png", rgba.data(), w, h, PixelLayout::kRgba8888, &error))
          << error;
    }
    return dir;
  }
};

TEST_F(BuildWorkers, SameOutputsForAnyWorkerCount) {
  // Files under 64 KiB (read whole while planning) and over it (read again).
  const std::string dir = folder("in", 40, 260);
  ASSERT_GT(fs::file_size(dir + "/p005.png"), 64u * 1024);
  ASSERT_LT(fs::file_size(dir + "/p001.png"), 64u * 1024);
  struct Mode {
    const char *label;
    std::vector<std::string> args;
  };
  const Mode modes[] = {
      {"raw", {}},  // layouts chosen from the pixels: each block placed after the one before
      {"bgra8888", {"--layout", "bgra8888"}},  // sizes known up front: blocks placed at once
      {"compressed bgra8888", {"--layout", "bgra8888", "--compress"}},
      {"rgb565 diffusion", {"--layout", "rgb565", "--dither", "diffusion"}},
      {"tiled lz4", {"--tiled", "lz4", "--tile", "16x16"}},
  };
  for (const Mode &m : modes) {
    SCOPED_TRACE(m.label);
    std::vector<uint8_t> pack, header, depfile;
    std::string out, err;
    for (const char *j : {"1", "2", "7", "64"}) {
      SCOPED_TRACE(std::string("-j") + j);
      std::vector<std::string> args = {"build", dir,         "-o",        file("p.pack"),
                                       "-f",    "--header",  file("p.h"), "-j",
                                       j,       "--depfile", file("p.d")};
      args.insert(args.end(), m.args.begin(), m.args.end());
      const ToolRun r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      if (pack.empty()) {
        pack = read_file(file("p.pack")), header = read_file(file("p.h"));
        depfile = read_file(file("p.d")), out = r.out, err = without_time(r.err);
        continue;
      }
      EXPECT_EQ(read_file(file("p.pack")), pack);
      EXPECT_EQ(read_file(file("p.h")), header);
      EXPECT_EQ(read_file(file("p.d")), depfile);
      EXPECT_EQ(r.out, out);
      EXPECT_EQ(without_time(r.err), err);
    }
  }
}

// build --compress writes what compress makes of build's raw pack, on any
// number of workers, tiled or not (by the header's method or each picture's
// smallest), with or without --raw-out.
TEST_F(BuildWorkers, CompressedBuildEqualsBuildThenCompress) {
  const std::string dir = folder("in", 24, 200);
  // auto: each picture by its smallest method, from a raw pack that says LZ4.
  for (const char *tiled : {"", "rle", "lz4", "raw", "auto"}) {
    SCOPED_TRACE(std::string("tiled ") + tiled);
    const bool automatic = std::string(tiled) == "auto";
    std::vector<std::string> extra;
    if (*tiled) extra = {"--tiled", tiled, "--tile", "32x32"};
    std::vector<std::string> args = {"build", dir, "-o", file("raw.pack"), "-f", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (automatic) args[args.size() - 3] = "lz4";
    ASSERT_EQ(run(args).status, 0);
    std::vector<std::string> compress = {"compress", file("raw.pack"), file("want.pack"), "-f",
                                         "-q"};
    if (automatic) compress.insert(compress.end(), {"--method", "auto"});
    ASSERT_EQ(run(compress).status, 0);
    const std::vector<uint8_t> want = read_file(file("want.pack"));
    for (const char *j : {"1", "3", "64"}) {
      SCOPED_TRACE(std::string("-j") + j);
      std::vector<std::string> c = {"build",      dir,  "-o", file("c.pack"), "-f",
                                    "--compress", "-j", j,    "--raw-out",    file("r.pack")};
      c.insert(c.end(), extra.begin(), extra.end());
      const ToolRun r = run(c);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(file("c.pack")), want);
      EXPECT_EQ(read_file(file("r.pack")), read_file(file("raw.pack")));
      EXPECT_NE(r.out.find("stored"), std::string::npos);
    }
    // Without --raw-out no raw pack is left anywhere.
    const std::set<std::string> before = tree(work.file(""));
    std::vector<std::string> c = {"build", dir, "-o", file("c.pack"), "-f", "-q", "--compress"};
    c.insert(c.end(), extra.begin(), extra.end());
    ASSERT_EQ(run(c).status, 0);
    EXPECT_EQ(read_file(file("c.pack")), want);
    EXPECT_EQ(tree(work.file("")), before);
  }
}

// With -v, build --compress says what compress says of the raw pack, line
// for line, at any -j: each entry's line, a JPEG block's, the totals.
TEST_F(BuildWorkers, CompressedBuildSaysWhatCompressSays) {
  const std::string dir = folder("in", 9, 40);
  write_file(dir + "/photo.jpg", jpeg_maker::make_jpeg());
  auto lines = [](const std::string &text, const std::string &drop) {
    std::string kept;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      if (line.rfind(drop, 0) != 0 || line.find(" entries") == std::string::npos)
        kept += line + "\n";
    }
    return kept;
  };
  for (const char *tiled : {"", "lz4", "auto"}) {
    SCOPED_TRACE(std::string("tiled ") + tiled);
    const bool automatic = std::string(tiled) == "auto";
    std::vector<std::string> extra;
    if (*tiled) extra = {"--tiled", tiled};
    std::vector<std::string> args = {"build", dir, "-o", file("raw.pack"), "-f", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (automatic) args.back() = "lz4";
    ASSERT_EQ(run(args).status, 0);
    std::vector<std::string> compress = {"-v", "compress", file("raw.pack"), file("want.pack"),
                                         "-f"};
    if (automatic) compress.insert(compress.end(), {"--method", "auto"});
    const ToolRun c = run(compress);
    ASSERT_EQ(c.status, 0) << c.err;
    const std::string want = lines(c.err, "compress: ");
    EXPECT_NE(want.find("\nphoto "), std::string::npos) << want;
    for (const char *j : {"1", "4"}) {
      std::vector<std::string> b = {"-v", "build",      dir,  "-o", file("c.pack"),
                                    "-f", "--compress", "-j", j};
      b.insert(b.end(), extra.begin(), extra.end());
      const ToolRun r = run(b);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(lines(r.err, "build: "), want) << j;
    }
  }
}

// Two broken pictures (p012 and p017: whole headers, damaged pixel data):
// every -j stops at p012 with the same message and exit status as one
// worker, and no output, temporary or raw pack is left.
TEST_F(BuildWorkers, BrokenPictureStopsEveryWorkerCountAlike) {
  const std::string dir = folder("in", 30);
  for (const char *broken : {"p012.png", "p017.png"}) {
    std::vector<uint8_t> bytes = read_file(dir + "/" + broken);
    ASSERT_GT(bytes.size(), 60u);
    for (size_t i = 41; i < bytes.size() - 12; ++i) bytes[i] ^= 0x5a;  // past IHDR
    write_file(dir + "/" + broken, bytes);
  }
  std::string first_err;
  for (const char *j : {"1", "2", "7", "64"}) {
    for (bool compress : {false, true}) {
      SCOPED_TRACE(std::string("-j") + j + (compress ? " --compress" : ""));
      const std::set<std::string> before = tree(work.file(""));
      std::vector<std::string> args = {"build", dir, "-o", file("p.pack"), "-j", j};
      if (compress) args.push_back("--compress");
      const ToolRun r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("p012.png: a broken PNG file"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("p017"), std::string::npos) << r.err;
      if (first_err.empty()) first_err = r.err;
      EXPECT_EQ(r.err, first_err);
      EXPECT_EQ(tree(work.file("")), before);
    }
  }
}

#ifndef _WIN32
// One file under several paths (its own, through "..", a link to it, a
// linked folder) is stored once, by the first item that names it, whatever
// the number of threads that look at the files: the same pack at every -j.
TEST_F(BuildWorkers, AFileUnderSeveralPathsIsStoredOnceAtAnyWorkerCount) {
  const std::string dir = folder("in", 40);
  fs::create_directories(dir + "/sub");
  fs::create_symlink("p003.png", dir + "/alias.png");
  fs::create_symlink(".", dir + "/same");
  const std::string manifest = dir + "/pakmora.toml";
  {
    std::FILE *f = std::fopen(manifest.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "[[picture]]\nfile = \"p003.png\"\n"
        "[[picture]]\nfile = \"sub/../p004.png\"\n"
        "[[picture]]\nfile = \"alias.png\"\n"          // p003 again
        "[[picture]]\nfile = \"same/p00[3-6].png\"\n"  // p003, p004 again; p005, p006
        "[[picture]]\nfile = \"p0*.png\"\n",           // all but the 4 above
        f);
    std::fclose(f);
  }
  std::vector<uint8_t> pack;
  std::string out;
  for (const char *j : {"1", "2", "7", "64"}) {
    SCOPED_TRACE(std::string("-j") + j);
    const ToolRun r = run({"build", manifest, "-o", file("p.pack"), "-f", "-j", j});
    ASSERT_EQ(r.status, 0) << r.err;
    if (pack.empty()) {
      pack = read_file(file("p.pack")), out = r.out;
      EXPECT_NE(r.err.find("build: 40 entries"), std::string::npos) << r.err;
      EXPECT_NE(r.out.find("same/p005.png"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("alias.png"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(read_file(file("p.pack")), pack);
    EXPECT_EQ(r.out, out);
  }
}
#endif

// Faults found while the files are looked at (on the workers) and planned,
// before any picture is made: a file that is no picture, an old pack in
// place of an output.  Every -j says what one worker says, with the same
// status, and leaves the earlier pack as it was and nothing beside it.
TEST_F(BuildWorkers, PlanningFaultStopsEveryWorkerCountAlike) {
  const std::string dir = folder("in", 70);  // files enough for several threads to look
  write_file(dir + "/p035.png", std::vector<uint8_t>(100, 'x'));
  write_file(dir + "/p052.png", std::vector<uint8_t>(3, 0));
  const std::vector<uint8_t> old_pack(4096, 7);
  write_file(file("p.pack"), old_pack);
  std::string first_err;
  for (const char *j : {"1", "2", "7", "64"}) {
    SCOPED_TRACE(std::string("-j") + j);
    const std::set<std::string> before = tree(work.file(""));
    const ToolRun r = run({"build", dir, "-o", file("p.pack"), "-f", "-j", j});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("p035.png: neither a PNG nor a JPEG file"), std::string::npos) << r.err;
    if (first_err.empty()) first_err = r.err;
    EXPECT_EQ(r.err, first_err);
    EXPECT_EQ(tree(work.file("")), before);
    EXPECT_EQ(read_file(file("p.pack")), old_pack);
  }
}

// A 16000 x 16000 picture (its header alone: nothing would decode it) in
// the middle of a folder: too large for an entry at any layout, it fails
// before any picture is decoded, at every -j, with today's message; with
// masks (one byte a pixel, the smallest it could take) too.
TEST_F(BuildWorkers, HugePictureFailsBeforeDecoding) {
  const std::string dir = folder("in", 12);
  std::vector<uint8_t> huge = read_file(dir + "/p001.png");
  const uint32_t side = 16000;
  const uint8_t size[8] = {0, 0, uint8_t(side >> 8), uint8_t(side),
                           0, 0, uint8_t(side >> 8), uint8_t(side)};
  std::memcpy(&huge[16], size, 8);  // the CRC no longer matches: never read that far
  write_file(dir + "/p005.png", huge);
  for (const char *j : {"1", "8"}) {
    for (const char *masks : {"none", "a8"}) {
      SCOPED_TRACE(std::string("-j") + j + " masks " + masks);
      const ToolRun r =
          run({"build", dir, "-o", file("p.pack"), "-j", j, "--masks", masks, "--compress"});
      EXPECT_EQ(r.status, 1);
      const std::string bytes = std::to_string(uint64_t(side) * side * (*masks == 'a' ? 1 : 2));
      EXPECT_NE(r.err.find("p005.png: " + bytes +
                           " bytes of payload; an entry holds at most 16777211 (24-bit length)"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(fs::exists(file("p.pack")));
    }
  }
}

#ifndef _WIN32
// A build ended by a signal while its pictures are being made leaves
// nothing: no output, no temporary beside it, nothing in TMPDIR.
TEST_F(BuildWorkers, SignalMidBuildLeavesNothing) {
  const std::string dir = folder("in", 60, 400);
  testing_support::TempDir tmp;
  for (const char *j : {"1", "4"}) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string("-j") + j + " " + strsignal(sig));
      const fs::path out = fs::path(file("out"));
      fs::create_directories(out);
      const std::set<std::string> before = tree(out);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0), dup2(devnull, 1), dup2(devnull, 2);
        setenv("TMPDIR", tmp.file("").c_str(), 1);
        signal(sig, SIG_DFL);
        const std::string o = (out / "p.pack").string();
        execl(PAKMORA_CLI_PATH, PAKMORA_CLI_PATH, "build", dir.c_str(), "-o", o.c_str(), "-j", j,
              "--compress", static_cast<char *>(nullptr));
        _exit(127);
      }
      // The pack's temporary has its table and some pictures: mid-build.
      bool busy = false;
      for (int i = 0; i < 200000 && !busy; ++i) {
        for (const auto &e : fs::directory_iterator(out)) {
          std::error_code ec;
          busy = busy || fs::file_size(e.path(), ec) > 16 + 16 * 60 + 4096;
        }
        if (!busy) std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
      kill(pid, sig);
      int status = 0;
      waitpid(pid, &status, 0);
      if (!busy) GTEST_SKIP() << "the build ended before it could be stopped";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_EQ(tree(out), before);
      EXPECT_EQ(tree(fs::path(tmp.file("x")).parent_path()), std::set<std::string>());
    }
  }
}
#endif

// ---- pakmora_compress_entry --------------------------------------------------

// Every entry of the shared test pictures, untiled and tiled with each
// method, compressed one at a time: the payload, length and type the pack
// compressor stores for it.
TEST(CompressEntry, EachEntryAsThePackCompressorStoresIt) {
  testing_support::TempDir dir;
  pakmora_options quiet{};
  quiet.sink = [](int, const char *, void *) {};
  for (uint8_t method : {0, 1, 2, 3}) {
    SCOPED_TRACE(int(method));
    const uint8_t tiled = method ? 1 : 0;
    const std::vector<uint8_t> raw =
        packmaker::build_pack(packmaker::test_pictures(), tiled, method);
    write_file(dir.file("raw.pack"), raw);
    std::string in = dir.file("raw.pack"), out = dir.file("c.pack");
    ASSERT_EQ(pakmora_compress_file(in.c_str(), out.c_str(), &quiet), PAKMORA_OK);
    const std::vector<uint8_t> want = read_file(out);
    pakmora_entry_coder *coder = pakmora_entry_coder_new();
    ASSERT_NE(coder, nullptr);
    const size_t count = size_t(raw[4] | raw[5] << 8);
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const uint8_t *rec = raw.data() + 16 + 16 * i;
      const uint32_t offset =
          uint32_t(rec[0] | rec[1] << 8 | rec[2] << 16 | uint32_t(rec[3]) << 24);
      const uint8_t *stored = want.data() + 16 + 16 * i;
      const uint32_t at =
          uint32_t(stored[0] | stored[1] << 8 | stored[2] << 16 | uint32_t(stored[3]) << 24);
      const uint32_t length = uint32_t(stored[4] | stored[5] << 8 | stored[15] << 16);
      const uint8_t *payload = nullptr;
      uint32_t size = 0;
      int type = -1;
      ASSERT_EQ(pakmora_compress_entry(coder, tiled, method, rec, raw.data() + offset,
                                       raw.size() - offset, &payload, &size, &type),
                PAKMORA_OK)
          << pakmora_entry_coder_error(coder);
      EXPECT_EQ(type, stored[6]);
      ASSERT_EQ(size + 4, length);
      EXPECT_EQ(std::memcmp(want.data() + at + 4, payload, size), 0);
      // Its line last, as compression says it.
      int channel = -1, n = 0;
      const char *text = nullptr, *last = nullptr;
      while (pakmora_entry_coder_message(coder, n, &channel, &text)) last = text, ++n;
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(channel, PAKMORA_CHANNEL_DEBUG);
      EXPECT_NE(std::string(last).find(" -> " + std::to_string(size) + " ("), std::string::npos)
          << last;
    }
    pakmora_entry_coder_free(coder);
  }
}

TEST(CompressEntry, RefusesWhatItCannotRead) {
  pakmora_entry_coder *coder = pakmora_entry_coder_new();
  ASSERT_NE(coder, nullptr);
  // A 4x4 picture of type 11 (64 bytes of payload) given 20 bytes.
  uint8_t rec[16] = {0, 0, 0, 0, 68, 0, 11, 'p', 'i', 'c'};
  std::vector<uint8_t> block(20, 0);
  block[0] = 4, block[2] = 4;
  const uint8_t *payload = nullptr;
  uint32_t size = 0;
  int type = 0;
  EXPECT_EQ(
      pakmora_compress_entry(coder, 0, 0, rec, block.data(), block.size(), &payload, &size, &type),
      PAKMORA_ERR_ARGUMENT);
  EXPECT_NE(std::string(pakmora_entry_coder_error(coder)).find("entry pic"), std::string::npos);
  rec[4] = 2;  // a stored length below 4
  EXPECT_EQ(
      pakmora_compress_entry(coder, 0, 0, rec, block.data(), block.size(), &payload, &size, &type),
      PAKMORA_ERR_NOT_PACK);
  EXPECT_EQ(pakmora_compress_entry(coder, 0, 0, nullptr, block.data(), block.size(), &payload,
                                   &size, &type),
            PAKMORA_ERR_ARGUMENT);
  pakmora_entry_coder_free(coder);
  pakmora_entry_coder_free(nullptr);
}

}  // namespace
