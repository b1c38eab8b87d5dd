/*
 * Opens a file by its UTF-8 name, widening both path and mode on Windows because _wfopen takes
 * wide strings alone.
 */
#include "open_file.h"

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

}  // namespace pakmora_builder
