/*
 * Formats printf-style text and routes it: to the calling thread's deferred list if it has one,
 * else to the host's sink, else to the platform's debug output or standard output by channel.
 * deliver_message skips the deferral step, so replay can send held text through it.
 */
#include "pack/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pack/deferred.h"
#include "pack/log_sink.h"
#include "platform/platform.h"

namespace pakmora {

namespace {
LogSink g_sink = {nullptr, nullptr};

void deliver(int channel, const char *text, size_t len) {
  if (defer_effect(DeferredEffect::kMessage, channel, text, len)) return;
  deliver_message(channel, text, len);
}
}  // namespace

void deliver_message(int channel, const char *text, size_t len) {
  if (g_sink.fn) {
    g_sink.fn(channel, text, g_sink.user);
  } else if (channel == PAKMORA_CHANNEL_DEBUG) {
    platform_debug_output(text, len);
  } else {
    std::fwrite(text, 1, len, stdout);
    std::fflush(stdout);
  }
}

void set_log_sink(pakmora_log_sink fn, void *user) {
  g_sink.fn = fn;
  g_sink.user = fn ? user : nullptr;
}

void log_debug(const char *format, ...) {
  char buffer[kMessageBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  va_list args, again;
  va_start(args, format);
  // The first vsnprintf uses up args, so a second pass over a long text needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(buffer, sizeof buffer - 1, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  char *text = buffer;
  // A text of 1534 characters still leaves room for the newline and NUL; one of 1535 goes to the
  // heap.
  if (size_t(n) > kMessageBufferSize - 2) {
    // Too long for the fixed buffer: format it whole rather than cut it.
    text = static_cast<char *>(std::malloc(size_t(n) + 2));
    if (!text) {
      va_end(again);
      text = buffer;
      // Without memory, send the first 1534 characters, which the first pass left in the buffer.
      n = kMessageBufferSize - 2;
    } else {
      std::vsnprintf(text, size_t(n) + 1, format, again);
      va_end(again);
    }
  } else {
    va_end(again);
  }
  text[n] = '\n';
  text[n + 1] = '\0';
  deliver(PAKMORA_CHANNEL_DEBUG, text, size_t(n) + 1);
  if (text != buffer) std::free(text);
}

void log_console(const char *format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  if (size_t(n) >= sizeof buffer) n = int(sizeof buffer) - 1;  // only fixed short texts
  deliver(PAKMORA_CHANNEL_CONSOLE, buffer, size_t(n));
}

}  // namespace pakmora
