// SPDX-License-Identifier: MIT
/* An image decoder for a device GUI, answered from a pack in mapped flash
 * (see gui_image_decoder.h).  The reader allocates nothing: its object, the
 * cache and the scratch are this file's, sized here once. */
#include "gui_image_decoder.h"

#include <stdint.h>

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

/* [lo, hi) of one axis: the image's span at `at`, cut to the clip's and to
 * the framebuffer's.  In 64 bits: at + length may not fit an int. */
static int visible(int at, int length, int clip_at, int clip_length, int fb_length, int *lo,
                   int *hi) {
  int64_t a = at, b = (int64_t)at + length;
  if (a < clip_at) a = clip_at;
  if (b > (int64_t)clip_at + clip_length) b = (int64_t)clip_at + clip_length;
  if (a < 0) a = 0;
  if (b > fb_length) b = fb_length;
  *lo = (int)a;
  *hi = (int)b;
  return a < b;
}

int gui_draw_image(int index, int x, int y, const gui_area *clip, void *fb, size_t stride,
                   int fb_width, int fb_height) {
  pakmora_entry_info info;
  gui_area whole, area;
  int x0, x1, y0, y1;
  const int status = pakmora_reader_entry(&reader, index, &info);
  if (status < 0) return status;
  if (!clip) {
    whole.x = whole.y = 0;
    whole.width = fb_width;
    whole.height = fb_height;
    clip = &whole;
  }
  if (!visible(x, info.width, clip->x, clip->width, fb_width, &x0, &x1) ||
      !visible(y, info.height, clip->y, clip->height, fb_height, &y0, &y1))
    return 0;
  area.x = x0 - x;
  area.y = y0 - y;
  area.width = x1 - x0;
  area.height = y1 - y0;
  return gui_decode_area(
      index, &area,
      (unsigned char *)fb + (size_t)y0 * stride + (size_t)x0 * (size_t)info.bytes_per_pixel,
      stride);
}
