// The library's only platform-specific calls.
#ifndef PAKMORA_PLATFORM_H
#define PAKMORA_PLATFORM_H

#include <cstddef>

namespace pakmora {

// Sends len bytes of text (NUL-terminated at text[len]) to the debugger
// output channel in one piece: OutputDebugStringA on Windows, one write to
// standard error elsewhere.
void platform_debug_output(const char *text, size_t len);

}  // namespace pakmora

#endif
