// SPDX-License-Identifier: MIT
// A pack file opened for reading: mapped into memory where the system
// allows it, else kept as a stream read on demand.  The host side of the
// reader's two kinds of input.
#ifndef PAKMORA_PLATFORM_FILE_MAP_H
#define PAKMORA_PLATFORM_FILE_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pakmora {

struct FileMap {
  const uint8_t *data = nullptr;  // the mapped bytes, or null for a stream
  uint64_t size = 0;
  std::FILE *stream = nullptr;  // when not mapped
  void *mapping = nullptr;      // the system's handle of the mapping (Windows)
};

// Opens path.  Returns 0, PAKMORA_ERR_OPEN (no such file, no access, a
// folder) or PAKMORA_ERR_READ (its size cannot be had).
int file_map_open(const char *path, FileMap *map);

// A reader callback over the stream of a FileMap (user: the FileMap).
int file_map_read(void *user, uint64_t offset, void *buffer, size_t length);

// Unmaps or closes; the FileMap is empty afterwards.
void file_map_close(FileMap *map);

}  // namespace pakmora

#endif
