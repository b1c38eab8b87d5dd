// SPDX-License-Identifier: MIT
// Region reads and the pack handle: a pack file mapped (or streamed), read
// through the reader with scratch and a cache of the handle's own.
#include "ops/region_read.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ops/tile_fit.h"
#include "platform/file_map.h"

// An open pack together with the memory its reads need: the file, the reader over it, and a tile
// cache and scratch of its own. The one-shot calls find_entry and read_region open a handle, look
// up one entry and close it again, while a host keeps one through pakmora_pack_open and reads many
// rectangles. The handle owns all its members, and a streamed reader holds the address of file, so
// a handle stays where it was allocated until pakmora_pack_close.
struct pakmora_pack {
  pakmora::FileMap file;
  pakmora_reader reader;
  pakmora_cache cache;
  void *cache_memory = nullptr;
  void *scratch = nullptr;
  // Bytes held at scratch; 0 until a read first asks for more.
  size_t scratch_size = 0;
};

namespace pakmora {

namespace {

// Frees a handle on every path.
struct PackCloser {
  // May be null after a failed open, which pakmora_pack_close accepts.
  pakmora_pack *pack;
  ~PackCloser() { pakmora_pack_close(pack); }
};

// The facts pakmora_find_entry gives, from the reader's.
void to_entry(const pakmora_reader *r, const pakmora_entry_info &info, pakmora_entry *e) {
  std::memset(e, 0, sizeof *e);
  e->count = pakmora_reader_count(r);
  e->index = info.index;
  std::memcpy(e->name, info.name, sizeof e->name);
  e->type = info.type;
  e->width = info.width;
  e->height = info.height;
  e->bytes_per_pixel = info.bytes_per_pixel;
  e->layout = info.layout;  // the reader's word, one layout list for hosts and devices
  e->offset = info.offset;
  e->stored = info.stored;
}

// Opens path and finds the entry asked for: by name when name is not null.
int open_entry(const char *path, const char *name, int index, pakmora_pack **pack,
               pakmora_entry_info *info) {
  if (!path) return PAKMORA_ERR_ARGUMENT;
  int rc = 0;
  *pack = pakmora_pack_open(path, 0, &rc);
  if (!*pack) return rc;
  const pakmora_reader *r = pakmora_pack_reader(*pack);
  if (name) {
    // A negative index is itself the status to return. The pack stays open then, and the caller's
    // PackCloser closes it.
    index = pakmora_reader_find(r, name);
    if (index < 0) return index;
  }
  return pakmora_reader_entry(r, index, info);
}

// Grows the handle's scratch to n bytes.
bool scratch_for(pakmora_pack *pack, size_t n) {
  // Scratch only grows. When realloc fails, the old block and its size still stand, so the handle
  // remains usable.
  if (n <= pack->scratch_size) return true;
  void *p = std::realloc(pack->scratch, n);
  if (!p) return false;
  pack->scratch = p;
  pack->scratch_size = n;
  return true;
}

}  // namespace

int find_entry(const char *path, const char *name, int index, pakmora_entry *entry) {
  if (!entry || !path) return PAKMORA_ERR_ARGUMENT;
  pakmora_pack *pack = nullptr;
  pakmora_entry_info info;
  const int rc = open_entry(path, name, index, &pack, &info);
  // Built after open_entry, since it copies the pointer that call sets. to_entry reads the reader
  // inside the handle, so it must run before this goes out of scope.
  PackCloser closer{pack};
  if (rc == 0) to_entry(pakmora_pack_reader(pack), info, entry);
  return rc;
}

int read_region(const char *path, const char *name, int index, int x, int y, int width, int height,
                void *buffer, size_t capacity) {
  pakmora_pack *pack = nullptr;
  pakmora_entry_info info;
  const int rc = open_entry(path, name, index, &pack, &info);
  PackCloser closer{pack};
  if (rc != 0) return rc;
  if (info.layout == PAKMORA_LAYOUT_JPEG) return PAKMORA_ERR_JPEG;
  if (x < 0 || y < 0 || width < 0 || height < 0) return PAKMORA_ERR_REGION;
  // Summed in 64 bits: x = 2147483647 with width 1 would overflow an int.
  if (int64_t(x) + width > info.width || int64_t(y) + height > info.height)
    return PAKMORA_ERR_REGION;
  // Rows are packed without gaps, so span is also the stride: 100 x 50 pixels of 4 bytes give a
  // span of 400 and 20000 bytes in all.
  const uint64_t span = uint64_t(uint32_t(width)) * uint32_t(info.bytes_per_pixel);
  const uint64_t bytes = span * uint32_t(height);
  if (bytes > 0x7FFFFFFF || bytes > capacity) return PAKMORA_ERR_REGION;
  // An empty rectangle succeeds before the buffer is looked at, so buffer may be null for it.
  if (bytes == 0) return 0;
  if (!buffer) return PAKMORA_ERR_ARGUMENT;
  return pakmora_pack_read(pack, info.index, x, y, width, height, buffer, size_t(span));
}

}  // namespace pakmora

extern "C" {

PAKMORA_API pakmora_pack *pakmora_pack_open(const char *path, size_t cache_bytes, int *status) {
  int rc = PAKMORA_ERR_ARGUMENT;
  pakmora_pack *pack = nullptr;
  if (path) {
    pack = new (std::nothrow) pakmora_pack;
    rc = pack ? pakmora::file_map_open(path, &pack->file) : PAKMORA_ERR_MEMORY;
    if (rc == 0) {
      // Without mapped data the reader fetches its bytes through file_map_read.
      rc = pack->file.data
               ? pakmora_reader_open_memory(&pack->reader, pack->file.data, size_t(pack->file.size))
               : pakmora_reader_open_callback(&pack->reader, pakmora::file_map_read, &pack->file,
                                              pack->file.size);
    }
    if (rc == 0 && cache_bytes > 0) {
      pack->cache_memory = std::malloc(cache_bytes);
      if (!pack->cache_memory) rc = PAKMORA_ERR_MEMORY;
    }
    if (rc == 0) pakmora_cache_init(&pack->cache, pack->cache_memory, cache_bytes);
  }
  if (rc != 0) {
    // Releases whatever was taken before the failure; pack is null here when path was null or the
    // handle could not be allocated.
    pakmora_pack_close(pack);
    pack = nullptr;
  }
  if (status) *status = rc;
  return pack;
}

// The reader lives inside the handle, so the pointer is good only until pakmora_pack_close.
PAKMORA_API const pakmora_reader *pakmora_pack_reader(const pakmora_pack *pack) {
  return pack ? &pack->reader : nullptr;
}

PAKMORA_API int pakmora_pack_set_form(pakmora_pack *pack, int form) {
  if (!pack) return PAKMORA_ERR_ARGUMENT;
  const int rc = pakmora_reader_set_form(&pack->reader, form);
  // Starts the cache over on the same memory, as its contents belong to the previous form. A
  // refused form leaves it alone.
  if (rc == 0) pakmora_cache_init(&pack->cache, pack->cache_memory, pack->cache.priv_bytes);
  return rc;
}

PAKMORA_API int pakmora_pack_read(pakmora_pack *pack, int index, int x, int y, int width,
                                  int height, void *dst, size_t dst_stride) {
  if (!pack) return PAKMORA_ERR_ARGUMENT;
  int rc = pakmora_reader_read(&pack->reader, &pack->cache, index, x, y, width, height, dst,
                               dst_stride, pack->scratch, pack->scratch_size);
  // A new handle offers no scratch at all; only this status leads to a second try.
  if (rc != PAKMORA_ERR_SCRATCH) return rc;
  // The first read of an entry that needs more: grow to what it needs at
  // most, once, and read again.
  if (!pakmora::scratch_for(pack, pakmora_reader_scratch_size(&pack->reader, index)))
    return PAKMORA_ERR_MEMORY;
  return pakmora_reader_read(&pack->reader, &pack->cache, index, x, y, width, height, dst,
                             dst_stride, pack->scratch, pack->scratch_size);
}

PAKMORA_API void pakmora_pack_close(pakmora_pack *pack) {
  if (!pack) return;
  // The file goes before the handle that contains it.
  pakmora::file_map_close(&pack->file);
  std::free(pack->cache_memory);
  std::free(pack->scratch);
  delete pack;
}


PAKMORA_API int pakmora_fit_tile(int width, int height, int tile_width, int tile_height,
                                 int *fitted_width, int *fitted_height) {
  // The range check comes before the casts, where a negative side would turn into a huge unsigned
  // one. Zero sides pass.
  if (!fitted_width || !fitted_height || width < 0 || height < 0 || tile_width < 0 ||
      tile_height < 0 || width > 65535 || height > 65535 || tile_width > 65535 ||
      tile_height > 65535)
    return PAKMORA_ERR_ARGUMENT;
  // A 100 x 1000 picture with a 256 x 256 tile gets 100 x 655 strips, as 65536 / 100 rounds down
  // to 655.
  const pakmora::TileSize t = pakmora::fit_tile_size(uint32_t(width), uint32_t(height),
                                                     uint32_t(tile_width), uint32_t(tile_height));
  *fitted_width = int(t.width);
  *fitted_height = int(t.height);
  return PAKMORA_OK;
}

}  // extern "C"
