// SPDX-License-Identifier: MIT
/* The reader's run-length decoder and LZ4 block scanner. */
#include <string.h>

#include "pakmora_reader.h"
#include "reader/reader_internal.h"

#if !defined(PAKMORA_READER_NO_RLE)
/* Unaligned word moves are cheap (one instruction) on these; elsewhere
 * (Cortex-M0, RISC-V 32) a memcpy of a few bytes at an unknown alignment
 * becomes a call or byte moves, and the C library's memcpy may itself be a
 * byte loop, so the decoder copies bytes four a round and fills runs with
 * aligned words.  A build may set PAKMORA_READER_WIDE_COPY to 0 or 1 itself. */
#if defined(PAKMORA_READER_WIDE_COPY)
#define PK_WIDE PAKMORA_READER_WIDE_COPY
#elif defined(__ARM_FEATURE_UNALIGNED) || defined(__x86_64__) || defined(__i386__) || \
    defined(__aarch64__) || defined(_M_X64) || defined(_M_IX86) || defined(_M_ARM64)
#define PK_WIDE 1
#else
#define PK_WIDE 0
#endif

/* A pointer known to be 4-aligned, for word moves through memcpy (only
 * without cheap unaligned words: on the others the words need not be
 * aligned, and a wrong promise would allow double-word moves that fault). */
#if !PK_WIDE && (defined(__GNUC__) || defined(__clang__))
#define PK_ALIGNED4(p) __builtin_assume_aligned((p), 4)
#else
#define PK_ALIGNED4(p) (p)
#endif

#if defined(__GNUC__) && !defined(__clang__)
#define PK_OUT_OF_LINE __attribute__((noinline, noclone))
#define PK_PER_SIZE static inline __attribute__((always_inline))
#elif defined(__clang__)
#define PK_OUT_OF_LINE __attribute__((noinline))
#define PK_PER_SIZE static inline __attribute__((always_inline))
#else
#define PK_OUT_OF_LINE
#define PK_PER_SIZE static inline
#endif

/* n bytes from s to d (apart).  Out of line: with sizes the compiler knows
 * to stay below a packet's 508 bytes it would inline memcpy as string
 * instructions, which start slowly; the C library's call does not. */
static PK_OUT_OF_LINE void copy_bytes(uint8_t *d, const uint8_t *s, size_t n) {
#if PK_WIDE
  if (n >= 32)
    memcpy(d, s, n);
  else
    pk_copy_short(d, s, n);
#else
  for (; n >= 4; n -= 4, d += 4, s += 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = s[3];
  }
  for (; n > 0; --n) *d++ = *s++;
#endif
}

/* The n bytes at d as copies of the 12 before them (written already and,
 * without cheap unaligned words, at a multiple of 4: aligned word moves). */
static PK_OUT_OF_LINE void repeat12(uint8_t *d, size_t n) {
  union {
    uint32_t w[3];
    uint8_t b[12];
  } u;
  size_t i;
  memcpy(&u.w[0], PK_ALIGNED4(d - 12), 4);
  memcpy(&u.w[1], PK_ALIGNED4(d - 8), 4);
  memcpy(&u.w[2], PK_ALIGNED4(d - 4), 4);
  for (; n >= 12; n -= 12, d += 12) {
    memcpy(PK_ALIGNED4(d), &u.w[0], 4);
    memcpy(PK_ALIGNED4(d + 4), &u.w[1], 4);
    memcpy(PK_ALIGNED4(d + 8), &u.w[2], 4);
  }
  /* the last 0 to 11: words, then bytes one by one (a loop would become a
   * call) */
  i = 0;
  if (n >= 4) {
    memcpy(PK_ALIGNED4(d), &u.w[0], 4);
    i = 4;
    if (n >= 8) {
      memcpy(PK_ALIGNED4(d + 4), &u.w[1], 4);
      i = 8;
    }
  }
  if (i < n) d[i] = u.b[i];
  if (i + 1 < n) d[i + 1] = u.b[i + 1];
  if (i + 2 < n) d[i + 2] = u.b[i + 2];
}

/* count pixels at `to`, copies of the bpp (1 to 4) bytes at px. */
PK_PER_SIZE void put_copies(uint8_t *to, const uint8_t *px, uint32_t count, const uint32_t bpp) {
  const uint8_t a = px[0], b = bpp > 1 ? px[1] : 0, c = bpp > 2 ? px[2] : 0,
                d = bpp > 3 ? px[3] : 0;
  for (; count > 0; --count, to += bpp) {
    to[0] = a;
    if (bpp > 1) to[1] = b;
    if (bpp > 2) to[2] = c;
    if (bpp > 3) to[3] = d;
  }
}

/* A run: count copies of the bpp-byte pixel at px, to `to`.  Short runs
 * pixel by pixel; long ones (24 bytes or more) write whole pixels up to
 * the 12 bytes (a multiple of 1, 2, 3 and 4) that start at the first
 * multiple of 4 from `to` (at `to` itself where unaligned words are cheap),
 * then repeat those 12 in words. */
PK_PER_SIZE void fill_run(uint8_t *to, const uint8_t *px, uint32_t count, const uint32_t bpp) {
  const size_t total = (size_t)count * bpp;
  uint32_t i;
  if (bpp > 4) { /* any other pixel size (the stream format allows it) */
    for (i = 0; i < count; ++i) copy_bytes(to + (size_t)i * bpp, px, bpp);
    return;
  }
  /* the whole run, or the pixels that cover the 12 to repeat (and the head
   * before them) */
  put_copies(to, px, total < 24 ? count : PK_WIDE ? 12 / bpp : (16 + bpp - 1) / bpp, bpp);
  if (total >= 24) {
    const size_t at = 12 + (PK_WIDE ? 0 : (size_t)(0u - (uintptr_t)to) & 3u);
    repeat12(to + at, total - at);
  }
}

/* A literal: the count pixels (bytes bytes) at px, to `to`. */
PK_PER_SIZE void copy_pixels(uint8_t *to, const uint8_t *px, uint32_t count, size_t bytes,
                             const uint32_t bpp) {
  if (count == 1 && bpp <= 4) {
#if PK_WIDE
    if (bpp == 4 || bpp == 2) {
      memcpy(to, px, bpp);
      return;
    }
#endif
    to[0] = px[0];
    if (bpp > 1) to[1] = px[1];
    if (bpp > 2) to[2] = px[2];
    if (bpp > 3) to[3] = px[3];
    return;
  }
#if PK_WIDE
  if (bytes < 32) {
    pk_copy_short(to, px, bytes);
    return;
  }
#endif
  copy_bytes(to, px, bytes);
}

/* Where a decode into a rectangle stands. */
typedef struct {
  uint64_t gap;  /* stream pixels to pass before the next one kept */
  uint32_t seg;  /* pixels of the current row still to write (w in a gap) */
  uint32_t rows; /* rows not yet finished */
  uint8_t *row;  /* the current row's start */
  uint8_t *out;  /* where its next pixel goes */
  size_t stride;
  uint32_t tile_w, w;
} rect_state;

/* The packet at *src (*n > 0 bytes left) in pieces: passing gaps, ending
 * rows, cut at the stream's end.  Any pixel size, out of line: it runs once
 * a row.  Returns 1 once the rectangle is made or the stream ends, else 0
 * (*src and *n past the packet). */
static PK_OUT_OF_LINE int packet_in_pieces(rect_state *st, const uint8_t **src, size_t *n,
                                           uint32_t bpp) {
  const uint32_t header = (*src)[0];
  const int run = (header & 0x80u) != 0;
  uint32_t count = header & 0x7Fu;
  const uint8_t *px = *src + 1;
  int end = 0;
  if (run) {
    if (*n - 1 < bpp) return 1; /* a run without its whole pixel */
    *src += 1 + bpp;
    *n -= 1 + bpp;
  } else {
    const size_t whole = (*n - 1) / bpp;
    if (count > whole) { /* cut short: its whole pixels, then the end */
      count = (uint32_t)whole;
      end = 1;
    } else {
      *src += 1 + (size_t)count * bpp;
      *n -= 1 + (size_t)count * bpp;
    }
  }
  while (count > 0) {
    uint32_t k;
    if (st->gap > 0) {
      k = st->gap < count ? (uint32_t)st->gap : count;
      st->gap -= k;
    } else {
      k = st->seg < count ? st->seg : count;
      if (run)
        pakmora_rle_fill(st->out, px, k, bpp);
      else
        copy_bytes(st->out, px, (size_t)k * bpp);
      st->out += (size_t)k * bpp;
      if ((st->seg -= k) == 0) {
        if (--st->rows == 0) return 1;
        st->row += st->stride;
        st->out = st->row;
        st->seg = st->w;
        st->gap = st->tile_w - st->w;
      }
    }
    count -= k;
    if (!run) px += (size_t)k * bpp;
  }
  return end;
}

/* The packets that lie within the current row, for one pixel size (bpp a
 * constant: its stores become fixed-size ones), the rest through
 * packet_in_pieces. */
PK_PER_SIZE void rle_rect_as(rect_state *st, const uint8_t *src, size_t n, const uint32_t bpp) {
  uint8_t *out = st->out;
  uint32_t room = st->gap ? 0 : st->seg; /* pixels that fit the row, none in a gap */
  while (n > 0) {
    const uint32_t header = src[0], count = header & 0x7Fu;
    const size_t bytes = (size_t)count * bpp;
    if (count < room) {
      if (header & 0x80u) {
        if (n > bpp) {
          fill_run(out, src + 1, count, bpp);
          src += 1 + bpp;
          n -= 1 + bpp;
          out += bytes;
          room -= count;
          continue;
        }
      } else if (bytes < n) {
        copy_pixels(out, src + 1, count, bytes, bpp);
        src += 1 + bytes;
        n -= 1 + bytes;
        out += bytes;
        room -= count;
        continue;
      }
    }
    st->out = out;
    if (st->gap == 0) st->seg = room;
    if (packet_in_pieces(st, &src, &n, bpp)) return;
    out = st->out;
    room = st->gap ? 0 : st->seg;
  }
  st->out = out;
  if (st->gap == 0) st->seg = room;
}

uint32_t pakmora_rle_decode_rect(const uint8_t *src, size_t n, uint32_t bpp, uint32_t tile_w,
                                 uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t *dst,
                                 size_t stride) {
  rect_state st;
  if (bpp == 0 || w == 0 || h == 0 || x0 > tile_w || w > tile_w - x0 || h > UINT32_MAX / w)
    return 0;
  st.gap = (uint64_t)y0 * tile_w + x0;
  st.seg = w;
  st.rows = h;
  st.row = st.out = dst;
  st.stride = stride;
  st.tile_w = tile_w;
  st.w = w;
  switch (bpp) {
    case 1: rle_rect_as(&st, src, n, 1); break;
    case 2: rle_rect_as(&st, src, n, 2); break;
    case 3: rle_rect_as(&st, src, n, 3); break;
    case 4: rle_rect_as(&st, src, n, 4); break;
    default: /* any other pixel size: every packet in pieces */
      while (n > 0 && !packet_in_pieces(&st, &src, &n, bpp)) {
      }
  }
  return st.rows == 0 ? w * h : (h - st.rows) * w + (w - st.seg);
}

uint32_t pakmora_rle_decode(const uint8_t *src, size_t n, uint8_t *dst, uint32_t budget,
                            uint32_t bpp) {
  /* One row of budget pixels. */
  return pakmora_rle_decode_rect(src, n, bpp, budget, 0, 0, budget, 1, dst, 0);
}

void pakmora_rle_fill(uint8_t *to, const uint8_t *pixel, uint32_t count, uint32_t bpp) {
  if (bpp > 0) fill_run(to, pixel, count, bpp);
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
