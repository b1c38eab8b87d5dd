// SPDX-License-Identifier: MIT
// The tool's text helpers: escaping of bytes from a pack, the -v form of a
// library message, and a progress line that never wraps.
#include <gtest/gtest.h>

#include <string>

#include "text.h"

namespace {

using pakmora_cli::progress_line;
using pakmora_cli::shown_message;
using pakmora_cli::terminal_text;

TEST(CliText, BytesFromAPackAreEscaped) {
  const std::string in("ok\t\x1b[2J\x7f\xff\r\n", 11);
  EXPECT_EQ(terminal_text(in.data(), in.size()), "ok\t\\x1b[2J\\x7f\\xff\r\n");
  const std::string nul("a\0b", 3);
  EXPECT_EQ(terminal_text(nul.data(), nul.size()), "a\\x00b");
}

TEST(CliText, MessagesShownOnce) {
  // The debug channel adds "\n" to texts that already end a line.
  EXPECT_EQ(shown_message("file size: 10\n\n"), "file size: 10\n");
  EXPECT_EQ(shown_message("a 4 -> 2 (50%)\r\n\n"), "a 4 -> 2 (50%)\r\n");
  EXPECT_EQ(shown_message("no end\n"), "no end\n");
  EXPECT_EQ(shown_message("x\x1b\n\n"), "x\\x1b\n");
}

// At any width the line fits in one row less a column (the cursor's), keeps
// the count, and has a bar only where one says something.
TEST(CliText, ProgressLineFitsTheTerminal) {
  struct Case {
    int columns;
    bool bar;
  };
  for (const Case &c :
       {Case{8, false}, Case{20, false}, Case{40, true}, Case{80, true}, Case{300, true}}) {
    SCOPED_TRACE(c.columns);
    const std::string line = progress_line("decompress", 1234, 65535, c.columns);
    EXPECT_LE(line.size(), size_t(c.columns - 1));
    EXPECT_EQ(line.find('\n'), std::string::npos);
    if (c.columns >= 20) {
      EXPECT_NE(line.find("1234/65535"), std::string::npos) << line;
    }
    EXPECT_EQ(line.find('[') != std::string::npos, c.bar) << line;
    if (c.bar) {
      EXPECT_LE(line.find(']') - line.find('[') - 1, 30u);
    }
  }
  EXPECT_EQ(progress_line("x", 5, 10, 80), "x [###############...............]  50% 5/10");
  EXPECT_EQ(progress_line("x", 11, 10, 80).find("100% 10/10"), 35u);  // never above the total
}

}  // namespace
