// SPDX-License-Identifier: MIT
// Small fixtures shared by the library's tests: a message recorder, a
// scratch folder, and file helpers.
#ifndef PAKMORA_TESTS_SUPPORT_H
#define PAKMORA_TESTS_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "pakmora.h"

namespace testing_support {

// Records every message the library sends while it lives.
class MessageLog {
 public:
  MessageLog() { pakmora_set_log_sink(&MessageLog::record, this); }
  ~MessageLog() { pakmora_set_log_sink(nullptr, nullptr); }
  MessageLog(const MessageLog &) = delete;
  MessageLog &operator=(const MessageLog &) = delete;

  std::vector<std::string> debug;  // each as sent, with the appended "\n"
  std::vector<std::string> console;

  void clear() {
    debug.clear();
    console.clear();
  }
  bool has(const std::string &message) const {
    for (const auto &m : debug)
      if (m == message) return true;
    return false;
  }
  std::string all() const {
    std::string s;
    for (const auto &m : debug) s += m;
    return s;
  }

 private:
  static void record(int channel, const char *text, void *user) {
    auto *self = static_cast<MessageLog *>(user);
    (channel == PAKMORA_CHANNEL_CONSOLE ? self->console : self->debug).push_back(text);
  }
};

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    // Suite and test name for a reader, plus a random tag: ctest runs tests
    // in parallel processes, and two suites may hold tests of one name.
    static std::random_device seed;
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string base = std::string("pakmora-") +
                       (info ? std::string(info->test_suite_name()) + "." + info->name() : "test");
    for (char &c : base)
      if (c == '/') c = '_';
    for (;;) {
      char tag[16];
      std::snprintf(tag, sizeof tag, "-%08x", unsigned(seed()));
      path_ = std::filesystem::temp_directory_path() / (base + tag);
      // create_directory says false when the folder was there: never share one.
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // name is UTF-8, like the path returned.
  std::string file(const std::string &name) const {
    return (path_ / std::filesystem::u8path(name)).u8string();
  }
  // The names in the folder: shows leftover outputs and temporary files.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto &e : std::filesystem::directory_iterator(path_))
      found.insert(e.path().filename().string());
    return found;
  }

 private:
  std::filesystem::path path_;
};

// Paths are UTF-8, as the library's C functions and the tool take them.
inline void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream f(std::filesystem::u8path(path), std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream f(std::filesystem::u8path(path), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string &path) {
  return std::filesystem::exists(std::filesystem::u8path(path));
}

// Host calls take char*; tests hold std::string.
inline char *c(std::string &s) { return &s[0]; }

// One run of a command-line tool: exit status, standard output and error.
struct ToolRun {
  int status;
  std::string out, err;
};

// The text quoted for a POSIX shell.
inline std::string shell_quote(const std::string &s) {
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

#ifdef _WIN32
// Starts tool with args and the three standard streams on the given files,
// waits for it and returns its exit code (-1 when it cannot start).  In
// test_support_win32.cpp: <windows.h> stays out of the tests.
int run_process(const std::string &tool, const std::vector<std::string> &args,
                const std::string &in, const std::string &out, const std::string &err);
#endif

// Runs the program at tool with args, standard input from the null device,
// and captures what it writes in two files of io.  No shell comes between:
// arguments reach the program exactly as given.
inline ToolRun run_tool(const std::string &tool, const std::vector<std::string> &args,
                        const TempDir &io) {
  const std::string out = io.file("stdout"), err = io.file("stderr");
#ifdef _WIN32
  int rc = run_process(tool, args, "NUL", out, err);
#else
  std::string cmd = shell_quote(tool);
  for (const std::string &a : args) cmd += " " + shell_quote(a);
  cmd += " </dev/null >" + shell_quote(out) + " 2>" + shell_quote(err);
  int rc = std::system(cmd.c_str());
  rc = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
  const std::vector<uint8_t> o = read_file(out), e = read_file(err);
  return ToolRun{rc, std::string(o.begin(), o.end()), std::string(e.begin(), e.end())};
}

// The tool's failures are one line, "pakmora: " first, saying says.
inline void expect_one_error_line(const ToolRun &r, const std::string &says = "") {
  EXPECT_EQ(r.err.rfind("pakmora: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
}

#ifdef PAKMORA_CLI_PATH
// A test of the command-line tool: a folder for the files it sees, one for
// its captured output, and a way to run it.
class ToolTest : public ::testing::Test {
 protected:
  TempDir work;
  TempDir io;

  std::string file(const std::string &name) const { return work.file(name); }
  ToolRun run(const std::vector<std::string> &args) { return run_tool(PAKMORA_CLI_PATH, args, io); }

  // A usage error: exit 2, nothing on standard output, one error line.
  void expect_usage_error(const std::vector<std::string> &args, const std::string &says) {
    std::string shown;
    for (const auto &a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    expect_one_error_line(r, says);
  }
};
#endif

}  // namespace testing_support

#endif
