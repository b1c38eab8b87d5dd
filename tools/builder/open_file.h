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
