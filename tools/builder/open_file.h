// SPDX-License-Identifier: MIT
// Opening files by name the same way on every system.
#ifndef PAKMORA_BUILDER_OPEN_FILE_H
#define PAKMORA_BUILDER_OPEN_FILE_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace pakmora_builder {

// Opens the file named by path, UTF-8 text, like std::fopen with mode.  On
// Windows through the wide-character open, so that names outside the ANSI
// code page open too (std::filesystem::path::string() gives UTF-8 there).
// Returns null with errno set on failure.
std::FILE *open_file(const std::string &path, const char *mode);

// Writes the n bytes at bytes to f's file at offset, through its descriptor
// (f's position and buffer are left alone: write nothing through f itself).
// Several threads may write distinct ranges of one file at once.  Returns 0,
// or the errno of the failed write (EIO when none is set).
int write_at(std::FILE *f, uint64_t offset, const void *bytes, size_t n);

// What one look tells of a path: whether it is a link (or the question
// failed), whether it names a regular file (links followed), and that
// file's identity (device and inode; 0 and 0 where the system has none).
struct FileFacts {
  bool link = true, regular = false;
  uint64_t device = 0, inode = 0;
};
FileFacts file_facts(const std::string &path);

// A run of bytes to write.
struct WritePart {
  const void *bytes;
  size_t n;
};

// Writes parts one after another to f's file from offset, as write_at does
// (with one call for many parts where the system has one).  Returns 0 or
// the errno of the failed write.
int write_parts_at(std::FILE *f, uint64_t offset, const WritePart *parts, size_t count);

// Starts writing the n bytes of f's file at offset to its disk, and returns
// without waiting for them (Linux; elsewhere nothing).  Errors are left for
// the file's close and rename to find, as for any written byte.
void start_writeback(std::FILE *f, uint64_t offset, uint64_t n);

// Asks the system to forget the cached pages of the file named by path,
// which stays as it is (a file about to be replaced: the replace then frees
// no cache).  Best effort: nothing is reported.
void drop_cached_pages(const std::string &path);

// Reads the regular file named by path whole into bytes, through C streams
// (nothing thrown).  Returns 0, EISDIR for a folder, or the errno of the
// failed open or read (EIO when none is set), with *opened (when not null)
// telling which; bytes is empty on failure.
int read_whole_file(const std::string &path, std::vector<uint8_t> &bytes, bool *opened = nullptr);

// The path named by UTF-8 text (std::filesystem::u8path): on Windows a path
// made from a std::string directly would read it in another code page.
inline std::filesystem::path utf8_path(const std::string &text) {
  return std::filesystem::u8path(text);
}

}  // namespace pakmora_builder

#endif
