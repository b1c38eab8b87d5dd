// SPDX-License-Identifier: MIT
/* The test firmware: reads every picture of the packs linked into it through
 * the reader, whole (pack opened through the read callback, no cache) and as
 * 16 x 16 rectangles into a framebuffer wider than the picture (pack opened
 * in place, with a small cache), plus one read reaching past the right edge,
 * and prints one line per entry over semihosting (entry_sums.h).  A picture
 * too large to be read here (a damaged size record) is read in its top-left
 * rectangle alone.  The host prints the same lines from the same packs;
 * `make device-test` compares them.
 *
 * It also checks what the host comparison cannot see: every read returns its
 * byte count, the read past the edge fails; nothing is written into the
 * framebuffer's padding, past any buffer, past the scratch the entry says it
 * needs, or past the cache; the GUI adapter of examples/ draws the same
 * pixels, also through a clip rectangle that cuts the picture.  A failed
 * check prints a "FAIL" line and
 * the firmware exits with status 1.  Lines starting with "#" are
 * measurements: the reader's stack high-water mark and its RAM. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "embedded_packs.h"
#include "entry_sums.h"
#include "gui_image_decoder.h"
#include "pakmora_reader.h"

/* A board with little RAM (the Cortex-M0's 16 KiB) sets smaller ones; the
 * cache's size changes no pixel, so the host's lines stay the same. */
#ifndef FIRMWARE_CACHE_BYTES
#define FIRMWARE_CACHE_BYTES ENTRY_SUMS_CACHE_BYTES
#endif
#ifndef FIRMWARE_PAINT_BYTES
#define FIRMWARE_PAINT_BYTES 32768
#endif

enum {
  kCacheBytes = FIRMWARE_CACHE_BYTES, /* the "small cache" of a device */
  kStridePad = ENTRY_SUMS_STRIDE_PAD,
  kGuardBytes = 32,                   /* checked after every entry, past each caller buffer */
  kPaintBytes = FIRMWARE_PAINT_BYTES, /* stack painted below the reading function's frame */
  kWrongSize = -1000                  /* a rectangle read returned another byte count */
};
static const unsigned char kGuard = 0xA5;
static const uint32_t kPaint = 0x5AC3E17Bu;

static int failures;

static void fail(const char *pack, int index, const char *what) {
  printf("FAIL %s %d: %s\n", pack, index, what);
  ++failures;
}

/* ---- caller buffers with a guard zone behind them ---- */

static unsigned char *guarded_alloc(size_t bytes) {
  unsigned char *p = (unsigned char *)malloc(bytes + kGuardBytes);
  if (p) memset(p + bytes, kGuard, kGuardBytes);
  return p;
}

static int guard_intact(const unsigned char *p, size_t bytes) {
  size_t i;
  for (i = 0; i < kGuardBytes; ++i)
    if (p[bytes + i] != kGuard) return 0;
  return 1;
}

/* ---- the callback input: storage that is not mapped ---- */

typedef struct flash_device {
  const unsigned char *base;
  uint32_t size;
  unsigned long reads;
} flash_device;

static int flash_read(void *user, uint64_t offset, void *buffer, size_t length) {
  flash_device *dev = (flash_device *)user;
  if (offset > dev->size || length > dev->size - offset) return -1;
  memcpy(buffer, dev->base + offset, length);
  ++dev->reads;
  return 0;
}

/* ---- the stack high-water mark ---- */

static inline __attribute__((always_inline)) uintptr_t stack_pointer(void) {
  uintptr_t sp;
#if defined(__riscv)
  __asm__ volatile("mv %0, sp" : "=r"(sp));
#else
  __asm__ volatile("mov %0, sp" : "=r"(sp));
#endif
  return sp;
}

/* Paints the kPaintBytes below `top` up to this function's own frame. */
static __attribute__((noinline)) void paint_stack(uintptr_t top) {
  uint32_t *p = (uint32_t *)(top - kPaintBytes);
  uint32_t *end = (uint32_t *)((stack_pointer() - 16) & ~(uintptr_t)3);
  while (p < end) *p++ = kPaint;
}

/* Bytes of stack used below `top` since paint_stack(top). */
static size_t stack_used(uintptr_t top) {
  const uint32_t *p = (const uint32_t *)(top - kPaintBytes);
  while ((uintptr_t)p < top && *p == kPaint) ++p;
  return top - (uintptr_t)p;
}

/* ---- one entry ---- */

typedef struct pack_run {
  const char *name;
  const pakmora_reader *in_place; /* opened on the mapped bytes */
  const pakmora_reader *callback; /* opened through flash_read */
  pakmora_cache *cache;
  unsigned char *scratch_end; /* the scratch lies just below it, guard above */
  size_t stack_max;
  int stack_entry;
} pack_run;

/* What one entry is read into, and how it came out. */
typedef struct entry_reads {
  unsigned char *whole; /* the whole picture, rows back to back */
  unsigned char *frame; /* the rectangles, rows `stride` apart */
  unsigned char *edge;  /* 2 pixels: the read past the edge must leave it alone */
  size_t stride;        /* row of the rectangles' area + kStridePad */
  int width, height;    /* of the rectangles' area: the picture, or its corner */
  int whole_status, rects_status, edge_status;
} entry_reads;

/* The reads of one entry, and nothing else between painting the stack and
 * measuring it.  Returns the stack bytes the reader used. */
static __attribute__((noinline)) size_t read_entry(pack_run *run, int index,
                                                   const pakmora_entry_info *info, int all,
                                                   entry_reads *e) {
  /* The tight scratch: exactly what the entry says it needs, its end at the
   * guard zone.  Callback input needs room for the stored bytes as well. */
  const size_t whole_scratch = pakmora_reader_scratch_size(run->callback, index);
  const size_t rects_scratch = pakmora_reader_scratch_size(run->in_place, index);
  const uintptr_t top = stack_pointer();
  const size_t bpp = (size_t)info->bytes_per_pixel;
  int x, y;
  paint_stack(top);
  e->whole_status = ENTRY_SUMS_SKIPPED;
  if (all)
    e->whole_status = pakmora_reader_read(run->callback, NULL, index, 0, 0, info->width,
                                          info->height, e->whole, (size_t)info->width * bpp,
                                          run->scratch_end - whole_scratch, whole_scratch);
  e->rects_status = 0;
  for (y = 0; y < e->height && e->rects_status >= 0; y += ENTRY_SUMS_RECT) {
    for (x = 0; x < e->width; x += ENTRY_SUMS_RECT) {
      const int rw = e->width - x < ENTRY_SUMS_RECT ? e->width - x : ENTRY_SUMS_RECT;
      const int rh = e->height - y < ENTRY_SUMS_RECT ? e->height - y : ENTRY_SUMS_RECT;
      const int got =
          pakmora_reader_read(run->in_place, run->cache, index, x, y, rw, rh,
                              e->frame + (size_t)y * e->stride + (size_t)x * bpp, e->stride,
                              run->scratch_end - rects_scratch, rects_scratch);
      if (got < 0) {
        e->rects_status = got;
        break;
      }
      if ((size_t)got != (size_t)rw * (size_t)rh * bpp) e->rects_status = kWrongSize;
    }
  }
  e->edge_status =
      pakmora_reader_read(run->in_place, run->cache, index, info->width - 1, 0, 2, 1, e->edge,
                          2 * bpp, run->scratch_end - rects_scratch, rects_scratch);
  return stack_used(top);
}

/* Draws the picture through the GUI adapter, in the same rectangles, into a
 * framebuffer of the same stride; 1 when it matches the reader's. */
static int draw_with_adapter(int index, const pakmora_entry_info *info, const unsigned char *frame,
                             size_t stride) {
  const size_t bytes = stride * (size_t)info->height;
  unsigned char *fb;
  int x, y, same, width, height, bytes_per_pixel;
  if (gui_image_find(info->name, &width, &height, &bytes_per_pixel) != index ||
      width != info->width || height != info->height || bytes_per_pixel != info->bytes_per_pixel)
    return 0;
  fb = guarded_alloc(bytes);
  if (!fb) return 0;
  same = 1;
  memset(fb, kGuard, bytes);
  for (y = 0; y < info->height && same; y += ENTRY_SUMS_RECT) {
    for (x = 0; x < info->width && same; x += ENTRY_SUMS_RECT) {
      gui_area area;
      area.x = x;
      area.y = y;
      area.width = info->width - x < ENTRY_SUMS_RECT ? info->width - x : ENTRY_SUMS_RECT;
      area.height = info->height - y < ENTRY_SUMS_RECT ? info->height - y : ENTRY_SUMS_RECT;
      same = gui_decode_area(index, &area,
                             fb + (size_t)y * stride + (size_t)x * (size_t)info->bytes_per_pixel,
                             stride) >= 0;
    }
  }
  same = same && memcmp(fb, frame, bytes) == 0 && guard_intact(fb, bytes);
  free(fb);
  return same;
}

/* Draws the picture through gui_draw_image into a framebuffer 8 pixels
 * larger each way, at positions and clip rectangles that cut it on every
 * side (or hide it), and checks each framebuffer pixel: the picture's pixel
 * (from whole, the picture read whole) inside clip, framebuffer and picture;
 * untouched elsewhere.  1 when every case holds. */
static int draw_clipped(int index, const pakmora_entry_info *info, const unsigned char *whole) {
  const int w = info->width, h = info->height, fw = w + 8, fh = h + 8;
  const size_t bpp = (size_t)info->bytes_per_pixel, stride = (size_t)fw * bpp + kStridePad;
  const size_t bytes = stride * (size_t)fh;
  /* x, y: where the picture goes; clip: x, y, width, height (width 0: no clip). */
  const int cases[][6] = {
      {4, 4, 0, 0, 0, 0},                   /* inside */
      {-3, -2, 0, 0, 0, 0},                 /* cut at the left and top */
      {fw - w / 2, fh - h / 2, 0, 0, 0, 0}, /* cut at the right and bottom */
      {4, 4, 5, 6, w / 2, h / 2},           /* a window of it */
      {2, 2, -10, 3, fw + 20, 1},           /* one line, the clip wider than the framebuffer */
      {4, 4, fw, 0, 5, 5},                  /* clip outside the framebuffer: nothing */
      {-w - 1, 0, 0, 0, 0, 0},              /* picture outside: nothing */
  };
  unsigned char *fb = guarded_alloc(bytes);
  size_t c;
  int ok = fb != NULL;
  for (c = 0; ok && c < sizeof cases / sizeof cases[0]; ++c) {
    const int *k = cases[c];
    gui_area clip;
    const int clipped = k[4] > 0 || k[2] >= fw;
    int fx, fy, x0, x1, y0, y1, got;
    clip.x = clipped ? k[2] : 0;
    clip.y = clipped ? k[3] : 0;
    clip.width = clipped ? k[4] : fw;
    clip.height = clipped ? k[5] : fh;
    x0 = k[0] > clip.x ? k[0] : clip.x;
    x0 = x0 > 0 ? x0 : 0;
    x1 = k[0] + w < clip.x + clip.width ? k[0] + w : clip.x + clip.width;
    x1 = x1 < fw ? x1 : fw;
    y0 = k[1] > clip.y ? k[1] : clip.y;
    y0 = y0 > 0 ? y0 : 0;
    y1 = k[1] + h < clip.y + clip.height ? k[1] + h : clip.y + clip.height;
    y1 = y1 < fh ? y1 : fh;
    memset(fb, kGuard, bytes);
    got = gui_draw_image(index, k[0], k[1], clipped ? &clip : NULL, fb, stride, fw, fh);
    ok = got == (x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) * (int)bpp : 0);
    for (fy = 0; ok && fy < fh; ++fy) {
      for (fx = 0; ok && fx < fw; ++fx) {
        const unsigned char *at = fb + (size_t)fy * stride + (size_t)fx * bpp;
        size_t b;
        if (fx >= x0 && fx < x1 && fy >= y0 && fy < y1) {
          ok = memcmp(at, whole + ((size_t)(fy - k[1]) * (size_t)w + (size_t)(fx - k[0])) * bpp,
                      bpp) == 0;
        } else {
          for (b = 0; b < bpp; ++b) ok = ok && at[b] == kGuard;
        }
      }
    }
    ok = ok && guard_intact(fb, bytes);
  }
  free(fb);
  return ok;
}

/* The whole picture again from memory with no cache, into rows a whole
 * number of words apart (never the picture's own row length) at a word,
 * with scratch at a word: where a tile goes from scratch to its place in
 * whole words (by block moves on Cortex-M3/M4/M7), and a run-length tile
 * of long rows by way of scratch.  1 when it gives the whole read's
 * pixels and leaves the bytes between the rows alone, 0 when not, -1 out
 * of memory. */
static int read_into_words(const pack_run *run, int index, const pakmora_entry_info *info,
                           const unsigned char *whole) {
  const size_t row = (size_t)info->width * (size_t)info->bytes_per_pixel;
  const size_t apart = (row + 3) / 4 * 4 + 32, area = apart * (size_t)info->height;
  const size_t need = pakmora_reader_scratch_size(run->in_place, index);
  unsigned char *frame = (unsigned char *)malloc(area + need); /* (at a word, and so is area) */
  int y, ok;
  size_t k;
  if (!frame) return -1;
  memset(frame, kGuard, area);
  ok = pakmora_reader_read(run->in_place, NULL, index, 0, 0, info->width, info->height, frame,
                           apart, frame + area, need) == (int)(row * (size_t)info->height);
  for (y = 0; ok && y < info->height; ++y) {
    const unsigned char *at = frame + (size_t)y * apart;
    ok = memcmp(at, whole + (size_t)y * row, row) == 0;
    for (k = row; ok && k < apart; ++k) ok = at[k] == kGuard; /* nothing between the rows */
  }
  free(frame);
  return ok;
}

static void run_entry(pack_run *run, int index, int with_adapter) {
  pakmora_entry_info info;
  entry_sums_line line;
  entry_reads e;
  const int status = pakmora_reader_entry(run->in_place, index, &info);
  size_t row, area, pixels, stack;
  int y, has_pixels, all;

  if (status < 0) {
    entry_sums_print_error(run->name, index, "entry", status);
    return;
  }
  /* A JPEG block is refused before anything is written: give it buffers of
   * nothing but guard, whatever its size says.  So is a picture too large to
   * be read here (a damaged size record) but for its top-left corner. */
  has_pixels = info.layout != PAKMORA_LAYOUT_JPEG;
  all = entry_sums_read_all(info.width, info.height, info.bytes_per_pixel);
  e.width = all || info.width < ENTRY_SUMS_RECT ? info.width : ENTRY_SUMS_RECT;
  e.height = all || info.height < ENTRY_SUMS_RECT ? info.height : ENTRY_SUMS_RECT;
  row = (size_t)e.width * (size_t)info.bytes_per_pixel;
  e.stride = row + kStridePad;
  pixels = has_pixels && all ? row * (size_t)info.height : 0;
  area = has_pixels ? e.stride * (size_t)e.height : 0;
  e.whole = guarded_alloc(pixels);
  e.frame = guarded_alloc(area);
  e.edge = guarded_alloc(0);
  if (!e.whole || !e.frame || !e.edge) {
    fail(run->name, index, "out of memory");
    free(e.whole);
    free(e.frame);
    free(e.edge);
    return;
  }
  memset(e.frame, kGuard, area);
  stack = read_entry(run, index, &info, all, &e);
  if (stack > run->stack_max) {
    run->stack_max = stack;
    run->stack_entry = index;
  }

  entry_sums_facts(&line, run->name, run->in_place, &info);
  line.whole.status = e.whole_status < 0 ? e.whole_status : 0;
  line.whole.crc = e.whole_status < 0 ? 0 : entry_sums_rows(e.whole, row, row, info.height);
  line.rects.status = e.rects_status < 0 ? e.rects_status : 0;
  line.rects.crc = e.rects_status < 0 ? 0 : entry_sums_rows(e.frame, row, e.stride, e.height);
  line.edge = e.edge_status;
  entry_sums_print(&line);

  if (all && e.whole_status >= 0 && (size_t)e.whole_status != pixels)
    fail(run->name, index, "whole read size");
  if (all && e.whole_status >= 0) { /* pixels in place, where the entry has them */
    const void *at;
    size_t at_stride;
    if (pakmora_reader_pixels(run->in_place, index, &at, &at_stride) == 0)
      for (y = 0; y < info.height; ++y)
        if (memcmp((const unsigned char *)at + (size_t)y * at_stride, e.whole + (size_t)y * row,
                   row) != 0) {
          fail(run->name, index, "the pixels in place differ from the whole read");
          break;
        }
  }
  if (all && e.whole_status > 0 && info.layout == PAKMORA_LAYOUT_TILED) {
    const int same = read_into_words(run, index, &info, e.whole);
    if (same < 0) fail(run->name, index, "out of memory");
    if (same == 0) fail(run->name, index, "a whole read into rows at words differs");
  }
  if (e.rects_status == kWrongSize) fail(run->name, index, "rectangle read size");
  if (e.edge_status >= 0) fail(run->name, index, "a read past the edge succeeded");
  if (!guard_intact(e.whole, pixels)) fail(run->name, index, "written past the whole picture");
  if (!guard_intact(e.edge, 0)) fail(run->name, index, "written by the read past the edge");
  for (y = 0; has_pixels && y < e.height; ++y) {
    const unsigned char *pad = e.frame + (size_t)y * e.stride + row;
    int k = 0;
    while (k < kStridePad && pad[k] == kGuard) ++k;
    if (k < kStridePad) {
      fail(run->name, index, "written into the framebuffer's padding");
      break;
    }
  }
  if (!guard_intact(e.frame, area)) fail(run->name, index, "written past the framebuffer");
  if (!guard_intact(run->scratch_end, 0)) fail(run->name, index, "written past the scratch");
  if (with_adapter && has_pixels && all && e.rects_status >= 0 &&
      !draw_with_adapter(index, &info, e.frame, e.stride))
    fail(run->name, index, "the GUI adapter drew other pixels");
  if (with_adapter && has_pixels && all && e.whole_status >= 0 && info.width > 0 &&
      info.height > 0 && !draw_clipped(index, &info, e.whole))
    fail(run->name, index, "the GUI adapter drew other pixels through a clip rectangle");
  free(e.whole);
  free(e.frame);
  free(e.edge);
}

int main(void) {
  pakmora_reader in_place, callback;
  pakmora_cache cache;
  /* Cache memory of any alignment will do: give it an odd address. */
  unsigned char *cache_block = guarded_alloc(kCacheBytes + 1);
  unsigned char *cache_memory = cache_block ? cache_block + 1 : NULL;
  unsigned char *scratch = NULL;
  size_t scratch_max = 0, stack_max = 0;
  uint32_t p;
  int i;

  /* One scratch area for every pack: the most any of them needs (through
   * the callback, which needs more). */
  for (p = 0; p < embedded_pack_count; ++p) {
    flash_device dev;
    size_t need;
    dev.base = embedded_packs[p].data;
    dev.size = embedded_packs[p].size;
    dev.reads = 0;
    if (pakmora_reader_open_callback(&callback, flash_read, &dev, dev.size) < 0) continue;
    need = pakmora_reader_scratch_size(&callback, -1);
    if (need > scratch_max) scratch_max = need;
  }
  scratch = guarded_alloc(scratch_max);
  if (!scratch || !cache_memory) {
    printf("FAIL out of memory for %lu bytes of scratch\n", (unsigned long)scratch_max);
    return 1;
  }

  for (p = 0; p < embedded_pack_count; ++p) {
    const embedded_pack *pack = &embedded_packs[p];
    flash_device dev;
    pack_run run;
    int status, count, with_adapter;
    dev.base = pack->data;
    dev.size = pack->size;
    dev.reads = 0;
    status = pakmora_reader_open_memory(&in_place, pack->data, pack->size);
    if (status < 0) {
      entry_sums_print_error(pack->name, -1, "open", status);
      continue;
    }
    if (pakmora_reader_open_callback(&callback, flash_read, &dev, pack->size) < 0 ||
        pakmora_reader_count(&callback) != pakmora_reader_count(&in_place)) {
      fail(pack->name, -1, "the callback input disagrees");
      continue;
    }
    pakmora_cache_init(&cache, cache_memory, kCacheBytes);
    with_adapter = gui_images_open(pack->data, pack->size) == 0;
    run.name = pack->name;
    run.in_place = &in_place;
    run.callback = &callback;
    run.cache = &cache;
    run.scratch_end = scratch + scratch_max;
    run.stack_max = 0;
    run.stack_entry = -1;
    count = pakmora_reader_count(&in_place);
    for (i = 0; i < count; ++i) run_entry(&run, i, with_adapter);
    if (!guard_intact(cache_memory, kCacheBytes)) fail(pack->name, -1, "written past the cache");
    printf(
        "# %s: %d entries, scratch %lu bytes (%lu through the callback), stack %lu bytes "
        "(entry %d), %lu callback reads%s\n",
        pack->name, count, (unsigned long)pakmora_reader_scratch_size(&in_place, -1),
        (unsigned long)pakmora_reader_scratch_size(&callback, -1), (unsigned long)run.stack_max,
        run.stack_entry, dev.reads, with_adapter ? ", GUI adapter checked" : "");
    if (run.stack_max > stack_max) stack_max = run.stack_max;
  }
  printf("# reader stack high-water mark %lu bytes\n", (unsigned long)stack_max);
  printf("# scratch %lu bytes (the most any pack needs through the callback), cache %d bytes\n",
         (unsigned long)scratch_max, kCacheBytes);
  printf("# sizeof(pakmora_reader) %lu, sizeof(pakmora_cache) %lu\n",
         (unsigned long)sizeof(pakmora_reader), (unsigned long)sizeof(pakmora_cache));
  printf("# %d failures\n", failures);
  return failures ? 1 : 0;
}
