/* An image decoder for a device GUI, answered from a pack in mapped flash
 * (see gui_image_decoder.h).  The reader allocates nothing: its object, the
 * cache and the scratch are this file's, sized here once. */
#include "gui_image_decoder.h"

#include "pakmora_reader.h"

/* Tile cache: a few tiles of a 32 x 32 tiled pack at 2 bytes a pixel. */
#ifndef GUI_CACHE_BYTES
#define GUI_CACHE_BYTES 8192
#endif
/* Scratch: the largest tile, or the largest whole LZ4 picture, of the packs
 * this firmware carries (gui_images_open checks it). */
#ifndef GUI_SCRATCH_BYTES
#define GUI_SCRATCH_BYTES 16384
#endif

static pakmora_reader reader;
static pakmora_cache cache;
/* Word arrays: the reader and LZ4 copy faster on aligned memory. */
static unsigned long cache_memory[GUI_CACHE_BYTES / sizeof(unsigned long)];
static unsigned long scratch[GUI_SCRATCH_BYTES / sizeof(unsigned long)];

int gui_images_open(const void *flash, size_t size) {
  const int status = pakmora_reader_open_memory(&reader, flash, size);
  if (status < 0) return status;
  if (pakmora_reader_scratch_size(&reader, -1) > sizeof scratch) return PAKMORA_ERR_SCRATCH;
  /* Tiles cached for the pack before are not this pack's. */
  pakmora_cache_init(&cache, cache_memory, sizeof cache_memory);
  return 0;
}

int gui_image_find(const char *name, int *width, int *height, int *bytes_per_pixel) {
  pakmora_entry_info info;
  const int index = pakmora_reader_find(&reader, name);
  int status;
  if (index < 0) return index;
  status = pakmora_reader_entry(&reader, index, &info);
  if (status < 0) return status;
  if (info.layout == PAKMORA_LAYOUT_JPEG) return PAKMORA_ERR_JPEG;
  *width = info.width;
  *height = info.height;
  *bytes_per_pixel = info.bytes_per_pixel;
  return index;
}

int gui_decode_area(int index, const gui_area *area, void *dst, size_t stride) {
  return pakmora_reader_read(&reader, &cache, index, area->x, area->y, area->width, area->height,
                             dst, stride, scratch, sizeof scratch);
}
