// The two message senders.
//
// log_debug formats a message, appends one "\n" and hands the whole text in
// one piece to the debugger channel (or the host's sink).  Every message text
// of the library already ends in "\n" or "\r\n", so the channel sees, e.g.,
// "check magic failed\n\n".  A text longer than the 1534 characters of the
// classic buffer is formatted whole in a larger one, never cut.
//
// log_console prints on standard output (or the sink) and flushes; it carries
// the tile encoder's one failure line.
#ifndef PAKMORA_PACK_MESSAGES_H
#define PAKMORA_PACK_MESSAGES_H

#if defined(__GNUC__)
#define PAKMORA_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define PAKMORA_PRINTF(f, a)
#endif

#include <cstddef>

namespace pakmora {

constexpr int kMessageBufferSize = 1536;  // text + appended "\n" + NUL

void log_debug(const char *format, ...) PAKMORA_PRINTF(1, 2);
void log_console(const char *format, ...) PAKMORA_PRINTF(1, 2);

// Hands one finished text to its channel (or the host's sink), now.
void deliver_message(int channel, const char *text, size_t len);

}  // namespace pakmora

#endif
