// SPDX-License-Identifier: MIT
#include "open_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace pakmora_builder {

std::FILE *open_file(const std::string &path, const char *mode) {
#ifdef _WIN32
  const std::wstring wide_mode(mode, mode + std::strlen(mode));
  return _wfopen(std::filesystem::u8path(path).c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

int write_at(std::FILE *f, uint64_t offset, const void *bytes, size_t n) {
  const char *p = static_cast<const char *>(bytes);
#ifdef _WIN32
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  while (n) {
    OVERLAPPED at = {};
    at.Offset = DWORD(offset), at.OffsetHigh = DWORD(offset >> 32);
    DWORD done = 0;
    const DWORD ask = DWORD(std::min<size_t>(n, 1u << 30));
    if (!WriteFile(h, p, ask, &done, &at) || done == 0)
      return GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
    p += done, n -= done, offset += done;
  }
#else
  const int fd = fileno(f);
  while (n) {
    errno = 0;
    const ssize_t done = pwrite(fd, p, n, off_t(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return errno ? errno : EIO;
    p += done, n -= size_t(done), offset += uint64_t(done);
  }
#endif
  return 0;
}

int read_whole_file(const std::string &path, std::vector<uint8_t> &bytes, bool *opened) {
  bytes.clear();
  if (opened) *opened = false;
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::u8path(path), ec)) return EISDIR;
  errno = 0;
  std::FILE *f = open_file(path, "rb");
  if (!f) return errno ? errno : EIO;
  if (opened) *opened = true;
  uint8_t chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  const int err = std::ferror(f) ? (errno ? errno : EIO) : 0;
  std::fclose(f);
  if (err) bytes.clear();
  return err;
}

}  // namespace pakmora_builder
