// SPDX-License-Identifier: MIT
// Damaged packs and unusable paths through the pakmora tool: each failure
// exits 1 with one "pakmora: ..." line that says what is wrong, leaves the
// input as it was, and leaves no output and no temporary file behind; with
// several workers the tool says the same as with one.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "internal.h"
#include "packmaker.h"
#include "pakmora.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using packmaker::PixelKind;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::ToolRun;
using testing_support::write_file;

class CliFaults : public testing_support::ToolTest {
 protected:
  // Every name below the work folder: leftovers and temporary files show.
  std::set<std::string> names() const {
    std::set<std::string> all;
    const fs::path root = fs::path(file("x")).parent_path();
    for (const auto &e : fs::recursive_directory_iterator(root))
      all.insert(fs::relative(e.path(), root).string());
    return all;
  }

  // A raw pack of four small pictures, and the tool's compressed form of it.
  void make_packs(uint8_t tiled, uint8_t method) {
    const std::vector<packmaker::SamplePicture> pictures = {
        packmaker::make_picture("ramp", 32, PixelKind::kGradient, 12, 5, 4, 4, 7),
        packmaker::make_picture("dots", 11, PixelKind::kNoise, 6, 6, 4, 4, 8),
        packmaker::make_picture("bars", 1, PixelKind::kStripes, 9, 4, 8, 2, 9),
        {"shot", 38, 1, 1, 0, 0, packmaker::make_jpeg_block(32, 24, 8, 5)},
    };
    raw = packmaker::build_pack(pictures, tiled, method);
    write_file(file("in.pack"), raw);
    ToolRun r = run({"-q", "compress", "-f", file("in.pack"), file("in.pz")});
    ASSERT_EQ(r.status, 0) << r.err;
    packed = read_file(file("in.pz"));
  }

  // Runs the command args quietly; one that takes workers with -j 1 and with
  // -j 8, expecting the same exit status and error line.  Returns the first
  // run.
  ToolRun run_both(const std::vector<std::string> &args) {
    std::vector<std::string> one = {"-q"};
    one.insert(one.end(), args.begin(), args.end());
    const std::string &command = args[0];
    if (command != "compress" && command != "decompress" && command != "verify") return run(one);
    std::vector<std::string> eight = one;
    one.insert(one.begin() + 2, {"-j", "1"});
    eight.insert(eight.begin() + 2, {"-j", "8"});
    ToolRun a = run(one), b = run(eight);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.err, b.err);
    return a;
  }

  std::vector<uint8_t> raw, packed;
};

bool one_error_line(const ToolRun &r) {
  return r.err.rfind("pakmora: ", 0) == 0 && r.err.find('\n') + 1 == r.err.size();
}

// Byte damage through the tool: the compressed pack cut at boundaries and
// between them, and each byte of its header and table flipped.
TEST_F(CliFaults, DamagedPacksFailCleanly) {
  for (uint8_t tiled : {0, 1}) {
    SCOPED_TRACE(tiled ? "tiled" : "whole");
    make_packs(tiled, 2);
    const size_t table_end = 16 + 16 * size_t(pakmora::get_u16(packed.data() + 4));
    // Cuts around each boundary (header, table, every block and payload);
    // flips of the header's count and flags and of every record's offset,
    // length, type and name.  The library's own tests take every byte.
    std::set<size_t> cuts = {0, 1, 3, 4, 5, 15, 16, 17, table_end - 1, table_end, table_end + 1};
    std::set<size_t> flips = {0, 3, 4, 5, 13, 14};
    for (size_t e = 16; e < table_end; e += 16) {
      const size_t at = pakmora::get_u32(packed.data() + e);
      const size_t end = at + 4 + pakmora::get_u16(packed.data() + e + 4);
      for (size_t len : {at, at + 3, at + 4, at + 5, end - 1}) cuts.insert(len);
      for (size_t i : {0, 1, 4, 5, 6, 7, 15}) flips.insert(e + i);
    }
    std::vector<std::vector<uint8_t>> damaged;
    for (size_t len : cuts)
      if (len < packed.size()) damaged.emplace_back(packed.begin(), packed.begin() + long(len));
    for (size_t i : flips) {
      damaged.push_back(packed);
      damaged.back()[i] ^= 0xFF;
    }
    const std::string in = file("bad.pz"), out = file("out.pack");
    for (size_t k = 0; k < damaged.size(); k++) {
      SCOPED_TRACE("damaged input " + std::to_string(k) + ", " + std::to_string(damaged[k].size()) +
                   " bytes");
      write_file(in, damaged[k]);
      const std::set<std::string> before = names();
      ToolRun r = run_both({"decompress", "-f", in, out});
      ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
      EXPECT_EQ(read_file(in), damaged[k]);
      if (r.status == 1) {
        EXPECT_TRUE(one_error_line(r)) << r.err;
        EXPECT_EQ(r.err.rfind("pakmora: decompress: ", 0), 0u) << r.err;
        EXPECT_EQ(names(), before);
      } else {
        fs::remove(out);
      }
      ToolRun l = run({"-q", "list", in});
      ASSERT_TRUE(l.status == 0 || l.status == 1) << l.status << l.err;
      if (l.status == 1) {
        EXPECT_TRUE(one_error_line(l)) << l.err;
        EXPECT_EQ(l.out, "");
      }
      EXPECT_EQ(names(), before);
    }
  }
}

// The output on a device that is always full, and on one that takes
// everything: written in place, never replaced by a file nor removed.  As
// root the devices are made in the work folder, so that a fault cannot
// replace the system's own.
TEST_F(CliFaults, OutputOnDevices) {
#ifdef _WIN32
  GTEST_SKIP() << "/dev/full and /dev/null: POSIX only";
#endif
  make_packs(1, 1);
  std::string full = "/dev/full", null = "/dev/null";
#ifndef _WIN32
  if (geteuid() == 0 && mknod(file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 &&
      mknod(file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    full = file("full");
    null = file("null");
  }
#endif
  const std::set<std::string> before = names();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string pack = file("in.pack"), pz = file("in.pz");
  const std::string nospace = ": No space left on device\n";  // the system's reason
  const Case cases[] = {
      {{"compress", "-f", pack, full}, 1, "pakmora: compress: write failed: " + full + nospace},
      {{"compress", "-f", "--payloads-only", pack, full},
       1,
       "pakmora: compress: write failed: " + full + nospace},
      {{"decompress", "-f", pz, full}, 1, "pakmora: decompress: write failed: " + full + nospace},
      {{"list", "-f", pack, "-o", full}, 1, "pakmora: list: write failed: " + full + nospace},
      // A device is written in place, -f or not: nothing of it is replaced.
      {{"compress", pack, full}, 1, "pakmora: compress: write failed: " + full + nospace},
      {{"compress", pack, null}, 0, ""},
      {{"compress", "-f", pack, null}, 0, ""},
      {{"decompress", "-f", pz, null}, 0, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args.back());
    ToolRun r = run_both(k.args);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.err, k.err);
    EXPECT_TRUE(fs::is_character_file(full));
    EXPECT_TRUE(fs::is_character_file(null));
    EXPECT_EQ(read_file(pack), raw);
    EXPECT_EQ(names(), before);
  }
  // A listing on standard output that cannot be written.
  ToolRun r = testing_support::run_tool(
      "/bin/sh",
      {"-c", "exec " + testing_support::shell_quote(PAKMORA_CLI_PATH) + " -q list " +
                 testing_support::shell_quote(pack) + " >/dev/full"},
      io);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("pakmora: list: write to standard output failed", 0), 0u) << r.err;
  EXPECT_EQ(names(), before);
}

// Inputs and outputs that are folders, missing folders, and the input as
// its own output.
TEST_F(CliFaults, PathsThatCannotServe) {
  make_packs(0, 0);
  fs::create_directory(file("folder"));
  const std::string pack = file("in.pack"), pz = file("in.pz"), folder = file("folder");
  const std::string missing = file("no/such/out");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"compress", folder, file("out")}, "compress: " + folder + " is a folder"},
      {{"decompress", folder, file("out")}, "decompress: " + folder + " is a folder"},
      {{"list", folder}, "list: " + folder + " is a folder"},
      {{"list", folder, "-o", file("out")}, "list: " + folder + " is a folder"},
      {{"verify", folder}, "verify: " + folder + " is a folder"},
      {{"compress", "-f", pack, folder}, "compress: " + folder + " is a folder"},
      {{"decompress", "-f", pz, folder}, "decompress: " + folder + " is a folder"},
      {{"list", "-f", pack, "-o", folder}, "list: " + folder + " is a folder"},
      {{"compress", pack, missing},
       "compress: cannot create a file in " + file("no/such") + ": No such file or directory"},
      {{"decompress", pz, missing},
       "decompress: cannot create a file in " + file("no/such") + ": No such file or directory"},
      {{"list", pack, "-o", missing},
       "list: cannot create a file in " + file("no/such") + ": No such file or directory"},
      {{"compress", "-f", pack, pack},
       "compress: " + pack + " is the input; refusing to overwrite it"},
      {{"decompress", "-f", pz, pz},
       "decompress: " + pz + " is the input; refusing to overwrite it"},
      {{"list", "-f", pack, "-o", pack},
       "list: " + pack + " is the input; refusing to overwrite it"},
  };
  const std::set<std::string> before = names();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args.back());
    ToolRun r = run_both(k.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pakmora: " + k.err + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(pack), raw);
    EXPECT_EQ(read_file(pz), packed);
    EXPECT_EQ(names(), before);
  }
}

// Paths longer than the library's 1,534-character message buffer, and a
// file name at the system's limit: the jobs work, and failures name the
// whole path.
TEST_F(CliFaults, LongPaths) {
#ifdef _WIN32
  GTEST_SKIP() << "paths above MAX_PATH: POSIX only";
#endif
  make_packs(1, 3);
  std::string deep = file("");
  while (deep.size() < 1700) deep += std::string(120, 'p') + "/";
  fs::create_directories(deep);
  const std::string in = deep + "in.pack", name(250, 'n');
  write_file(in, raw);
  const std::vector<std::vector<std::string>> working = {
      {"compress", in, deep + name},
      {"decompress", deep + name, deep + "back.pack"},
      {"list", in, "-o", deep + "list.txt"},
      {"verify", in},
      {"compress", "--payloads-only", file("in.pack"), file(std::string(255, 'q'))},
  };
  for (const auto &args : working) {
    SCOPED_TRACE(args[0]);
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(read_file(deep + name), packed);
  EXPECT_EQ(read_file(in), raw);
  const std::set<std::string> before = names();

  const std::string absent = deep + std::string(200, 'a');
  ToolRun r = run_both({"decompress", absent, deep + "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "pakmora: decompress: cannot open input " + absent + ": No such file or directory\n");
  r = run_both({"list", absent});
  EXPECT_EQ(r.err, "pakmora: list: cannot open input " + absent + ": No such file or directory\n");
  EXPECT_EQ(names(), before);

  // A write failure on a long path names it whole.
  fs::create_symlink("/dev/full", deep + "full");
  r = run_both({"compress", "-f", in, deep + "full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pakmora: compress: write failed: " + deep + "full: No space left on device\n");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_EQ(names().size(), before.size() + 1);
}

}  // namespace
