// SPDX-License-Identifier: MIT
/* The line per entry that both the test firmware (firmware.c, on the
 * emulated Cortex-M4) and the host program (host_sums.cpp) print, with the
 * checksum in it, so that `make device-test` compares the two outputs as
 * text.  C99 and C++; needs <stdio.h> and the reader's header.
 *
 *   PACK INDEX NAME type T WxH bpp B layout L scratch S whole W rects R edge E
 *
 * W is the checksum of the picture read whole, R that of the picture put
 * together from 16 x 16 rectangles, E the outcome of a read reaching one
 * pixel past the right edge (a status: it must fail); W and R are each
 * "crc32 XXXXXXXX" or "error N" (the read's negative status).  A picture
 * above ENTRY_SUMS_READ_LIMIT bytes (a damaged size record) is not read
 * whole: W is "skipped" and R is the top-left rectangle alone.  A pack that
 * does not open, or an entry whose facts cannot be had, is the line
 * "PACK INDEX open|entry error N" (INDEX -1 for the pack). */
#ifndef PAKMORA_TESTS_DEVICE_ENTRY_SUMS_H
#define PAKMORA_TESTS_DEVICE_ENTRY_SUMS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "pakmora_reader.h"

/* Side of the square rectangles the pictures are read in. */
#define ENTRY_SUMS_RECT 16
/* The cache the rectangles are read through, and the bytes right of each
 * picture row in the framebuffer they are read into (an odd stride). */
#define ENTRY_SUMS_CACHE_BYTES 4096
#define ENTRY_SUMS_STRIDE_PAD 3
/* Pictures read whole and rectangle by rectangle, at most. */
#define ENTRY_SUMS_READ_LIMIT (256u * 1024u)
/* The status of a read that was not made (no status has this value). */
#define ENTRY_SUMS_SKIPPED (-1000000)

/* Whether a picture is read whole and in all its rectangles. */
static inline int entry_sums_read_all(int width, int height, int bytes_per_pixel) {
  return (uint64_t)width * (uint64_t)height * (uint64_t)bytes_per_pixel <= ENTRY_SUMS_READ_LIMIT;
}

/* CRC-32 as zlib computes it (reflected, polynomial 0xEDB88320; start with
 * 0, feed any number of pieces), a nibble at a time: a 64-byte table keeps
 * the firmware small. */
static inline uint32_t entry_sums_crc32(uint32_t crc, const void *data, size_t size) {
  static const uint32_t nibble[16] = {0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu,
                                      0x76DC4190u, 0x6B6B51F4u, 0x4DB26158u, 0x5005713Cu,
                                      0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu,
                                      0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu};
  const unsigned char *p = (const unsigned char *)data;
  crc = ~crc;
  while (size--) {
    crc ^= *p++;
    crc = (crc >> 4) ^ nibble[crc & 15];
    crc = (crc >> 4) ^ nibble[crc & 15];
  }
  return ~crc;
}

/* The checksum of height rows of row_bytes bytes, stride bytes apart. */
static inline uint32_t entry_sums_rows(const void *rows, size_t row_bytes, size_t stride,
                                       int height) {
  const unsigned char *p = (const unsigned char *)rows;
  uint32_t crc = 0;
  int y;
  for (y = 0; y < height; ++y) crc = entry_sums_crc32(crc, p + (size_t)y * stride, row_bytes);
  return crc;
}

/* One read's outcome: its negative status or ENTRY_SUMS_SKIPPED, or status
 * 0 and the checksum of its pixels. */
typedef struct entry_sums_result {
  int status;
  uint32_t crc;
} entry_sums_result;

typedef struct entry_sums_line {
  const char *pack; /* the pack's file name */
  int index;
  const char *name;
  int type, width, height, bytes_per_pixel, layout;
  unsigned long scratch; /* pakmora_reader_scratch_size of the entry */
  entry_sums_result whole, rects;
  int edge; /* status of the read past the right edge */
} entry_sums_line;

/* The facts part of the line, from the entry's info and the reader r. */
static inline void entry_sums_facts(entry_sums_line *l, const char *pack, const pakmora_reader *r,
                                    const pakmora_entry_info *info) {
  l->pack = pack;
  l->index = info->index;
  l->name = info->name;
  l->type = info->type;
  l->width = info->width;
  l->height = info->height;
  l->bytes_per_pixel = info->bytes_per_pixel;
  l->layout = info->layout;
  l->scratch = (unsigned long)pakmora_reader_scratch_size(r, info->index);
}

static inline void entry_sums_print_result(const char *what, entry_sums_result r) {
  if (r.status == ENTRY_SUMS_SKIPPED)
    printf(" %s skipped", what);
  else if (r.status < 0)
    printf(" %s error %d", what, r.status);
  else
    printf(" %s crc32 %08lx", what, (unsigned long)r.crc);
}

static inline void entry_sums_print(const entry_sums_line *l) {
  printf("%s %d %s type %d %dx%d bpp %d layout %d scratch %lu", l->pack, l->index, l->name, l->type,
         l->width, l->height, l->bytes_per_pixel, l->layout, l->scratch);
  entry_sums_print_result("whole", l->whole);
  entry_sums_print_result("rects", l->rects);
  printf(" edge %d\n", l->edge);
}

static inline void entry_sums_print_error(const char *pack, int index, const char *what,
                                          int status) {
  printf("%s %d %s error %d\n", pack, index, what, status);
}

#endif
