// SPDX-License-Identifier: MIT
// The pakmora command-line tool, run as a separate process on packs made by
// the pack maker: exit statuses, error lines, the refusal to overwrite, the
// guarantee that a failed job leaves no output (and no temporary file) behind,
// and that what the tool writes is exactly what the library writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "internal.h"
#include "packmaker.h"
#include "pakmora.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::c;
using testing_support::write_file;

using testing_support::expect_one_error_line;
using testing_support::read_file;
using testing_support::ToolRun;

// Runs the command-line tool through run() and compares its exit status, captured output streams
// and files with what the same job gives when the library is called in this process by
// library_output(). Tool inputs and outputs sit in the work folder that file() names and listing()
// reads back, so an exact listing proves that nothing extra was left there. Several tests put
// their reference files under io instead, to keep that listing free of them. Packs come from
// make_pack() and are damaged, linked or renamed as a test needs. Most loops set a SCOPED_TRACE,
// so a failure names its case.
std::string text_of(const std::string &path) {
  std::vector<uint8_t> b = read_file(path);
  return std::string(b.begin(), b.end());
}

// Counts newline characters, not pieces of text: "a\nb" gives 1, and a CR LF pair counts once. A
// count of 1 therefore also shows that the line was ended.
size_t count_lines(const std::string &s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

class CliTest : public testing_support::ToolTest {
 protected:
  // The raw test pack, written to the work folder under name.
  std::string make_pack(const std::string &name, uint8_t tiled = 0, uint8_t method = 0) {
    std::vector<uint8_t> pack = packmaker::build_pack(packmaker::test_pictures(), tiled, method);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns a string.
    EXPECT_FALSE(pack.empty());
    write_file(file(name), pack);
    return file(name);
  }

  // The names in the work folder: shows leftover outputs and temporary files.
  std::set<std::string> listing() const { return work.names(); }
};

// What the library itself writes, called in this process.
enum class LibJob { kCompress, kPayloads, kDecompress, kDump };

// Leaves its result on disk at out as well as returning the bytes. Callers depend on both: some
// feed the written file to a later job, and where out lies in the work folder it must be removed
// or counted before listing() is compared. kCompress and kPayloads differ only in the last
// argument, which matches the tool's --payloads-only option.
std::vector<uint8_t> library_output(LibJob job, std::string in, std::string out) {
  testing_support::MessageLog quiet;
  Pakmora lib;
  switch (job) {
    case LibJob::kCompress: lib.res_pic_compress(c(in), c(out), true); break;
    case LibJob::kPayloads: lib.res_pic_compress(c(in), c(out), false); break;
    case LibJob::kDecompress: lib.res_pic_decompress(c(in), c(out)); break;
    case LibJob::kDump: lib.res_pic_dump(c(in), c(out)); break;
  }
  // Checked after the job and before the file is read. A failed job is recorded as a test failure,
  // but the function still goes on and returns whatever is at out.
  EXPECT_EQ(pakmora_last_status(), PAKMORA_OK) << pakmora_last_error();
  return read_file(out);
}

TEST_F(CliTest, UsageErrorsExitTwoWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char *says;
  };
  // Each row pairs an argument list with the words expected in the error. The plain names such as
  // a, b and p are never created by this test, so the mistake has to be found from the arguments
  // alone; a job that got as far as a missing input would exit with 1, as
  // MissingInputFailsAndLeavesNoOutput expects. An empty value, as in "--output=", counts as no
  // value, and options belong to a command: --payloads-only is unknown to list and decompress.
  const Case cases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"list"}, "missing PACK"},
      {{"list", "a", "b"}, "unexpected argument 'b'"},
      {{"list", "p", "-o"}, "'-o' needs a FILE"},
      {{"list", "p", "--output"}, "'--output' needs a FILE"},
      {{"list", "--output=", "p"}, "'--output' needs a FILE"},
      {{"list", "--payloads-only", "p"}, "unknown option '--payloads-only'"},
      {{"compress", "a"}, "missing OUT"},
      {{"compress"}, "missing IN"},
      {{"compress", "a", "b", "c"}, "unexpected argument 'c'"},
      {{"compress", "-o", "x", "a", "b"}, "OUT is given twice"},
      {{"decompress", "a", "b", "--output=c"}, "OUT is given twice"},
      {{"compress", "-o", "x"}, "missing IN"},
      {{"decompress", "a", "-o", "-"}, "not standard output"},
      {{"compress", "--force=yes", "a", "b"}, "takes no value"},
      {{"compress", "-", "b"}, "not standard input"},
      {{"compress", "a", "-"}, "not standard output"},
      {{"decompress", "a"}, "missing OUT"},
      {{"decompress", "--payloads-only", "a", "b"}, "unknown option"},
      {{"verify"}, "missing PACK"},
      {{"verify", "a", "b"}, "unexpected argument 'b'"},
      {{"compress", "--version"}, "unknown option '--version'"},
      {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
      {{"--", "list"}, "command is needed"},
  };
  for (const Case &k : cases) expect_usage_error(k.args, k.says);
  EXPECT_TRUE(listing().empty());
}

TEST_F(CliTest, HelpAndVersionExitZero) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"-h"},
      {"help"},
      {"help", "compress"},
      {"list", "--help"},
      {"compress", "-h"},
      {"decompress", "--help"},
      {"verify", "--help"},
      {"compress", "--bogus", "--help"},  // help wins over a mistake, as in git
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: pakmora"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  // The help of a command has to describe that command's own options, which the "Usage: pakmora"
  // check above would not notice.
  EXPECT_NE(run({"compress", "--help"}).out.find("--payloads-only"), std::string::npos);
  ToolRun v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  // The tool's version, then the library it loaded, by version and file.
  const std::string first = std::string("pakmora ") + PAKMORA_VERSION + "\n";
  // Must stop the test on failure: substr(first.size()) below throws when the output is shorter
  // than the first line.
  ASSERT_EQ(v.out.compare(0, first.size(), first), 0) << v.out;
  const std::string second = v.out.substr(first.size());
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // version comes from the library used by this process and must agree with the one the tool
  // reports.
  EXPECT_EQ(second.rfind(std::string("libpakmora ") + pakmora_version() + " (", 0), 0u) << v.out;
#if defined(__linux__)
  EXPECT_NE(second.find("libpakmora.so"), std::string::npos) << v.out;
#endif
  EXPECT_EQ(second.back(), '\n');
}

TEST_F(CliTest, MissingInputFailsAndLeavesNoOutput) {
  const std::string in = file("absent.pack"), out = file("out");
  const std::vector<std::vector<std::string>> cases = {
      {"list", in},   {"list", in, "-o", out}, {"compress", in, out}, {"decompress", in, out},
      {"verify", in},
  };
  for (const auto &args : cases) {
    // list appears twice, so the argument count tells the runs apart: "list 2" prints to standard
    // output, "list 4" has -o.
    SCOPED_TRACE(args[0] + " " + std::to_string(args.size()));
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    expect_one_error_line(r);
    EXPECT_NE(r.err.find("absent.pack"), std::string::npos) << r.err;
    EXPECT_TRUE(listing().empty());
  }
}

// A job that fails leaves an existing target as it was and no temporary
// file: not a pack at all, a pack whose last picture is cut short (the
// output has been opened and partly written when the job fails), and a
// compressed pack cut short.
TEST_F(CliTest, FailedJobLeavesTargetUntouched) {
  write_file(file("junk"), {'n', 'o', ' ', 'p', 'a', 'c', 'k', '\n'});
  std::vector<uint8_t> raw = packmaker::build_pack(packmaker::test_pictures(), 0, 0);
  // Dropping the last 40 bytes leaves the start of the pack intact, so the job gets under way
  // before it meets the damage.
  std::vector<uint8_t> cut(raw.begin(), raw.end() - 40);
  write_file(file("cut.pack"), cut);
  make_pack("whole.pack");
  std::vector<uint8_t> packed =
      library_output(LibJob::kCompress, file("whole.pack"), file("whole.pz"));
  write_file(file("cut.pz"), std::vector<uint8_t>(packed.begin(), packed.end() - 40));
  // A broken LZ4 block in the first entry: the library still writes every
  // entry (that one as stored) but reports the job failed.
  std::vector<uint8_t> broken = packed;
  // The 32-bit value at byte 16 is taken as an offset into the pack, and 4 is added to reach the
  // bytes to spoil. With a value of 100, first is 104 and bytes 104 to 119 become 0xFF. The size
  // of the pack does not change.
  uint32_t first = pakmora::get_u32(broken.data() + 16) + 4;
  // The fill below writes up to byte first + 15, so first + 16 may equal the size but not pass it.
  // The test has to stop here otherwise, as the fill would run off the vector.
  ASSERT_LE(first + 16, broken.size());
  std::fill(broken.begin() + first, broken.begin() + first + 16, uint8_t(0xFF));
  write_file(file("broken.pz"), broken);

  struct Case {
    std::vector<std::string> args;
  };
  const std::string target = file("target");
  // Every row has -f, because the target exists: without it the job would be refused for that
  // reason and the damaged input would never be tried.
  const Case cases[] = {
      {{"compress", "-f", file("junk"), target}},
      {{"decompress", "-f", file("junk"), target}},
      {{"list", "-f", file("junk"), "-o", target}},
      {{"compress", "-f", file("cut.pack"), target}},
      {{"compress", "-f", "--payloads-only", file("cut.pack"), target}},
      {{"decompress", "-f", file("cut.pz"), target}},
      {{"decompress", "-f", file("broken.pz"), target}},
  };
  const std::vector<uint8_t> precious = {'k', 'e', 'e', 'p'};
  write_file(target, precious);
  // Taken once the inputs and the target are all in place. Comparing whole sets after each run
  // catches a leftover temporary file as well as a target that has vanished.
  const std::set<std::string> before = listing();
  for (const Case &k : cases) {
    // The last argument but one is the input for compress and decompress. For list it is "-o",
    // since there the target follows that option.
    SCOPED_TRACE(k.args[0] + " " + k.args[k.args.size() - 2]);
    ToolRun r = run(k.args);
    EXPECT_EQ(r.status, 1);
    expect_one_error_line(r);
    EXPECT_EQ(read_file(target), precious);
    EXPECT_EQ(listing(), before);
  }
  // The same failures with no target yet create none.
  fs::remove(target);
  // No -f is needed now that the target is gone, so a status of 1 can only come from the job
  // itself.
  EXPECT_EQ(run({"compress", file("cut.pack"), target}).status, 1);
  EXPECT_FALSE(fs::exists(target));
  ToolRun v = run({"verify", file("cut.pack")});
  EXPECT_EQ(v.status, 1);
  expect_one_error_line(v);
  ToolRun l = run({"list", file("junk")});
  EXPECT_EQ(l.status, 1);
  // With standard output there is no file to throw away on failure, so nothing may have been
  // printed by the time the input is rejected.
  EXPECT_EQ(l.out, "");
}

TEST_F(CliTest, RefusesToOverwriteItsInput) {
  const std::string pack = make_pack("in.pack");
  // Makes the compressed pack that the second pass of the loop uses as its input, so the test
  // cannot go on without it.
  ASSERT_EQ(run({"-q", "compress", pack, file("in.pz")}).status, 0);
  // decompress takes the compressed pack; the others the raw one.
  for (const char *kind : {"pack", "pz"}) {
    const std::string in = file(std::string("in.") + kind);
    const std::vector<uint8_t> original = read_file(in);
    // The folder has to exist for "sub.pack/../in.pack" to resolve: POSIX systems look up every
    // part of a path, even one that ".." leaves again.
    fs::create_directory(file(std::string("sub.") + kind));
    // A hard link is the same file under an unrelated name. Comparing or normalising path text
    // cannot reveal that; the files themselves must be compared.
    fs::create_hard_link(in, file(std::string("hard.") + kind));
    std::vector<std::string> same = {in, file(std::string("sub.") + kind + "/../in." + kind),
                                     file(std::string("./in.") + kind),
                                     file(std::string("hard.") + kind)};
#ifndef _WIN32  // Wine makes no symbolic links
    fs::create_symlink(in, file(std::string("link.") + kind));
    same.push_back(file(std::string("link.") + kind));
#endif
    // Refused with -f too; one case without it shows it is not the -f rule.
    struct Case {
      const char *command;
      std::string target;
      bool force;
    };
    std::vector<Case> cases = {{"list", in, false}};
    for (const std::string &target : same)
      for (const char *command : {"compress", "decompress", "list"}) {
        // Skips a command when it does not fit the kind of pack. With five spellings of the
        // target, "pack" gives 1 + 5 * 2 = 11 cases and "pz" gives 1 + 5 = 6, the first in each
        // being the list case without -f.
        if ((std::string(command) == "decompress") != (std::string(kind) == "pz")) continue;
        cases.push_back(Case{command, target, true});
      }
    for (const Case &k : cases) {
      SCOPED_TRACE(std::string(k.command) + " -> " + k.target + (k.force ? " -f" : ""));
      std::vector<std::string> args = {k.command, in};
      // list takes its output only through -o; a second plain argument would be a usage error with
      // another status and message.
      if (std::string(k.command) == "list") args.push_back("-o");
      args.push_back(k.target);
      if (k.force) args.push_back("-f");
      ToolRun r = run(args);
      EXPECT_EQ(r.status, 1);
      expect_one_error_line(r);
      EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
      // Read again after every run, since opening the input for writing would already have emptied
      // it.
      EXPECT_EQ(read_file(in), original);
    }
  }
  // Folders and links are listed too, so the set holds everything this test made and nothing from
  // the refused jobs.
  std::set<std::string> names = {"in.pack", "sub.pack", "hard.pack", "in.pz", "sub.pz", "hard.pz"};
#ifndef _WIN32
  names.insert({"link.pack", "link.pz"});
#endif
  EXPECT_EQ(listing(), names);
}

TEST_F(CliTest, ExistingOutputNeedsForce) {
  const std::string pack = make_pack("in.pack"), out = file("out.pz");
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  write_file(out, old);
  ToolRun r = run({"compress", pack, out});
  EXPECT_EQ(r.status, 1);
  expect_one_error_line(r);
  EXPECT_NE(r.err.find("-f"), std::string::npos);
  EXPECT_EQ(read_file(out), old);

  fs::create_directory(file("folder"));
  // -f allows a file to be replaced, not a folder.
  ToolRun d = run({"compress", "-f", pack, file("folder")});
  EXPECT_EQ(d.status, 1);
  expect_one_error_line(d);

  for (const char *force : {"-f", "--force"}) {
    // Written anew on each pass: the pass before has replaced it, and the comparison below should
    // only hold if this run did the replacing.
    write_file(out, old);
    EXPECT_EQ(run({force, "compress", pack, out}).status, 0);  // before the command too
    EXPECT_EQ(read_file(out), library_output(LibJob::kCompress, pack, file("ref.pz")));
    // This reference lies in the work folder, so it must go before the listing at the end.
    fs::remove(file("ref.pz"));
  }
  EXPECT_EQ(listing(), (std::set<std::string>{"in.pack", "out.pz", "folder"}));
}

TEST_F(CliTest, OutputFolderMissing) {
  const std::string pack = make_pack("in.pack");
  for (const char *command : {"compress", "decompress"}) {
    ToolRun r = run({command, pack, file("no/such/folder/out")});
    EXPECT_EQ(r.status, 1);
    expect_one_error_line(r);
  }
  // Also shows that the tool did not create the missing folders: "no" would be listed.
  EXPECT_EQ(listing(), (std::set<std::string>{"in.pack"}));
}

TEST_F(CliTest, ListToStandardOutputEqualsListToFile) {
  for (uint8_t tiled : {0, 1}) {
    SCOPED_TRACE(int(tiled));
    const std::string pack = make_pack("in.pack", tiled, tiled ? 2 : 0);
    // Kept under io, because the listing at the end of the pass must hold in.pack alone.
    const std::vector<uint8_t> ref = library_output(LibJob::kDump, pack, io.file("ref.txt"));
    const std::string expected(ref.begin(), ref.end());
    // Stops on a wrong line count, so that an empty reference cannot match an empty output further
    // down.
    ASSERT_EQ(count_lines(expected), packmaker::test_pictures().size());

    ToolRun to_stdout = run({"list", pack});
    EXPECT_EQ(to_stdout.status, 0);
    EXPECT_EQ(to_stdout.out, expected);  // CR LF kept, nothing else mixed in
    ToolRun dash = run({"list", pack, "-o", "-"});
    EXPECT_EQ(dash.out, expected);
    ToolRun verbose = run({"list", "-v", pack});
    EXPECT_EQ(verbose.out, expected);  // library messages go to standard error
    EXPECT_NE(verbose.err.find("file size: "), std::string::npos);

    // Order matters: the first run has no -f and needs a.txt to be absent, while the other two
    // replace it and so carry the option. "-fo" followed by the path joins two short options, the
    // second with its value attached.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"list", pack, "-o", file("a.txt")},
          std::vector<std::string>{"list", "--output=" + file("a.txt"), pack, "-f"},
          std::vector<std::string>{"list", "-fo" + file("a.txt"), pack}}) {
      ToolRun r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(text_of(file("a.txt")), expected);
    }
    // Lets the next pass start without a.txt, as its first run has no -f.
    fs::remove(file("a.txt"));
    EXPECT_EQ(listing(), (std::set<std::string>{"in.pack"}));
  }
}

// The tool's outputs are byte for byte the library's, for the untiled pack
// and every tile method, and verify finds every picture again.
TEST_F(CliTest, CompressDecompressVerifyAsTheLibrary) {
  struct Case {
    uint8_t tiled, method;
  };
  for (const Case &k : {Case{0, 0}, Case{1, 1}, Case{1, 2}, Case{1, 3}}) {
    SCOPED_TRACE(std::to_string(k.tiled) + "/" + std::to_string(k.method));
    const std::string pack = make_pack("in.pack", k.tiled, k.method);
    const std::vector<uint8_t> packed = library_output(LibJob::kCompress, pack, io.file("ref.pz"));
    // Reads the ref.pz written by the call above, so these two calls cannot change places.
    const std::vector<uint8_t> back =
        library_output(LibJob::kDecompress, io.file("ref.pz"), io.file("ref.back"));

    ToolRun r = run({"compress", pack, file("out.pz")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file("out.pz")), packed);
    // Works on the tool's own out.pz, just shown to equal the library's file, so both decompress
    // jobs start from the same bytes.
    ToolRun d = run({"decompress", file("out.pz"), file("out.back")});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(read_file(file("out.back")), back);

    ToolRun v = run({"verify", pack});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(v.out.rfind("verify: ", 0), 0u) << v.out;
    // The verify result goes to standard output, unlike the compress summary, which
    // SummaryQuietAndVerbose expects on standard error.
    EXPECT_EQ(count_lines(v.out), 1u) << v.out;
    EXPECT_EQ(v.err, "");
    EXPECT_EQ(listing(), (std::set<std::string>{"in.pack", "out.pz", "out.back"}));
    // The tool runs above have no -f, so the next case would be refused if these outputs were
    // still there.
    for (const char *name : {"in.pack", "out.pz", "out.back"}) fs::remove(file(name));
  }
}

TEST_F(CliTest, PayloadsOnly) {
  const std::string pack = make_pack("in.pack", 1, 1);
  const std::vector<uint8_t> ref = library_output(LibJob::kPayloads, pack, io.file("ref"));
  ToolRun r = run({"compress", "--payloads-only", pack, file("payloads")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file("payloads")), ref);
  // Shows that the two modes give different bytes for this pack; otherwise the match above would
  // hold even if the option were ignored.
  EXPECT_NE(ref, library_output(LibJob::kCompress, pack, io.file("full")));
  EXPECT_EQ(ref.size() % 4, 0u);
}

TEST_F(CliTest, SummaryQuietAndVerbose) {
  const std::string pack = make_pack("in.pack");
  const std::string entries = std::to_string(packmaker::test_pictures().size()) + " entries";

  ToolRun plain = run({"compress", pack, file("a.pz")});
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(count_lines(plain.err), 1u) << plain.err;
  // Builds the expected start of the line from the real file sizes, for example "compress: 5
  // entries, 1000 -> 400 bytes (". Position 0 makes it a prefix test, so what follows the bracket
  // is left open.
  EXPECT_EQ(plain.err.rfind("compress: " + entries + ", " + std::to_string(fs::file_size(pack)) +
                                " -> " + std::to_string(fs::file_size(file("a.pz"))) + " bytes (",
                            0),
            0u)
      << plain.err;

  ToolRun quiet = run({"-q", "compress", pack, file("b.pz")});
  EXPECT_EQ(quiet.status, 0);
  // Joining the two streams checks both at once: the sum is empty only if each is.
  EXPECT_EQ(quiet.out + quiet.err, "");
  ToolRun quiet_verify = run({"verify", "--quiet", pack});
  EXPECT_EQ(quiet_verify.status, 0);
  EXPECT_EQ(quiet_verify.out + quiet_verify.err, "");

  // -v: every library message, as sent; the entry lines name the pictures.
  ToolRun verbose = run({"decompress", "--verbose", file("a.pz"), file("a.back")});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(verbose.out, "");
  EXPECT_NE(verbose.err.find("decompress: "), std::string::npos);
  EXPECT_NE(verbose.err.find("file size: "), std::string::npos);
  // The newline put in front lets a name on the very first line match like the others. The newline
  // before and the space after also pin the whole name, so "pic1" is not found inside "pic10" or
  // "mypic1".
  for (const auto &p : packmaker::test_pictures())
    EXPECT_NE(("\n" + verbose.err).find("\n" + p.name + " "), std::string::npos) << p.name;

  // verify -v reports every entry on standard output, then its final line.
  ToolRun every = run({"verify", "-v", pack});
  EXPECT_EQ(every.status, 0);
  // One line for each picture plus the final one.
  EXPECT_EQ(count_lines(every.out), packmaker::test_pictures().size() + 1) << every.out;
  EXPECT_NE(every.out.find("\": ok"), std::string::npos);
  EXPECT_EQ(every.out.find("MISMATCH"), std::string::npos);
}

}  // namespace

// Names no single ANSI code page spells (German, Japanese, Cyrillic), in a
// folder named so too: the tool takes them as UTF-8 (on Windows from the wide
// command line) and gives the library a name it can open.
TEST_F(CliTest, NamesBeyondAscii) {
  const std::string plain = make_pack("plain.pack");
  // The names are spelled as UTF-8 bytes, so they do not depend on the encoding the compiler
  // assumes for the source.
  const std::string dir = file("ordner-\xc3\xa4\xc3\xb6-\xe6\x97\xa5\xe6\x9c\xac");
  // u8path says that the bytes are UTF-8. A path made straight from the string would be read in
  // the ANSI code page on Windows.
  fs::create_directory(fs::u8path(dir));
  // The hyphen after \xbc is needed: a hex escape takes in every hex digit that follows, and the
  // letters b, a and c of "back" are such digits.
  const std::string pack = dir + "/bilder-\xd0\xb6.pack", packed = dir + "/gepackt-\xc3\xbc.pz",
                    back = dir + "/zur\xc3\xbc-back.pack", list = dir + "/liste-\xe6\x97\xa5.txt";
  write_file(pack, read_file(plain));
  // The initialisers run from top to bottom, so plain.pz is written before the second and fourth
  // rows read it, and all references exist before the tool first runs. They are made under plain
  // names, as only the contents are compared. The runs form a chain too: the second unpacks what
  // the first wrote, and the last needs -f because that file is already there.
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::vector<uint8_t> expected;
  } steps[] = {
      {{"-q", "compress", pack, packed},
       packed,
       library_output(LibJob::kCompress, plain, file("plain.pz"))},
      {{"-q", "decompress", packed, back},
       back,
       library_output(LibJob::kDecompress, file("plain.pz"), file("plain.back"))},
      {{"-q", "list", pack, "-o", list},
       list,
       library_output(LibJob::kDump, plain, file("plain.txt"))},
      {{"-q", "compress", "-f", pack, packed}, packed, read_file(file("plain.pz"))},
  };
  for (const auto &s : steps) {
    // The command is at index 1, after "-q".
    SCOPED_TRACE(s.args[1]);
    ToolRun r = run(s.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(s.out), s.expected);
  }
  ToolRun v = run({"-q", "verify", pack});
  EXPECT_EQ(v.status, 0) << v.err;
  ToolRun missing = run({"-q", "decompress", dir + "/fehlt-\xc3\xa4.pz", dir + "/x.pack"});
  EXPECT_EQ(missing.status, 1);
  // The name must come back as the same UTF-8 bytes, not in a local code page or with replacement
  // characters.
  EXPECT_NE(missing.err.find("fehlt-\xc3\xa4.pz"), std::string::npos) << missing.err;

  // Gathered from the special folder, not with listing(), as the tool's outputs are there. x.pack
  // must be absent because its job failed. Inserting u8string() into a set of std::string relies
  // on C++17, where it returns that type.
  std::set<std::string> names;  // and no temporary file left
  for (const auto &e : fs::directory_iterator(fs::u8path(dir)))
    names.insert(e.path().filename().u8string());
  EXPECT_EQ(names, (std::set<std::string>{"bilder-\xd0\xb6.pack", "gepackt-\xc3\xbc.pz",
                                          "zur\xc3\xbc-back.pack", "liste-\xe6\x97\xa5.txt"}));
}
