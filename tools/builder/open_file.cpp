// SPDX-License-Identifier: MIT
#include "open_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace pakmora_builder {

std::FILE *open_file(const std::string &path, const char *mode) {
#ifdef _WIN32
  const std::wstring wide_mode(mode, mode + std::strlen(mode));
  return _wfopen(std::filesystem::u8path(path).c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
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
