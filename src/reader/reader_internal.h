// SPDX-License-Identifier: MIT
/* Internal to the library and its tests: the reader's pieces that the C++
 * layers share (the run-length decoder), the LZ4 block scanner and short
 * copies.  C99. */
#ifndef PAKMORA_READER_INTERNAL_H
#define PAKMORA_READER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "pakmora_format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* memcpy of n bytes where n is short (a packet's pixels, a row of a small
 * rectangle): 16 bytes at a time and the last ones overlapping.  A plain
 * memcpy of a size the compiler knows to be small becomes a string move,
 * which costs tens of cycles to start on some processors. */
static inline void pk_copy_short(uint8_t *d, const uint8_t *s, size_t n) {
  size_t i;
  if (n >= 16) {
    for (i = 0; i + 16 <= n; i += 16) memcpy(d + i, s + i, 16);
    if (i < n) memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    memcpy(d, s, 8);
    memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    memcpy(d, s, 4);
    memcpy(d + n - 4, s + n - 4, 4);
  } else if (n > 0) { /* 1 to 3 bytes */
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

/* Run-length stream (a "CELR" tile): packets of one header byte,
 *
 *   bit 7 = 1  run:     one pixel follows, written (header & 0x7F) times
 *   bit 7 = 0  literal: (header & 0x7F) pixels follow as they stand
 *
 * with no stream header, count or terminator.  Decodes the n bytes at src
 * into dst, writing at most budget pixels of bpp bytes; a packet crossing
 * the budget is cut and decoding ends there.  Never reads past n: a literal
 * cut short gives the whole pixels it holds, a run without its whole pixel
 * gives none.  Returns the pixels written. */
uint32_t pakmora_rle_decode(const uint8_t *src, size_t n, uint8_t *dst, uint32_t budget,
                            uint32_t bpp);

/* The same stream as the n bytes at src, taken as a tile tile_w pixels
 * wide (row after row), decoded straight into a rectangle of it: the w x h
 * pixels at columns [x0, x0 + w) of rows [y0, y0 + h), pixel (x0 + i,
 * y0 + r) going to dst + r * stride + i * bpp.  Pixels outside the
 * rectangle are passed over, and the stream is neither decoded nor
 * checked past the rectangle's last pixel (ask for the whole tile to have
 * it judged whole: x0 = y0 = 0, w = tile_w, h = its height).  Packets are
 * cut as pakmora_rle_decode cuts them at the stream's end.
 *
 * Bounds: reads nothing outside src[0, n); writes only the w * bpp bytes at
 * dst + r * stride for r < h (rows in order; stride may be anything, rows
 * overlapping included), and only for pixels the stream holds.
 *
 * Returns the rectangle's pixels written, counted row by row: w * h when
 * the stream covers the rectangle, fewer when it ends first (the pixels
 * before that count are written, none after); 0 when bpp, w or h is 0, the
 * columns pass tile_w (x0 + w > tile_w) or w * h passes UINT32_MAX. */
uint32_t pakmora_rle_decode_rect(const uint8_t *src, size_t n, uint32_t bpp, uint32_t tile_w,
                                 uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t *dst,
                                 size_t stride);

/* count copies of the bpp bytes at pixel, to `to` (count * bpp bytes; the
 * runs of the decoder above). */
void pakmora_rle_fill(uint8_t *to, const uint8_t *pixel, uint32_t count, uint32_t bpp);

/* Fetches len bytes at offset at of a byte source into out; 0 on success. */
typedef int (*pakmora_fetch_fn)(const void *source, uint64_t at, uint8_t *out, size_t len);

/* Whether the n bytes at offset at of source form one LZ4 block (the block
 * format's own rules: every sequence's match offset within the bytes made
 * so far, the last sequence literals only, at least 5 of them, and the last
 * match starting 12 bytes or more before the end) that decodes to exactly
 * expect bytes.  Reads the bytes in order and stops at the first fault.
 * Returns 1 yes, 0 no, a negative status when a fetch fails. */
int pakmora_lz4_block_is(pakmora_fetch_fn fetch, const void *source, uint64_t at, uint64_t n,
                         uint64_t expect);

#ifdef __cplusplus
}
#endif

#endif
