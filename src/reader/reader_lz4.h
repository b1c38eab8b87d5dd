// SPDX-License-Identifier: MIT
/* The reader's LZ4 block calls: liblz4's LZ4_decompress_safe where the
 * build defines PAKMORA_READER_LIBLZ4 (the host library), else the
 * project's own decoder (lz4_block.h), which also reads a block through the
 * read callback in windows and stops after the rows a read needs. */
#ifndef PAKMORA_READER_LZ4_H
#define PAKMORA_READER_LZ4_H

#include <stddef.h>
#include <stdint.h>

#include "reader/lz4_block.h"

#if defined(PAKMORA_READER_LIBLZ4) && !defined(PAKMORA_READER_NO_LZ4)
#include <lz4.h>

/* The whole block, whatever stop says: liblz4 judges the whole of it. */
static int pk_lz4_until(const uint8_t *src, size_t n, uint8_t *dst, size_t cap, size_t stop) {
  (void)stop;
  return LZ4_decompress_safe((const char *)src, (char *)dst, (int)n, (int)cap);
}
/* The same, the arguments known good (the read's quick path). */
#define pk_lz4_sized pk_lz4_until
#define PK_LZ4_WINDOWED 0 /* the stored block is needed whole in memory */
#define PK_LZ4_STOPS 0    /* and judged whole: reads judge tiles whole too */
#else
#define pk_lz4_until pakmora_lz4_decode_until
#define pk_lz4_sized pakmora_lz4_decode_sized
#define PK_LZ4_WINDOWED 1
#define PK_LZ4_STOPS 1 /* a read may end a tile's decode after its last row */
#endif

#endif
