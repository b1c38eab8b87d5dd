// SPDX-License-Identifier: MIT
// The message senders: exact texts, the appended newline, long texts, and
// the default channels.
#include <gtest/gtest.h>

#include <string>

#include "internal.h"
#include "test_support.h"

using namespace pakmora;
using testing_support::MessageLog;

namespace {

// Pins what reaches the two message channels. Both senders take their target from
// now(module_job()); say formats its arguments printf-style and adds a newline, while say_console
// passes its text on as it is. MessageLog records each message as one string per channel, and the
// last test removes the sink to see the defaults.
TEST(LogDebug, AppendsOneNewline) {
  MessageLog log;
  say(now(module_job()), "check magic failed\n");
  say(now(module_job()), "plain");
  say(now(module_job()), "open %s failed\n", "");
  // The text's own line ending stays, and the extra newline follows it.
  say(now(module_job()), "%s %d -> %d (%d%%)\r\n", "logo", 10000, 2345, 23);
  EXPECT_EQ(log.debug,
            (std::vector<std::string>{"check magic failed\n\n", "plain\n", "open  failed\n\n",
                                      "logo 10000 -> 2345 (23%)\r\n\n"}));
}

TEST(LogDebug, LongTextsAreSentWhole) {
  MessageLog log;
  // Neighbouring lengths and a far longer one, so that a cut at a fixed size would lose the tail
  // or the newline.
  for (size_t n : {size_t(1533), size_t(1534), size_t(1535), size_t(5000)}) {
    std::string text(n, 'x');
    say(now(module_job()), "%s", text.c_str());
    ASSERT_FALSE(log.debug.empty());
    EXPECT_EQ(log.debug.back(), text + "\n") << n;
  }
  std::string path(3000, 'p');
  // Here the text after the long argument must survive too.
  say(now(module_job()), "open %s failed\n", path.c_str());
  EXPECT_EQ(log.debug.back(), "open " + path + " failed\n\n");
}

TEST(LogConsole, GoesToTheConsoleChannelUnchanged) {
  MessageLog log;
  say_console(now(module_job()), "Failed to compress the data\n");
  EXPECT_TRUE(log.debug.empty());
  EXPECT_EQ(log.console, std::vector<std::string>{"Failed to compress the data\n"});
}

TEST(LogDefaults, DebugToStandardErrorConsoleToStandardOutput) {
  // Without a sink the messages go to the process's own streams, which are captured before
  // anything is sent.
  pakmora_set_log_sink(nullptr, nullptr);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  say(now(module_job()), "file size: %d\n", 16);
  say_console(now(module_job()), "Failed to compress the data\n");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
#ifdef _WIN32
  EXPECT_EQ(err, "");  // OutputDebugStringA's: scripts/windows-test.sh reads it under Wine
#else
  EXPECT_EQ(err, "file size: 16\n\n");
#endif
  EXPECT_EQ(out, "Failed to compress the data\n");
}

}  // namespace
