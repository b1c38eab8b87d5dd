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
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace pakmora_builder {

// Wraps stream, descriptor and path calls so that callers see one interface on Windows and POSIX.
// Names reach the C library through open_file, which widens path and mode on Windows, and
// read_whole_file builds on it. Positioned writes go past the stream buffer and loop until the
// range is written or a call fails, since one system call may take less than it was given. On
// Windows write_parts_at comes down to one write_at per part.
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
    // The 64-bit offset is split into two halves: 0x140000000 gives OffsetHigh 1 and Offset
    // 0x40000000.
    at.Offset = DWORD(offset), at.OffsetHigh = DWORD(offset >> 32);
    DWORD done = 0;
    // WriteFile counts in 32 bits, so a larger n goes out in pieces of at most 1 GiB.
    const DWORD ask = DWORD(std::min<size_t>(n, 1u << 30));
    if (!WriteFile(h, p, ask, &done, &at) || done == 0)
      return GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
    p += done, n -= done, offset += done;
  }
#else
  const int fd = fileno(f);
  while (n) {
    // Cleared so that a write of 0 bytes, which sets no errno, gives EIO and not a stale value.
    errno = 0;
    const ssize_t done = pwrite(fd, p, n, off_t(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return errno ? errno : EIO;
    p += done, n -= size_t(done), offset += uint64_t(done);
  }
#endif
  return 0;
}

FileFacts file_facts(const std::string &path) {
  FileFacts f;
#ifndef _WIN32
  struct stat st;
  // A failed look returns the defaults, link true and regular false.
  if (lstat(path.c_str(), &st) != 0) return f;
  f.link = S_ISLNK(st.st_mode);
  // The second stat replaces the link's own facts with its target's; a dangling link returns here
  // with link true and regular false.
  if (f.link && stat(path.c_str(), &st) != 0) return f;
  f.regular = S_ISREG(st.st_mode);
  f.device = uint64_t(st.st_dev), f.inode = uint64_t(st.st_ino);
#else
  std::error_code ec;
  f.link = std::filesystem::is_symlink(utf8_path(path), ec) || ec;
  f.regular = std::filesystem::is_regular_file(utf8_path(path), ec);
#endif
  return f;
}

int write_parts_at(std::FILE *f, uint64_t offset, const WritePart *parts, size_t count) {
#ifndef _WIN32
  const int fd = fileno(f);
  constexpr size_t kMost = 1024;  // IOV_MAX on Linux, the least POSIX allows being 16
  iovec v[kMost];
  while (count) {
    size_t k = 0;
    for (; k < count && k < kMost; ++k) v[k] = {const_cast<void *>(parts[k].bytes), parts[k].n};
    size_t first = 0;
    while (first < k) {
      errno = 0;
      const ssize_t done = pwritev(fd, v + first, int(k - first), off_t(offset));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return errno ? errno : EIO;
      // The offset follows what was really written, so a resumed call starts where the short one
      // stopped.
      offset += uint64_t(done);
      // With parts of 10 and 20 bytes and 15 written, the first is used up and the second is left
      // with 15 bytes from its byte 5.
      for (size_t left = size_t(done); left;) {  // past what went in
        const size_t take = std::min(left, v[first].iov_len);
        v[first].iov_base = static_cast<char *>(v[first].iov_base) + take;
        v[first].iov_len -= take, left -= take;
        if (v[first].iov_len == 0) ++first;
      }
      while (first < k && v[first].iov_len == 0) ++first;
    }
    parts += k, count -= k;
  }
  return 0;
#else
  for (size_t k = 0; k < count; offset += parts[k].n, ++k)
    if (int err = write_at(f, offset, parts[k].bytes, parts[k].n)) return err;
  return 0;
#endif
}

void start_writeback(std::FILE *f, uint64_t offset, uint64_t n) {
#ifdef __linux__
  // For sync_file_range a length of 0 means up to the end of the file, so an empty range must be
  // skipped.
  if (n) sync_file_range(fileno(f), off_t(offset), off_t(n), SYNC_FILE_RANGE_WRITE);
#else
  (void)f, (void)offset, (void)n;
#endif
}

void drop_cached_pages(const std::string &path) {
#if !defined(_WIN32) && defined(POSIX_FADV_DONTNEED)
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the check below then passes
  // over what is no regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
#else
  (void)path;
#endif
}

int read_whole_file(const std::string &path, std::vector<uint8_t> &bytes, bool *opened) {
  bytes.clear();
  if (opened) *opened = false;
  std::error_code ec;
  // On Linux a folder opens for reading and fails only at the first read, so it is sorted out
  // before the open, with *opened still false.
  if (std::filesystem::is_directory(std::filesystem::u8path(path), ec)) return EISDIR;
  errno = 0;
  std::FILE *f = open_file(path, "rb");
  if (!f) return errno ? errno : EIO;
  if (opened) *opened = true;
  uint8_t chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  // The error is taken before fclose, which may change errno.
  const int err = std::ferror(f) ? (errno ? errno : EIO) : 0;
  std::fclose(f);
  if (err) bytes.clear();
  return err;
}

}  // namespace pakmora_builder
