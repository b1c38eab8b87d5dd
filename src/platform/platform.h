// SPDX-License-Identifier: MIT
// The library's only platform-specific calls.
#ifndef PAKMORA_PLATFORM_H
#define PAKMORA_PLATFORM_H

#include <cstddef>
#include <cstdio>
#include <filesystem>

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

// fopen for a job's paths: UTF-8 ones (the C job API's) through
// platform_fopen_utf8, the class's as they are.
std::FILE *platform_fopen(const char *path, const char *mode, bool utf8);

// Reads up to n bytes at `offset` of the file under the stream, without
// moving the stream or using its buffer, so that several threads may read
// one file at once (pread; ReadFile at an offset on Windows).  Returns the
// bytes read, fewer than n only at the end of the file, or -1 when the read
// fails (errno set).  On Windows the file's own position moves: seek the
// stream before its next read.
long long platform_read_at(std::FILE *file, unsigned long long offset, void *into, size_t n);

// The path for std::filesystem: on Windows read as UTF-8 when utf8 is set,
// else in the ANSI code page, as fopen reads it; elsewhere the bytes as they
// are.  An empty path for text that does not convert.
std::filesystem::path platform_path(const char *path, bool utf8);

#if defined(_WIN32)
// The UTF-8 path as UTF-16 for the wide calls; empty when it is not UTF-8.
std::wstring platform_wide_utf8(const char *path);
#endif

}  // namespace pakmora

#endif
