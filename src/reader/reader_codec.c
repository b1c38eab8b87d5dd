// SPDX-License-Identifier: MIT
/* The reader's run-length decoder and LZ4 block scanner. */
#include <string.h>

#include "pakmora_reader.h"
#include "reader/reader_internal.h"

/* memcpy and memset of packet-sized spans, out of line: with sizes the
 * compiler knows to stay below a packet's 508 bytes it would inline them as
 * string instructions, which start slowly; the C library's calls do not. */
#if defined(__GNUC__) && !defined(__clang__)
#define PK_OUT_OF_LINE __attribute__((noinline, noclone))
#elif defined(__clang__)
#define PK_OUT_OF_LINE __attribute__((noinline))
#else
#define PK_OUT_OF_LINE
#endif

#if !defined(PAKMORA_READER_NO_RLE)
static PK_OUT_OF_LINE void copy_bytes(uint8_t *to, const uint8_t *from, size_t n) {
  memcpy(to, from, n);
}

static PK_OUT_OF_LINE void set_bytes(uint8_t *to, uint8_t value, size_t n) { memset(to, value, n); }

/* Each pixel size gets its own copy of the decoder below, with bpp a
 * constant, so its stores are fixed-size ones; -Os would otherwise keep one
 * copy with bpp a run-time value. */
#if defined(__GNUC__)
#define PK_PER_SIZE static inline __attribute__((always_inline))
#else
#define PK_PER_SIZE static inline
#endif

/* count copies of the bpp-byte pixel at `pixel`, to `to`: byte stores for
 * short runs; for long ones a pattern of whole pixels (12 bytes: a multiple
 * of 1, 2, 3 and 4) built once and stored 12 bytes at a time. */
PK_PER_SIZE void fill_run(uint8_t *to, const uint8_t *pixel, uint32_t count, const uint32_t bpp) {
  uint32_t i;
  const uint8_t a = pixel[0], b = bpp > 1 ? pixel[1] : 0, c = bpp > 2 ? pixel[2] : 0,
                d = bpp > 3 ? pixel[3] : 0;
  if (bpp == 1 && count >= 16) {
    set_bytes(to, a, count);
    return;
  }
  if (bpp > 1 && count * bpp >= 24) {
    uint8_t pattern[12];
    const size_t total = (size_t)count * bpp;
    size_t done = 0;
    for (i = 0; i < 12; i += bpp) memcpy(pattern + i, pixel, bpp);
    for (; done + 12 <= total; done += 12) memcpy(to + done, pattern, 12);
    for (i = 0; done < total; ++i, ++done) to[done] = pattern[i];
    return;
  }
  for (i = 0; i < count; ++i, to += bpp) {
    to[0] = a;
    if (bpp > 1) to[1] = b;
    if (bpp > 2) to[2] = c;
    if (bpp > 3) to[3] = d;
  }
}

PK_PER_SIZE uint32_t rle_decode_as(const uint8_t *src, size_t n, uint8_t *dst, uint32_t budget,
                                   const uint32_t bpp) {
  uint32_t left = budget;
  while (n > 0 && left > 0) {
    const uint32_t header = src[0];
    uint32_t count = header & 0x7Fu;
    if (count > left) count = left;
    if (header & 0x80u) {
      if (n - 1 < bpp) break; /* a run without its whole pixel */
      fill_run(dst, src + 1, count, bpp);
      src += 1 + bpp;
      n -= 1 + bpp;
    } else {
      size_t bytes = (size_t)count * bpp;
      const int cut = bytes > n - 1;
      if (cut) { /* the whole pixels still in the stream */
        count = (uint32_t)((n - 1) / bpp);
        bytes = (size_t)count * bpp;
      }
      if (bytes >= 32)
        copy_bytes(dst, src + 1, bytes);
      else
        pk_copy_short(dst, src + 1, bytes);
      if (cut) return budget - left + count;
      src += 1 + bytes;
      n -= 1 + bytes;
    }
    dst += (size_t)count * bpp;
    left -= count;
  }
  return budget - left;
}

/* Any other pixel size (the stream format allows it): plain copies. */
static uint32_t rle_decode_any(const uint8_t *src, size_t n, uint8_t *dst, uint32_t budget,
                               uint32_t bpp) {
  uint32_t left = budget, i;
  while (n > 0 && left > 0) {
    const uint32_t header = src[0];
    uint32_t count = header & 0x7Fu;
    if (count > left) count = left;
    if (header & 0x80u) {
      if (n - 1 < bpp) break;
      for (i = 0; i < count; ++i) copy_bytes(dst + (size_t)i * bpp, src + 1, bpp);
      src += 1 + bpp;
      n -= 1 + bpp;
    } else {
      size_t bytes = (size_t)count * bpp;
      const int cut = bytes > n - 1;
      if (cut) {
        count = (uint32_t)((n - 1) / bpp);
        bytes = (size_t)count * bpp;
      }
      copy_bytes(dst, src + 1, bytes);
      if (cut) return budget - left + count;
      src += 1 + bytes;
      n -= 1 + bytes;
    }
    dst += (size_t)count * bpp;
    left -= count;
  }
  return budget - left;
}

uint32_t pakmora_rle_decode(const uint8_t *src, size_t n, uint8_t *dst, uint32_t budget,
                            uint32_t bpp) {
  /* Each common pixel size with a constant of its own, so that the
   * multiplications and copies by it compile to fixed-size ones. */
  switch (bpp) {
    case 1: return rle_decode_as(src, n, dst, budget, 1);
    case 2: return rle_decode_as(src, n, dst, budget, 2);
    case 3: return rle_decode_as(src, n, dst, budget, 3);
    case 4: return rle_decode_as(src, n, dst, budget, 4);
    default: return bpp == 0 ? 0 : rle_decode_any(src, n, dst, budget, bpp);
  }
}

/* k pixels of a packet to `out`: copies of the one at px (a run) or the k
 * at px (a literal). */
static void put_pixels(uint8_t *out, const uint8_t *px, uint32_t k, uint32_t bpp, int run) {
  if (run)
    pakmora_rle_fill(out, px, k, bpp);
  else
    copy_bytes(out, px, (size_t)k * bpp);
}

uint32_t pakmora_rle_decode_rect(const uint8_t *src, size_t n, uint32_t bpp, uint32_t tile_w,
                                 uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t *dst,
                                 size_t stride) {
  uint64_t gap;      /* stream pixels to pass before the next one kept */
  uint32_t seg = w;  /* pixels of the current row still to write */
  uint32_t rows = h; /* rows not yet finished */
  uint32_t made = 0;
  uint8_t *row = dst, *out = dst;
  if (bpp == 0 || w == 0 || h == 0 || x0 > tile_w || w > tile_w - x0 || h > UINT32_MAX / w)
    return 0;
  gap = (uint64_t)y0 * tile_w + x0;
  while (n > 0) {
    const uint32_t header = *src++;
    const int run = (header & 0x80u) != 0;
    uint32_t count = header & 0x7Fu;
    const uint8_t *px = src;
    --n;
    if (run) {
      if (n < bpp) break; /* a run without its whole pixel */
      src += bpp;
      n -= bpp;
    } else {
      const size_t whole = n / bpp;
      if (count > whole) { /* cut short: its whole pixels, then the end */
        count = (uint32_t)whole;
        n = 0;
      } else {
        src += (size_t)count * bpp;
        n -= (size_t)count * bpp;
      }
    }
    while (count > 0) {
      uint32_t k;
      if (gap > 0) {
        k = gap < count ? (uint32_t)gap : count;
        gap -= k;
      } else {
        k = seg < count ? seg : count;
        put_pixels(out, px, k, bpp, run);
        out += (size_t)k * bpp;
        made += k;
        if ((seg -= k) == 0) {
          if (--rows == 0) return made;
          row += stride;
          out = row;
          seg = w;
          gap = tile_w - w;
        }
      }
      count -= k;
      if (!run) px += (size_t)k * bpp;
    }
  }
  return made;
}

void pakmora_rle_fill(uint8_t *to, const uint8_t *pixel, uint32_t count, uint32_t bpp) {
  uint32_t i;
  switch (bpp) {
    case 0: return;
    case 1: fill_run(to, pixel, count, 1); return;
    case 2: fill_run(to, pixel, count, 2); return;
    case 3: fill_run(to, pixel, count, 3); return;
    case 4: fill_run(to, pixel, count, 4); return;
    default:
      for (i = 0; i < count; ++i) copy_bytes(to + (size_t)i * bpp, pixel, bpp);
  }
}

#endif

/* A forward byte cursor over a fetched source, 64 bytes at a time. */
typedef struct {
  pakmora_fetch_fn fetch;
  const void *source;
  uint64_t at, left; /* next source offset to fetch, bytes not yet fetched */
  uint8_t buf[64];
  size_t have, pos;
  int status;
} byte_cursor;

/* The next byte, or -1 at the end (status set when a fetch failed). */
static int next_byte(byte_cursor *c) {
  if (c->pos == c->have) {
    size_t n;
    if (c->left == 0) return -1;
    n = c->left < sizeof c->buf ? (size_t)c->left : sizeof c->buf;
    if (c->fetch(c->source, c->at, c->buf, n) != 0) {
      c->status = PAKMORA_ERR_READ;
      return -1;
    }
    c->at += n;
    c->left -= n;
    c->have = n;
    c->pos = 0;
  }
  return c->buf[c->pos++];
}

/* Skips k bytes; 0 when they were there. */
static int skip_bytes(byte_cursor *c, uint64_t k) {
  const size_t in_buf = c->have - c->pos;
  if (k <= in_buf) {
    c->pos += (size_t)k;
    return 0;
  }
  k -= in_buf;
  c->pos = c->have;
  if (k > c->left) return -1;
  c->at += k;
  c->left -= k;
  return 0;
}

/* A length that goes on in bytes of 255 after a nibble of 15. */
static int64_t long_length(byte_cursor *c, uint32_t nibble) {
  uint64_t v = nibble;
  int b;
  if (nibble != 15) return (int64_t)v;
  do {
    b = next_byte(c);
    if (b < 0) return -1;
    v += (uint32_t)b;
    if (v > ((uint64_t)1 << 40)) return -1; /* far beyond any pack */
  } while (b == 255);
  return (int64_t)v;
}

int pakmora_lz4_block_is(pakmora_fetch_fn fetch, const void *source, uint64_t at, uint64_t n,
                         uint64_t expect) {
  byte_cursor c;
  uint64_t made = 0, last_match = 0;
  int matches = 0;
  c.fetch = fetch;
  c.source = source;
  c.at = at;
  c.left = n;
  c.have = c.pos = 0;
  c.status = 0;
  for (;;) {
    int64_t lit, len;
    int token = next_byte(&c), lo, hi;
    uint32_t offset;
    if (token < 0) return c.status ? c.status : 0;
    lit = long_length(&c, (uint32_t)token >> 4);
    if (lit < 0) return c.status ? c.status : 0;
    if (skip_bytes(&c, (uint64_t)lit) != 0) return 0;
    made += (uint64_t)lit;
    if (made > expect) return 0;
    if (c.pos == c.have && c.left == 0) {
      /* The end: the last sequence holds literals only. */
      if (made != expect) return 0;
      if (matches && (lit < 5 || last_match + 12 > expect)) return 0;
      return 1;
    }
    lo = next_byte(&c);
    hi = next_byte(&c);
    if (lo < 0 || hi < 0) return c.status ? c.status : 0;
    offset = (uint32_t)lo | ((uint32_t)hi << 8);
    if (offset == 0 || offset > made) return 0;
    len = long_length(&c, (uint32_t)token & 15u);
    if (len < 0) return c.status ? c.status : 0;
    last_match = made;
    made += (uint64_t)len + 4;
    matches = 1;
    if (made > expect) return 0;
  }
}
