// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <cwchar>
#include <vector>
#else
#include <unistd.h>
#endif

#include <cerrno>

namespace pakmora {

// Hides the differences between Windows and POSIX in message output, opening files, reading at an
// offset and converting paths. On Windows, UTF-8 names pass through widen, and each caller turns
// its refusal into a failure value of its own: a null stream, an empty path or an empty string.
// Elsewhere names stay plain bytes. The output and read loops both carry on after partial
// transfers and, on POSIX, after interrupted calls.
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

#if defined(_WIN32)
namespace {
// UTF-8 (or ANSI code page) text to UTF-16, NUL-terminated; false for bytes
// that are not text of that code page.
bool widen(const char *text, std::vector<wchar_t> &out, UINT code_page = CP_UTF8) {
  // The length -1 makes the count include the terminating NUL: "ab" gives 3 and an empty text 1,
  // so 0 can only mean failure.
  const int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return false;
  out.resize(size_t(n));
  return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text, -1, out.data(), n) == n;
}
}  // namespace
#endif

std::FILE *platform_fopen_utf8(const char *path, const char *mode) {
#if defined(_WIN32)
  std::vector<wchar_t> wide_path, wide_mode;
  if (!widen(path, wide_path) || !widen(mode, wide_mode)) {
    errno = EINVAL;  // not UTF-8: no file has that name
    return nullptr;
  }
  return _wfopen(wide_path.data(), wide_mode.data());
#else
  return std::fopen(path, mode);
#endif
}

std::FILE *platform_fopen(const char *path, const char *mode, bool utf8) {
  return utf8 ? platform_fopen_utf8(path, mode) : std::fopen(path, mode);
}

long long platform_read_at(std::FILE *file, unsigned long long offset, void *into, size_t n) {
  char *to = static_cast<char *>(into);
  size_t done = 0;
#if defined(_WIN32)
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  while (done < n) {
    // Each pass works out its position afresh from done and splits it into two 32-bit halves:
    // 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    const unsigned long long at = offset + done;
    OVERLAPPED where{};
    where.Offset = DWORD(at & 0xFFFFFFFFu);
    where.OffsetHigh = DWORD(at >> 32);
    const size_t left = n - done;
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so larger requests go in pieces of at most 1 GiB.
    if (!ReadFile(handle, to + done, DWORD(left < 0x40000000u ? left : 0x40000000u), &got,
                  &where)) {
      // With an OVERLAPPED offset, a read starting at the end of the file fails with this code;
      // here it ends the loop normally.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      errno = EIO;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
#else
  while (done < n) {
    const ssize_t got = ::pread(fileno(file), to + done, n - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // An error discards the count even when earlier passes have already filled part of the buffer.
    if (got < 0) return -1;
    if (got == 0) break;
    done += size_t(got);
  }
#endif
  return static_cast<long long>(done);
}

std::filesystem::path platform_path(const char *path, bool utf8) {
#if defined(_WIN32)
  std::vector<wchar_t> wide;
  if (!widen(path, wide, utf8 ? CP_UTF8 : CP_ACP)) return std::filesystem::path();
  return std::filesystem::path(wide.data());
#else
  (void)utf8;
  return std::filesystem::path(path);
#endif
}

#if defined(_WIN32)
std::wstring platform_wide_utf8(const char *path) {
  std::vector<wchar_t> wide;
  return widen(path, wide) ? std::wstring(wide.data()) : std::wstring();
}
#endif

}  // namespace pakmora
