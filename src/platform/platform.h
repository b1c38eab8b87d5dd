// The library's only platform-specific calls.
#ifndef PAKMORA_PLATFORM_H
#define PAKMORA_PLATFORM_H

#include <cstddef>
#include <cstdio>

namespace pakmora {

// Sends len bytes of text (NUL-terminated at text[len]) to the debugger
// output channel in one piece: OutputDebugStringA on Windows, one write to
// standard error elsewhere.
void platform_debug_output(const char *text, size_t len);

// Opens the file at path, a UTF-8 text, with the fopen mode given.  Windows
// takes the name as UTF-16 (_wfopen), so names outside the ANSI code page
// open; elsewhere the bytes go to fopen as they are.  Null on failure, and
// on Windows for a path that is not valid UTF-8.  The C extensions open files
// with it; the class's members hand their char* paths to fopen unchanged.
std::FILE *platform_fopen_utf8(const char *path, const char *mode);

}  // namespace pakmora

#endif
