#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace pakmora {

void platform_debug_output(const char *text, size_t len) {
#if defined(_WIN32)
  (void)len;
  OutputDebugStringA(text);
#else
  // One write() keeps a message whole even when other writers share stderr;
  // the loop only matters for pipes that accept part of it.
  while (len > 0) {
    ssize_t n = ::write(2, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    len -= size_t(n);
  }
#endif
}

}  // namespace pakmora
