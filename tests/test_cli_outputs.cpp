// SPDX-License-Identifier: MIT
// The tool's inputs and outputs under real use: a file that appears at the
// output while a job runs, signals that end a run, outputs behind links and
// on pipes, inputs that are pipes, and the order in which a user learns
// what is wrong.  Every case leaves no temporary file and no half-made
// output behind.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "packmaker.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using packmaker::PixelKind;
using testing_support::read_file;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::ToolRun;
using testing_support::write_file;

// Every name below root: leftovers and temporary files show.
std::set<std::string> tree(const fs::path &root) {
  std::set<std::string> all;
  for (const auto &e : fs::recursive_directory_iterator(root))
    all.insert(e.path().lexically_relative(root).string());
  return all;
}

// A raw pack of n tiny pictures: its -v messages and its listing are each
// well over what a pipe buffers, so a run whose pipe nobody reads stops in
// the middle of its job.
std::vector<uint8_t> many_pictures(int n) {
  std::vector<packmaker::SamplePicture> pictures;
  for (int i = 0; i < n; ++i)
    pictures.push_back(packmaker::make_picture("p" + std::to_string(i), 30, PixelKind::kNoise, 4, 4,
                                               4, 4, uint32_t(i)));
  return packmaker::build_pack(pictures, 0, 0);
}

class CliOutputs : public testing_support::ToolTest {
 protected:
  void SetUp() override {
    raw = many_pictures(3000);
    write_file(file("in.pack"), raw);
  }
  std::vector<uint8_t> raw;
};

// A child running the tool with its standard output and error on pipes the
// test holds, and TMPDIR in a folder of the test's own.
struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;  // read ends

  void start(const std::vector<std::string> &args, const std::string &tmpdir, const fs::path &cwd) {
    int o[2], e[2];
    ASSERT_EQ(pipe(o), 0);
    ASSERT_EQ(pipe(e), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(o[1], 1);
      dup2(e[1], 2);
      close(o[0]), close(o[1]), close(e[0]), close(e[1]);
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      struct rlimit no_core = {0, 0};  // SIGQUIT and friends dump no core here
      setrlimit(RLIMIT_CORE, &no_core);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      setenv("TMPDIR", tmpdir.c_str(), 1);
      // The test's own settings must not leak in: default dispositions.
      for (int s = 1; s < 32; ++s) signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      std::vector<char *> argv;
      std::string tool = PAKMORA_CLI_PATH;
      argv.push_back(&tool[0]);
      std::vector<std::string> copy = args;
      for (std::string &a : copy) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(tool.c_str(), argv.data());
      _exit(127);
    }
    close(o[1]), close(e[1]);
    out = o[0], err = e[0];
  }

  // Reads at least one byte from fd: the child has reached its job.
  static bool first_byte(int fd) {
    char c;
    return read(fd, &c, 1) == 1;
  }

  // Waits for the child; returns the signal that ended it, or 0 after a
  // normal exit (then exit_status is set).
  int wait_end(int &exit_status) {
    int st = 0;
    waitpid(pid, &st, 0);
    close(out), close(err);
    exit_status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  }
};

// Each signal that ends a process, sent while a command is in the middle of
// its job: the process dies by that signal (so a shell sees why) and leaves
// nothing of the run: no temporary beside the output, no temporary folder
// or file in TMPDIR, no PNG or folder of a preview.
TEST_F(CliOutputs, SignalsLeaveNothingBehind) {
  const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                         SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ};
  struct Command {
    const char *what;
    std::vector<std::string> args;
    bool blocks_on_stdout;  // else it blocks on standard error (-v)
  };
  const Command commands[] = {
      {"compress", {"-v", "compress", "in.pack", "out.pack"}, false},
      {"verify", {"-v", "verify", "in.pack"}, false},
      {"list", {"list", "in.pack"}, true},
      {"preview", {"preview", "in.pack", "-o", "shots"}, false},
  };
  TempDir tmp;
  const fs::path work = fs::path(file("in.pack")).parent_path();
  for (const Command &c : commands) {
    for (int sig : signals) {
      SCOPED_TRACE(std::string(c.what) + " " + strsignal(sig));
      const std::set<std::string> before = tree(work);
      Child child;
      child.start(c.args, tmp.file(""), work);
      if (std::string(c.what) == "preview") {
        // A preview says nothing as it goes: wait for its first picture.
        for (int i = 0; i < 100000 && !fs::exists(work / "shots" / "0000-p0.png"); ++i)
          std::this_thread::sleep_for(std::chrono::microseconds(50));
      } else {
        ASSERT_TRUE(Child::first_byte(c.blocks_on_stdout ? child.out : child.err));
      }
      if (sig == SIGPIPE) {
        // What a closed pipe does: `pakmora list BIG.pack | head -1`.
        close(c.blocks_on_stdout ? child.out : child.err);
        (c.blocks_on_stdout ? child.out : child.err) = open("/dev/null", O_RDONLY);
        if (std::string(c.what) == "preview") kill(child.pid, sig);
      } else {
        kill(child.pid, sig);
      }
      int exit_status = 0;
      const int ended_by = child.wait_end(exit_status);
      EXPECT_EQ(ended_by, sig) << "exit status " << exit_status;
      EXPECT_EQ(tree(work), before);
      EXPECT_EQ(tree(fs::path(tmp.file("x")).parent_path()), std::set<std::string>());
    }
  }
}

// Two runs to one output without -f: at most one of them puts its file
// there; the other fails and its output goes nowhere.
TEST_F(CliOutputs, TwoRunsToOneOutput) {
  const std::string out = file("out.pack");
  const std::string a = shell_quote(PAKMORA_CLI_PATH) + " -q compress -j 1 " +
                        shell_quote(file("in.pack")) + " " + shell_quote(out);
  ToolRun r = run({"-q", "compress", "-j", "1", file("in.pack"), file("alone.pack")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> packed = read_file(file("alone.pack"));
  for (int round = 0; round < 3; ++round) {
    fs::remove(out);
    r = testing_support::run_tool(
        "/bin/sh", {"-c", a + " & " + a + " & wait %1; x=$?; wait %2; y=$?; echo $x $y"}, io);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == "0 1\n" || r.out == "1 0\n") << r.out << r.err;
    EXPECT_EQ(read_file(out), packed);
  }
  EXPECT_EQ(tree(fs::path(out).parent_path()),
            (std::set<std::string>{"alone.pack", "in.pack", "out.pack"}));
}

// A file written at the output path while the job runs is kept, and the run
// says so; with -f it is replaced, as asked.
TEST_F(CliOutputs, FileAppearingDuringTheJobIsKept) {
  const fs::path work = fs::path(file("in.pack")).parent_path();
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "-f" : "no -f");
    fs::remove(work / "out.pack");
    TempDir tmp;
    Child child;
    std::vector<std::string> args = {"-v", "compress", "-j", "1", "in.pack", "out.pack"};
    if (force) args.push_back("-f");
    child.start(args, tmp.file(""), work);
    ASSERT_TRUE(Child::first_byte(child.err));
    write_file((work / "out.pack").string(), {'m', 'i', 'n', 'e'});
    std::string err;
    char buffer[4096];
    for (ssize_t n; (n = read(child.err, buffer, sizeof buffer)) > 0;)
      err.append(buffer, size_t(n));
    int exit_status = 0;
    EXPECT_EQ(child.wait_end(exit_status), 0);
    if (force) {
      EXPECT_EQ(exit_status, 0);
      EXPECT_GT(read_file((work / "out.pack").string()).size(), 4u);
    } else {
      EXPECT_EQ(exit_status, 1);
      EXPECT_EQ(read_file((work / "out.pack").string()),
                (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
      const std::string line = err.substr(err.rfind("pakmora: "));
      EXPECT_EQ(line,
                "pakmora: compress: out.pack appeared while the job ran; it was kept and the new "
                "output discarded (use -f to replace it)\n");
    }
    EXPECT_EQ(tree(work), (std::set<std::string>{"in.pack", "out.pack"}));
  }
}

// Outputs behind symbolic links are written to the file the link names, the
// link kept; a dangling link gets its file; an output that cannot seek is
// refused before a byte is written.
TEST_F(CliOutputs, OutputsBehindLinksAndOnPipes) {
  ToolRun r = run({"-q", "compress", file("in.pack"), file("plain.pack")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> packed = read_file(file("plain.pack"));

  write_file(file("target.pack"), {1, 2, 3});
  fs::create_symlink("target.pack", file("link.pack"));
  r = run({"-q", "compress", "-f", file("in.pack"), file("link.pack")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(file("link.pack")));
  EXPECT_EQ(read_file(file("target.pack")), packed);

  fs::create_directory(file("sub"));
  fs::create_symlink("sub/new.pack", file("dangling.pack"));
  r = run({"-q", "compress", file("in.pack"), file("dangling.pack")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(file("dangling.pack")));
  EXPECT_EQ(read_file(file("sub/new.pack")), packed);
  EXPECT_EQ(tree(fs::path(file("sub"))), std::set<std::string>{"new.pack"});

  // Standard output through a link, as /dev/stdout is one: into a file it
  // is that file; into a pipe it is refused and the pipe gets nothing.
  fs::create_symlink("/proc/self/fd/1", file("stdout"));
  const std::string tool = shell_quote(PAKMORA_CLI_PATH);
  r = testing_support::run_tool(
      "/bin/sh",
      {"-c", tool + " -q compress -f " + shell_quote(file("in.pack")) + " " +
                 shell_quote(file("stdout")) + " > " + shell_quote(file("redirected.pack"))},
      io);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file("redirected.pack")), packed);
  EXPECT_TRUE(fs::is_symlink(file("stdout")));
  r = testing_support::run_tool("/bin/sh",
                                {"-c", tool + " -q compress -f " + shell_quote(file("in.pack")) +
                                           " " + shell_quote(file("stdout")) + " | wc -c"},
                                io);
  EXPECT_EQ(r.out, "0\n");
  testing_support::expect_one_error_line(r, "which cannot seek");

  const std::set<std::string> after = tree(fs::path(file("in.pack")).parent_path());
  for (const std::string &name : after)
    EXPECT_EQ(name.find(".pakmora-"), std::string::npos) << name;
}

// A pipe as the input is refused before it is opened (which would wait for
// a writer forever), by every command that reads a pack.
TEST_F(CliOutputs, PipeAsInputIsRefused) {
  ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> runs = {
      {"compress", file("fifo"), file("out.pack")},
      {"decompress", file("fifo"), file("out.pack")},
      {"list", file("fifo")},
      {"list", file("fifo"), "-o", file("out.txt")},
      {"verify", file("fifo")},
  };
  for (const auto &args : runs) {
    SCOPED_TRACE(args[0]);
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pakmora: " + args[0] + ": " + file("fifo") +
                         " is a pipe, not a file: a pack is read with seeks\n");
    EXPECT_FALSE(fs::exists(file("out.pack")));
  }
}

// The input is checked before the output: a user who swapped the two, or
// named a file that is no pack, hears about the input, never "use -f".
TEST_F(CliOutputs, InputCheckedBeforeOutput) {
  write_file(file("notes.txt"), {'h', 'e', 'l', 'l', 'o'});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"compress", file("missing.pack"), file("in.pack")},
       "compress: cannot open input " + file("missing.pack") + ": No such file or directory"},
      {{"decompress", file("notes.txt"), file("in.pack")},
       "decompress: " + file("notes.txt") + " is not a pack (magic check failed)"},
      {{"list", file("notes.txt"), "-o", file("in.pack")},
       "list: " + file("notes.txt") + " is not a pack (magic check failed)"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.args[0]);
    ToolRun r = run(k.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pakmora: " + k.err + "\n");
    EXPECT_EQ(read_file(file("in.pack")), raw);
  }
}

// What the tool says reads well: each library message once with -v, names
// from a pack never as raw control bytes, summaries that fit what they
// describe, and a report that could not be written is a failure.
TEST_F(CliOutputs, MessagesReadWell) {
  const std::string evil = "a\x1b[31mb";  // an escape sequence in a name
  std::vector<packmaker::SamplePicture> pictures = {
      packmaker::make_picture(evil, 30, PixelKind::kNoise, 8, 8, 8, 8, 1),
      packmaker::make_picture("plain", 1, PixelKind::kGradient, 8, 8, 8, 8, 2)};
  write_file(file("evil.pack"), packmaker::build_pack(pictures, 0, 0));

  ToolRun r = run({"-v", "compress", file("evil.pack"), file("evil.pz")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a\\x1b[31mb 64 -> "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\n\n"), std::string::npos) << r.err;  // no blank line after each
  EXPECT_NE(r.err.find("\r\nplain 128 -> "), std::string::npos) << r.err;

  r = run({"list", file("evil.pack")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("a\\x1b[31mb type 30, width 8, height 8, ", 0), 0u) << r.out;
  r = run({"list", file("evil.pack"), "-o", file("evil.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> listing = read_file(file("evil.txt"));
  EXPECT_EQ(std::string(listing.begin(), listing.begin() + long(evil.size())), evil);  // as written
  EXPECT_EQ(r.err.find('%'), std::string::npos) << r.err;

  r = run({"decompress", file("evil.pz"), file("back.pack")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("x the stored size) in "), std::string::npos) << r.err;

  r = testing_support::run_tool("/bin/sh",
                                {"-c", shell_quote(PAKMORA_CLI_PATH) + " verify " +
                                           shell_quote(file("evil.pack")) + " >/dev/full"},
                                io);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pakmora: verify: write to standard output failed\n");
}

// extract: an entry by its place when names repeat, a PNG when the output
// is named so, and a device needs no -f.
TEST_F(CliOutputs, ExtractByIndexByNameAndToDevices) {
  const std::vector<packmaker::SamplePicture> pictures = {
      packmaker::make_picture("dup", 30, PixelKind::kNoise, 6, 5, 6, 5, 1),
      packmaker::make_picture("dup", 30, PixelKind::kNoise, 6, 5, 6, 5, 2)};
  write_file(file("dup.pack"), packmaker::build_pack(pictures, 0, 0));
  const std::string pack = file("dup.pack");

  ToolRun r = run({"-q", "extract", pack, "--index", "1", "-o", file("second.raw")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file("second.raw")), pictures[1].payload);
  r = run({"-q", "extract", pack, "dup", "-o", file("first.raw")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file("first.raw")), pictures[0].payload);

  r = run({"-q", "extract", pack, "dup", "-o", file("shown.PNG")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> png = read_file(file("shown.PNG"));
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  r = run({"-q", "extract", pack, "dup", "--pixels", "-o", file("pixels.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file("pixels.png")), pictures[0].payload);

  r = run({"-q", "extract", pack, "--index", "0", "-o", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  r = run({"extract", pack, "--index", "2", "-o", file("x")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pakmora: extract: " + pack + " has no entry 2 (it has 2, from 0)\n");
  expect_usage_error({"extract", pack, "dup", "--index", "1", "-o", file("x")},
                     "unexpected argument 'dup'");
  expect_usage_error({"extract", pack, "-o", file("x")}, "missing NAME (or --index N)");
  expect_usage_error({"extract", pack, "dup", "--png", "--pixels", "-o", file("x")},
                     "--png and --pixels exclude each other");
  EXPECT_FALSE(fs::exists(file("x")));
}

// A pack given to the wrong job is named for what it looks like, with the
// command meant, before any output is made.
TEST_F(CliOutputs, WrongDirectionIsNamed) {
  const std::vector<packmaker::SamplePicture> pictures = {
      packmaker::make_picture("grey", 30, PixelKind::kGradient, 12, 8, 8, 8, 1),
      packmaker::make_picture("rgb", 1, PixelKind::kNoise, 9, 9, 4, 4, 2)};
  write_file(file("flat.pack"), packmaker::build_pack(pictures, 0, 0));
  write_file(file("tiles.pack"), packmaker::build_pack(pictures, 1, 2));
  for (const char *name : {"flat", "tiles"}) {
    const std::string in = file(std::string(name) + ".pack"), z = file(std::string(name) + ".z");
    ASSERT_EQ(run({"-q", "compress", in, z}).status, 0);
    ASSERT_EQ(run({"-q", "decompress", z, file(std::string(name) + ".back")}).status, 0);
  }
  const std::string flat = file("flat.pack"), flat_z = file("flat.z"), tiles_z = file("tiles.z"),
                    tiles_back = file("tiles.back");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"compress", flat_z, file("out")},
       "compress: " + flat_z +
           " looks compressed (type codes 14, 31 come only from compression); did you mean "
           "decompress?"},
      {{"compress", tiles_z, file("out")},
       "compress: " + tiles_z +
           " looks compressed (type code 39 comes only from compression); did you mean "
           "decompress?"},
      {{"verify", flat_z},
       "verify: " + flat_z +
           " looks compressed (type codes 14, 31 come only from compression); verify takes the "
           "raw pack it was made from"},
      {{"decompress", flat, file("out")},
       "decompress: " + flat +
           " looks raw (type codes 1, 30 stand only in raw packs); did you mean compress?"},
      {{"compress", tiles_back, file("out")},
       "compress: " + tiles_back +
           " is a decompressed tiled pack: its pictures lost their tile sizes and type codes (all "
           "are type 39), so it cannot be compressed again; compress the raw pack it came from, "
           "or make one with pakmora unpack and pakmora build"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args[1]);
    ToolRun r = run(k.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pakmora: " + k.err + "\n");
    EXPECT_FALSE(fs::exists(file("out")));
  }
  // A decompressed untiled pack compresses again: its codes are raw ones.
  EXPECT_EQ(run({"-q", "compress", file("flat.back"), file("again.z")}).status, 0);
}

// Pictures a tiled compression stored uncompressed are counted, with why,
// in the summary: an unknown tile method, a tile above the 1 MiB limit, tiles
// that came out no smaller than the pixels.
TEST_F(CliOutputs, UncompressedPicturesAreCounted) {
  struct Case {
    uint8_t method;
    std::vector<packmaker::SamplePicture> pictures;
    std::string note;  // the summary's second line, or empty
  };
  const auto flat = packmaker::make_picture("flat", 30, PixelKind::kFlat, 64, 64, 16, 16, 1);
  const auto noise = packmaker::make_picture("noise", 30, PixelKind::kNoise, 64, 64, 4, 4, 2);
  const auto large =
      packmaker::make_picture("large", 11, PixelKind::kFlat, 1024, 512, 1024, 512, 3);
  const Case cases[] = {
      {7, {flat, noise}, "compress: 2 pictures stored uncompressed (unknown tile method 7)\n"},
      {1,
       {flat, noise, large},
       "compress: 2 pictures stored uncompressed (tiles no smaller than the pixels: 1; tile larger "
       "than 1 MiB: 1)\n"},
      {2, {flat}, ""},
      {3, {flat, noise}, ""},  // raw tiles: uncompressed as asked
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(int(k.method));
    write_file(file("t.pack"), packmaker::build_pack(k.pictures, 1, k.method));
    ToolRun r = run({"compress", "-f", file("t.pack"), file("t.z")});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t second = r.err.find('\n') + 1;
    EXPECT_EQ(r.err.substr(second), k.note) << r.err;
    EXPECT_EQ(run({"-q", "compress", "-f", file("t.pack"), file("t.z")}).err, "");
  }
}

// A full disk: each failure names the file the user asked for (never a
// hidden temporary) and the system's reason, and leaves nothing behind.  A
// small file system of its own is mounted where that is allowed (root).
TEST_F(CliOutputs, WriteFailuresSayWhy) {
  const std::string small = file("small");
  fs::create_directory(small);
  if (geteuid() != 0 ||
      std::system(
          ("mount -t tmpfs -o size=16k tmpfs " + shell_quote(small) + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no small file system to fill";
  struct Unmount {
    std::string at;
    ~Unmount() { std::system(("umount " + shell_quote(at)).c_str()); }
  } unmount{small};
  const std::vector<packmaker::SamplePicture> pictures = {
      packmaker::make_picture("big", 11, PixelKind::kNoise, 128, 128, 16, 16, 1)};
  write_file(file("big.pack"), packmaker::build_pack(pictures, 0, 0));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"preview", file("big.pack"), "-o", small + "/view"},
       "pakmora: preview: cannot write " + small + "/view/000-big.png: No space left on device\n"},
      {{"extract", file("big.pack"), "big", "-o", small + "/big.raw"},
       "pakmora: extract: cannot write " + small + "/big.raw: No space left on device\n"},
      {{"extract", file("big.pack"), "big", "-o", small + "/big.png"},
       "pakmora: extract: cannot write " + small + "/big.png: No space left on device\n"},
      {{"list", "--json", file("in.pack"), "-o", small + "/list.json"},
       "pakmora: list: cannot write " + small + "/list.json: No space left on device\n"},
      {{"compress", file("big.pack"), small + "/big.z"},
       "pakmora: compress: write failed: " + small + "/big.z: No space left on device\n"},
      {{"list", file("in.pack"), "-o", small + "/list.txt"},
       "pakmora: list: write failed: " + small + "/list.txt: No space left on device\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args.back());
    ToolRun r = run(k.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(tree(small), std::set<std::string>());
  }
}

// Options go anywhere, those that take a value before the command too.
TEST_F(CliOutputs, OptionsBeforeTheCommand) {
  ToolRun r = run({"-q", "compress", file("in.pack"), file("ref.z")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> ref = read_file(file("ref.z"));
  const std::vector<std::vector<std::string>> lines = {
      {"-q", "--jobs", "4", "compress"},
      {"-q", "--jobs=4", "compress"},
      {"-j", "4", "-q", "compress"},
      {"-qj", "4", "compress"},
      {"-qj4", "compress"},
      {"-q", "compress", "-j", "4"},
  };
  for (std::vector<std::string> args : lines) {
    std::string shown;
    for (const std::string &a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    args.insert(args.end(), {file("in.pack"), file("out.z"), "-f"});
    r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file("out.z")), ref);
  }
  r = run({"-o", file("list.txt"), "list", file("in.pack")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(file("list.txt")));
  expect_usage_error({"-j", "4", "list", file("in.pack")}, "unknown option '-j'");
}

}  // namespace

#endif  // _WIN32
