// SPDX-License-Identifier: MIT
// What the tool writes into a folder it fills (unpack, preview) and beside
// its outputs (build): never through a link or into a pipe, never over an
// input, all or nothing, nothing left by a failure or a signal; hostile
// packs and manifests that would take all memory or stack; and costs that
// grow with the entries no faster than n log n.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <lz4.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "packmaker.h"
#include "pakmora.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using packmaker::PixelKind;
using packmaker::SamplePicture;
using testing_support::read_file;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::ToolRun;
using testing_support::write_file;

// Every name below root with its bytes ("->" and the target for a link):
// what a run must leave as it found.
std::map<std::string, std::string> snapshot(const fs::path &root) {
  std::map<std::string, std::string> all;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return all;
  for (const auto &e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(root).string();
    const fs::file_status st = fs::symlink_status(e.path());
    if (fs::is_symlink(st))
      all[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (fs::is_regular_file(st)) {
      const std::vector<uint8_t> b = read_file(e.path().string());
      all[name] = std::string(b.begin(), b.end());
    } else {
      all[name] = fs::is_directory(st) ? "folder" : "other";
    }
  }
  return all;
}

std::vector<SamplePicture> pictures(int n, uint32_t seed, uint16_t side = 4) {
  std::vector<SamplePicture> p;
  for (int i = 0; i < n; ++i)
    p.push_back(packmaker::make_picture("p" + std::to_string(i), 11, PixelKind::kNoise, side, side,
                                        side, side, seed + uint32_t(i)));
  return p;
}

// The tool under /bin/sh, for ulimit and trap; prefix comes first ("...;
// exec" to run the tool in the shell's process).
ToolRun run_shell(const std::string &prefix, const std::vector<std::string> &args,
                  const TempDir &io) {
  std::string cmd = prefix + " " + shell_quote(PAKMORA_CLI_PATH);
  for (const std::string &a : args) cmd += " " + shell_quote(a);
  return testing_support::run_tool("/bin/sh", {"-c", cmd}, io);
}

class FileSafety : public testing_support::ToolTest {};

// A link or a pipe in DIR under the name of an output: without -f an error
// naming it, nothing written anywhere; with -f the name itself replaced by
// the file, what the link names untouched.  A pipe is never opened (the run
// would wait for a reader forever).
TEST_F(FileSafety, FolderOutputsNeverGoThroughLinksOrIntoPipes) {
  write_file(file("in.pack"), packmaker::build_pack(pictures(2, 1), 0, 0));
  struct Command {
    const char *what;
    std::vector<std::string> names;  // outputs in DIR
  };
  const Command commands[] = {
      {"unpack", {"000-p0.png", "pakmora.toml"}},
      {"preview", {"001-p1.png", "index.html"}},
  };
  enum Kind { kDangling, kToAFile, kPipe };
  for (const Command &c : commands)
    for (const std::string &name : c.names)
      for (Kind kind : {kDangling, kToAFile, kPipe})
        for (bool force : {false, true}) {
          SCOPED_TRACE(std::string(c.what) + " " + name + " kind " + std::to_string(kind) +
                       (force ? " -f" : ""));
          const fs::path dir = file("dir"), victim = file("victim");
          fs::remove_all(dir), fs::remove_all(victim);
          fs::create_directory(dir), fs::create_directory(victim);
          const fs::path at = dir / name;
          if (kind == kPipe) {
            ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
          } else {
            if (kind == kToAFile) write_file((victim / "x").string(), {'o', 'l', 'd'});
            fs::create_symlink("../victim/x", at);
          }
          const auto victim_before = snapshot(victim);
          std::vector<std::string> args = {"-q", c.what, file("in.pack"), "-o", dir.string()};
          if (force) args.push_back("-f");
          // A run that opens the pipe would block: the shell's timeout ends it.
          ToolRun r = run_shell("timeout -s KILL 60", args, io);
          EXPECT_EQ(snapshot(victim), victim_before);
          if (!force) {
            EXPECT_EQ(r.status, 1) << r.err;
            testing_support::expect_one_error_line(r, at.string());
            EXPECT_NE(r.err.find(kind == kPipe ? "no regular file" : "symbolic link"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(snapshot(dir).size(), 1u);  // the name as it was, nothing added
            continue;
          }
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
          for (const auto &e : snapshot(dir))
            EXPECT_EQ(e.first.find(".pakmora-"), std::string::npos);
        }
}

// Two packs with the same file names, the second with a large picture among
// small ones.
void write_two_packs(const TempDir &work) {
  write_file(work.file("a.pack"), packmaker::build_pack(pictures(5, 1), 0, 0));
  std::vector<SamplePicture> b = pictures(5, 100);
  b[3] = packmaker::make_picture("p3", 11, PixelKind::kNoise, 256, 256, 256, 256, 7);
  write_file(work.file("b.pack"), packmaker::build_pack(b, 0, 0));
}

// unpack -f over an earlier unpack that fails part way (here: a file too
// large for the process's limit) leaves the earlier unpack exactly as it
// was, so build DIR still makes its pack.
TEST_F(FileSafety, FailedUnpackOverAnEarlierOneLeavesItWhole) {
  write_two_packs(work);
  ASSERT_EQ(run({"-q", "unpack", file("a.pack"), "-o", file("dir")}).status, 0);
  const auto before = snapshot(file("dir"));
  // The 256x256 noise PNG is over 200 KB; the limit, 64 KB, is well above
  // every other file.  SIGXFSZ ignored: the write fails with EFBIG.
  ToolRun r = run_shell("trap '' XFSZ; ulimit -f 128; exec",
                        {"-q", "unpack", "-f", file("b.pack"), "-o", file("dir")}, io);
  EXPECT_EQ(r.status, 1) << r.err;
  testing_support::expect_one_error_line(r, "003-p3.png");
  EXPECT_EQ(snapshot(file("dir")), before);
  r = run({"-q", "build", file("dir"), "-o", file("again.pack")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file("again.pack")), read_file(file("a.pack")));
}

// A signal during unpack (SIGTERM sent, SIGXFSZ from the file size limit)
// ends it by that signal and leaves nothing of it: no new folder, no
// temporary, the earlier unpack whole.
TEST_F(FileSafety, SignalsDuringUnpackLeaveNothing) {
  write_two_packs(work);
  ASSERT_EQ(run({"-q", "unpack", file("a.pack"), "-o", file("old")}).status, 0);
  const auto old = snapshot(file("old"));
  struct Case {
    const char *what;
    std::string prefix;  // the shell's part: the limit, or a kill once a temporary shows
    std::string dir;
    bool force;
  };
  const std::string tool = shell_quote(PAKMORA_CLI_PATH);
  const std::string big = shell_quote(file("big.pack"));
  {
    // Many pictures, so that a SIGTERM lands in the middle.
    write_file(file("big.pack"), packmaker::build_pack(pictures(3000, 5), 0, 0));
  }
  const Case cases[] = {
      {"SIGXFSZ, new folder", "ulimit -f 128; exec", file("new"), false},
      {"SIGXFSZ, over the earlier unpack", "ulimit -f 128; exec", file("old"), true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::string> args = {"-q", "unpack", file("b.pack"), "-o", k.dir};
    if (k.force) args.push_back("-f");
    ToolRun r = run_shell(k.prefix, args, io);
    EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;  // ended by the signal, as the shell says
    EXPECT_EQ(snapshot(file("new")), (std::map<std::string, std::string>()));
    EXPECT_EQ(snapshot(file("old")), old);
  }
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "SIGTERM, over the earlier unpack" : "SIGTERM, new folder");
    const std::string dir = force ? file("old") : file("new");
    // The tool in the background, killed once its first temporary shows.
    const std::string cmd =
        tool + " -q unpack " + big + " -o " + shell_quote(dir) + (force ? " -f" : "") +
        " & pid=$!; i=0; while [ $i -lt 20000 ] && ! ls -a " + shell_quote(dir) +
        " 2>/dev/null | grep -q pakmora-; do i=$((i+1)); done; kill -TERM $pid; wait $pid; "
        "echo $?";
    ToolRun r = testing_support::run_tool("/bin/sh", {"-c", cmd}, io);
    EXPECT_EQ(r.out, "143\n") << r.err;  // 128 + SIGTERM
    EXPECT_EQ(snapshot(file("new")), (std::map<std::string, std::string>()));
    EXPECT_EQ(snapshot(file("old")), old);
  }
}

// The compressed type code of a 4-byte pixel type.
int lz4_type() {
  Pakmora lib;
  return lib.res_pic_compress_type(11);
}

// 2 GB of address space, so that a run that takes memory for a declared
// size fails here rather than wakes the machine's OOM killer.  Not under the
// sanitizers, which reserve far more than that for themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const char kMemoryLimit[] = "exec";
#else
const char kMemoryLimit[] = "ulimit -v 2000000 2>/dev/null; exec";
#endif

// unpack checks a picture's declared size against its stored bytes before
// it takes memory for it, and holds one picture at a time.
TEST_F(FileSafety, UnpackTakesMemoryForOnePictureAtATime) {
  // 40 bytes declaring a 65535x65535 picture of 4-byte pixels.
  SamplePicture huge{"huge", uint8_t(lz4_type()), 65535, 65535, 0, 0, {0, 0, 0, 0}};
  write_file(file("huge.pack"), packmaker::build_pack({huge}, 0, 0));
  ASSERT_EQ(fs::file_size(file("huge.pack")), 40u);
  ToolRun r = run_shell(kMemoryLimit, {"unpack", file("huge.pack"), "-o", file("huge")}, io);
  EXPECT_EQ(r.status, 1) << r.err;
  testing_support::expect_one_error_line(r,
                                         "65535x65535 pixels of 4 bytes, more than its 4 "
                                         "stored bytes can hold");
  EXPECT_FALSE(fs::exists(file("huge")));

  // 48 pictures of 4 MiB each in one small pack (one LZ4 block of zeros,
  // stored 48 times): all at once would take 192 MiB.
  std::vector<uint8_t> zeros(1024 * 1024 * 4), block(size_t(LZ4_compressBound(int(zeros.size()))));
  block.resize(size_t(LZ4_compress_default(reinterpret_cast<const char *>(zeros.data()),
                                           reinterpret_cast<char *>(block.data()),
                                           int(zeros.size()), int(block.size()))));
  std::vector<SamplePicture> flat;
  for (int i = 0; i < 48; ++i)
    flat.push_back({"f" + std::to_string(i), uint8_t(lz4_type()), 1024, 1024, 0, 0, block});
  write_file(file("flat.pack"), packmaker::build_pack(flat, 0, 0));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(PAKMORA_CLI_PATH, PAKMORA_CLI_PATH, "-q", "unpack", file("flat.pack").c_str(), "-o",
          file("flat").c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(snapshot(file("flat")).size(), 49u);
  EXPECT_LT(usage.ru_maxrss, 96 * 1024) << "KiB at the peak";
}

// build refuses an output that is an input or another output, before
// anything is written: the inputs and every output path stay as they were.
TEST_F(FileSafety, BuildOutputsAreNeitherInputsNorEachOther) {
  write_file(file("in.pack"), packmaker::build_pack(pictures(3, 1), 0, 0));
  ASSERT_EQ(run({"-q", "unpack", file("in.pack"), "-o", file("src")}).status, 0);
  const std::string pic = file("src/001-p1.png");
  fs::create_symlink(pic, file("link.png"));
  write_file(file("old.pack"), {'o', 'l', 'd'});
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"-o", pic, "-f"}, "-o " + pic + " is the input " + pic},
      {{"-o", file("link.png"), "-f"}, "is the input " + pic},
      {{"-o", file("o.pack"), "--header", pic, "-f"}, "--header " + pic + " is the input"},
      {{"-o", file("o.pack"), "--depfile", pic, "-f"}, "--depfile " + pic + " is the input"},
      {{"-o", file("o.pack"), "--header", file("src/pakmora.toml"), "-f"}, "is the manifest"},
      {{"-o", file("o.pack"), "--depfile", file("o.pack")},
       "--depfile " + file("o.pack") + " is -o"},
      {{"-o", file("o.pack"), "--header", file("h.h"), "--depfile", file("h.h")},
       "--depfile " + file("h.h") + " is --header"},
      {{"-o", file("old.pack"), "--compress", "--raw-out", file("old.pack"), "-f"},
       "--raw-out " + file("old.pack") + " is -o"},
      {{"-o", file("o.pack"), "--compress", "--raw-out", file("link.png"), "-f"}, "is the input"},
  };
  for (const Case &k : cases) {
    std::string shown;
    for (const std::string &a : k.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const auto before = snapshot(work.file(""));
    std::vector<std::string> args = {"-q", "build", file("src")};
    args.insert(args.end(), k.args.begin(), k.args.end());
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    testing_support::expect_one_error_line(r, k.says);
    EXPECT_EQ(snapshot(work.file("")), before);
  }
  // The outputs that may be: all four, together.
  ToolRun r = run({"-q", "build", file("src"), "-o", file("o.pack"), "--compress", "--raw-out",
                   file("raw.pack"), "--header", file("h.h"), "--depfile", file("d.d")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file("raw.pack")), read_file(file("in.pack")));
  for (const char *f : {"o.pack", "h.h", "d.d"}) EXPECT_TRUE(fs::exists(file(f))) << f;
}

// A folder where a text file is read: one error line naming it.
TEST_F(FileSafety, FolderWhereATextFileIsRead) {
  write_file(file("in.pack"), packmaker::build_pack(pictures(2, 1), 0, 0));
  fs::create_directory(file("folder"));
  const std::string folder = file("folder");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"verify", "--hash", folder, file("in.pack")}, 1},
      {{"header", folder, "-o", file("h.h")}, 1},
      {{"preview", "--layouts", folder, file("in.pack"), "-o", file("pv")}, 2},
      {{"unpack", "--layouts", folder, file("in.pack"), "-o", file("up")}, 2},
      {{"extract", "--layouts", folder, file("in.pack"), "p0", "-o", file("x.png")}, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args[1]);
    ToolRun r = run(k.args);
    EXPECT_EQ(r.status, k.status) << r.err;
    testing_support::expect_one_error_line(r, folder + " is a folder");
  }
}

// Manifests nested deeper than 256 are manifest errors naming where, not a
// crash of the reader.
TEST_F(FileSafety, DeepManifestsAreRefused) {
  const std::string deep =
      "{\"pack\": " + std::string(100000, '[') + std::string(100000, ']') + "}\n";
  write_file(file("deep.json"), std::vector<uint8_t>(deep.begin(), deep.end()));
  ToolRun r = run({"-q", "build", file("deep.json"), "-o", file("out.pack")});
  EXPECT_EQ(r.status, 2) << r.err;
  testing_support::expect_one_error_line(r, file("deep.json") +
                                                ":1: tables and arrays nested "
                                                "deeper than 256 levels");
  EXPECT_FALSE(fs::exists(file("out.pack")));
}

// SIGTERM at random moments into a preview on 8 threads: the process always
// ends by the signal, soon, and leaves nothing.  Bounded in rounds and time.
TEST_F(FileSafety, SignalsAtRandomTimesIntoAParallelPreview) {
  write_file(file("in.pack"), packmaker::build_pack(pictures(4000, 3), 0, 0));
  std::mt19937 random(std::random_device{}());
  const auto start = std::chrono::steady_clock::now();
  int rounds = 0;
  for (; rounds < 40 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3);
       ++rounds) {
    const fs::path dir = file("pv");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int s = 1; s < 32; ++s) signal(s, SIG_DFL);
      execl(PAKMORA_CLI_PATH, PAKMORA_CLI_PATH, "-q", "preview", "-j", "8", file("in.pack").c_str(),
            "-o", dir.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
    kill(pid, SIGTERM);
    int status = 0;
    pid_t got = 0;
    for (int i = 0; i < 2000 && (got = waitpid(pid, &status, WNOHANG)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (got == 0) {
      kill(pid, SIGKILL), waitpid(pid, &status, 0);
      FAIL() << "round " << rounds << ": no end 10 s after SIGTERM";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {  // done before the signal
      fs::remove_all(dir);
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "round " << rounds;
    ASSERT_FALSE(fs::exists(fs::symlink_status(dir))) << "round " << rounds;
  }
  EXPECT_GT(rounds, 0);
}

// ---- costs against entries -------------------------------------------------

double seconds_of(const std::function<void()> &f) {
  const auto t = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Each command's time at 65,535 entries against 1,000: linear (65x) or n log
// n, never quadratic (4,300x).  The bound is generous (200x plus a second)
// so a loaded machine does not fail it.  Names all alike, and "#define "
// among them, as a hostile header text would have them.
TEST_F(FileSafety, CommandsGrowWithEntriesNoFasterThanNLogN) {
  // Files in memory where the system has a folder for them: preview and
  // unpack make one file per entry, and what is measured is the tool, not
  // the disk.
  const char *old_tmpdir = std::getenv("TMPDIR");
  const std::string saved = old_tmpdir ? old_tmpdir : "";
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
    setenv("TMPDIR", "/dev/shm", 1);
  TempDir here;
  if (old_tmpdir)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  auto file = [&](const std::string &name) { return here.file(name); };
  auto pack = [&](int n, const std::string &path) {
    std::vector<SamplePicture> p;
    for (int i = 0; i < n; ++i)
      p.push_back(packmaker::make_picture(i % 2 ? "#define " : "same", 30, PixelKind::kFlat, 1, 1,
                                          1, 1, 0));
    write_file(path, packmaker::build_pack(p, 0, 0));
  };
  pack(1000, file("small.pack"));
  pack(65535, file("large.pack"));
  struct Command {
    const char *what;
    std::function<std::vector<std::string>(const std::string &size)> args;
  };
  const Command commands[] = {
      {"header",
       [&](const std::string &s) {
         return std::vector<std::string>{"-q", "header", file(s + ".pack"), "-o", file(s + ".h")};
       }},
      {"verify --hash",
       [&](const std::string &s) {
         return std::vector<std::string>{"-q", "verify", "--hash", file(s + ".h"),
                                         file(s + ".pack")};
       }},
      {"preview",
       [&](const std::string &s) {
         return std::vector<std::string>{"-q", "preview",      "-j", "4", file(s + ".pack"),
                                         "-o", file(s + "-pv")};
       }},
      {"unpack",
       [&](const std::string &s) {
         return std::vector<std::string>{"-q", "unpack", file(s + ".pack"), "-o", file(s + "-up")};
       }},
  };
  for (const Command &c : commands) {
    SCOPED_TRACE(c.what);
    ToolRun small{}, large{};
    const double t_small = seconds_of([&] { small = run(c.args("small")); });
    const double t_large = seconds_of([&] { large = run(c.args("large")); });
    ASSERT_EQ(small.status, 0) << small.err;
    ASSERT_EQ(large.status, 0) << large.err;
    EXPECT_LT(t_large, 200 * t_small + 1.0) << t_small << " s at 1,000, " << t_large << " s";
  }
}

}  // namespace

#endif  // _WIN32
