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

/* count copies of the bpp-byte pixel at `pixel`: pixel by pixel with
 * fixed-size copies for short runs, 48-byte stores of a pattern of whole
 * pixels for long ones (48 is a multiple of 2, 3 and 4). */
static inline void fill_run(uint8_t *to, const uint8_t *pixel, uint32_t count, uint32_t bpp) {
  uint32_t i;
  if (bpp == 1) {
    if (count >= 16)
      set_bytes(to, pixel[0], count);
    else
      for (i = 0; i < count; ++i) to[i] = pixel[0];
    return;
  }
  if (bpp <= 4 && count * bpp >= 96) {
    uint8_t pattern[48];
    const size_t total = (size_t)count * bpp;
    size_t done = 0;
    for (i = 0; i < 48; i += bpp) memcpy(pattern + i, pixel, bpp);
    for (; done + 48 <= total; done += 48) { /* three 16-byte stores */
      memcpy(to + done, pattern, 16);
      memcpy(to + done + 16, pattern + 16, 16);
      memcpy(to + done + 32, pattern + 32, 16);
    }
    pk_copy_short(to + done, pattern, total - done);
    return;
  }
  switch (bpp) {
    case 2:
      for (i = 0; i < count; ++i) memcpy(to + (size_t)i * 2, pixel, 2);
      return;
    case 3:
      for (i = 0; i < count; ++i) memcpy(to + (size_t)i * 3, pixel, 3);
      return;
    case 4:
      for (i = 0; i < count; ++i) memcpy(to + (size_t)i * 4, pixel, 4);
      return;
    default:
      for (i = 0; i < count; ++i) memcpy(to + (size_t)i * bpp, pixel, bpp);
  }
}

static inline uint32_t rle_decode_as(const uint8_t *src, size_t n, uint8_t *dst, uint32_t budget,
                                     const uint32_t bpp) {
  uint32_t written = 0;
  if (bpp < 1) return 0;
  while (n > 0 && budget > 0) {
    const uint8_t header = src[0];
    uint32_t count = header & 0x7Fu;
    if (count > budget) count = budget;
    if (header & 0x80u) {
      if (n - 1 < bpp) break; /* a run without its whole pixel */
      fill_run(dst + (size_t)written * bpp, src + 1, count, bpp);
      src += 1 + bpp;
      n -= 1 + bpp;
    } else {
      const size_t whole = (n - 1) / bpp; /* pixels still in the stream */
      const int cut = count > whole;
      if (cut) count = (uint32_t)whole;
      if ((size_t)count * bpp >= 32)
        copy_bytes(dst + (size_t)written * bpp, src + 1, (size_t)count * bpp);
      else
        pk_copy_short(dst + (size_t)written * bpp, src + 1, (size_t)count * bpp);
      if (cut) return written + count;
      src += 1 + (size_t)count * bpp;
      n -= 1 + (size_t)count * bpp;
    }
    written += count;
    budget -= count;
  }
  return written;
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
    default: return rle_decode_as(src, n, dst, budget, bpp);
  }
}

void pakmora_rle_fill(uint8_t *to, const uint8_t *pixel, uint32_t count, uint32_t bpp) {
  switch (bpp) {
    case 0: return;
    case 2: fill_run(to, pixel, count, 2); return;
    case 3: fill_run(to, pixel, count, 3); return;
    case 4: fill_run(to, pixel, count, 4); return;
    default: fill_run(to, pixel, count, bpp); return;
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
