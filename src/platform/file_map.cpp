// SPDX-License-Identifier: MIT
#include "platform/file_map.h"

#include "pakmora_reader.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pakmora {

namespace {

// Gives read access to a whole file, as mapped bytes or through a stream. file_map_open tries the
// mapping first; when that fails it leaves data null and opens stream instead, so a successful
// open sets exactly one of the two. file_map_read serves the stream form alone and seeks before
// reading, so calls on one FileMap share a position and must not overlap. file_map_close releases
// whichever form is held and resets the struct, so a second close does nothing.
bool seek_to(std::FILE *f, uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

int file_map_open(const char *path, FileMap *map) {
  *map = FileMap{};
#if defined(_WIN32)
  // The C API's paths are UTF-8: the wide calls take every name.
  const std::wstring wide = platform_wide_utf8(path);
  if (wide.empty()) return PAKMORA_ERR_OPEN;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return PAKMORA_ERR_OPEN;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PAKMORA_ERR_OPEN;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    return PAKMORA_ERR_READ;
  }
  map->size = uint64_t(size.QuadPart);
  // Windows cannot map an empty file, so size 0 skips the attempt and goes on to the stream below.
  HANDLE mapping =
      map->size ? CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr) : nullptr;
  CloseHandle(file);  // the mapping keeps the file
  if (mapping) {
    void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view) {
      map->data = static_cast<const uint8_t *>(view);
      map->mapping = mapping;
      return 0;
    }
    CloseHandle(mapping);
  }
#else
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return PAKMORA_ERR_OPEN;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return PAKMORA_ERR_READ;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return PAKMORA_ERR_OPEN;
  }
  map->size = uint64_t(st.st_size);
  // The SIZE_MAX test guards the size_t cast: with a 32-bit size_t, a 5 GiB file would be mapped
  // as 1 GiB. Pipes and devices, whose st_size need not tell their length, take the stream.
  if (S_ISREG(st.st_mode) && map->size > 0 && map->size <= SIZE_MAX) {
    void *p = ::mmap(nullptr, size_t(map->size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      ::close(fd);  // the mapping keeps the file
      map->data = static_cast<const uint8_t *>(p);
      return 0;
    }
  }
  ::close(fd);
#endif
  // Not mapped (an empty file, or a system that refuses): read on demand.
  map->stream = platform_fopen_utf8(path, "rb");
  return map->stream ? 0 : PAKMORA_ERR_OPEN;
}

int file_map_read(void *user, uint64_t offset, void *buffer, size_t length) {
  FileMap *map = static_cast<FileMap *>(user);
  if (!map->stream || !seek_to(map->stream, offset)) return -1;
  // A short read counts as failure, though buffer may already hold part of the data.
  return std::fread(buffer, 1, length, map->stream) == length ? 0 : -1;
}

void file_map_close(FileMap *map) {
#if defined(_WIN32)
  if (map->data) UnmapViewOfFile(map->data);
  if (map->mapping) CloseHandle(static_cast<HANDLE>(map->mapping));
#else
  if (map->data) ::munmap(const_cast<uint8_t *>(map->data), size_t(map->size));
#endif
  if (map->stream) std::fclose(map->stream);
  *map = FileMap{};
}

}  // namespace pakmora
