// SPDX-License-Identifier: MIT
/* The LZ4 block decoder of lz4_block.h.
 *
 * Every count read from the block is checked against the bytes left on its
 * side before it is used: rem_in (block bytes not yet consumed) and rem_out
 * (destination capacity not yet written), both size_t differences, so no
 * pointer is ever formed outside the two buffers. */
#include "reader/lz4_block.h"

#include <limits.h>
#include <string.h>

#if !defined(PAKMORA_READER_NO_LZ4)

enum {
  MIN_MATCH = 4,
  LAST_LITERALS = 5, /* the block ends with at least this many literals */
  MATCH_LIMIT = 12,  /* no match starts within this many bytes of the end */
  SEQ_TAIL = 8,      /* input a non-last sequence leaves after its literals */
  MATCH_KEEP = 4,    /* input a match length's bytes leave */
  /* A sequence of fewer than 15 literals whose literals start SHORT_IN
   * bytes or more before the block's end, with SHORT_OUT bytes or more of
   * capacity left, is not held to SEQ_TAIL, and nor is its match, when of
   * fewer than 19 bytes at a distance of 8 or more, to LAST_LITERALS:
   * liblz4 decodes such sequences on a short path without those tests, and
   * the verdicts are to agree. */
  SHORT_IN = 17,
  SHORT_OUT = 32
};

/* 8-byte copies (memcpy of 8, one or two word moves) where unaligned word
 * access is cheap; byte copies where it is not (Cortex-M0, RISC-V 32,
 * where a memcpy of 8 becomes a call or eight byte moves).  A build may
 * set PAKMORA_READER_WIDE_COPY to 0 or 1 itself. */
#if defined(PAKMORA_READER_WIDE_COPY)
#define WIDE_COPY PAKMORA_READER_WIDE_COPY
#elif defined(__ARM_FEATURE_UNALIGNED) || defined(__x86_64__) || defined(__i386__) || \
    defined(__aarch64__) || defined(_M_X64) || defined(_M_IX86) || defined(_M_ARM64)
#define WIDE_COPY 1
#else
#define WIDE_COPY 0
#endif

/* A macro, not a function: -Os would call a function used this often. */
#define copy8(d, s) memcpy((d), (s), 8)

#if WIDE_COPY
/* For a distance below 8, the multiple of it of 8 or more, 8 to 14: from
 * the 9th byte of a match on, the byte that far back equals the one at the
 * distance, and 8-byte copies from there do not overlap. */
static const uint8_t step_of[8] = {8, 8, 8, 9, 8, 10, 12, 14};
#endif

#if WIDE_COPY
/* 32 bytes in four 8-byte copies, in order. */
#define copy32(d, s)       \
  do {                     \
    copy8(d, s);           \
    copy8(d + 8, s + 8);   \
    copy8(d + 16, s + 16); \
    copy8(d + 24, s + 24); \
  } while (0)

/* Copies [d, end) from s on, 32 bytes at a time, writing up to 31 bytes
 * past end and reading as far past s + (end - d): each source lies 8 or
 * more bytes before its copy, or in another buffer. */
static void wild_copy(uint8_t *d, const uint8_t *s, const uint8_t *end) {
  do {
    copy32(d, s);
    d += 32;
    s += 32;
  } while (d < end);
}
#endif

/* Copies the match of length ml at distance off (1 <= off <= bytes made,
 * rem_out >= ml + LAST_LITERALS).  Overlapping matches repeat their first
 * off bytes.  Where unaligned words are cheap, 32 bytes at a time running
 * past the match where the capacity has room, else 8 at a time stopping
 * short of it (a long match near the end, as a block's last one often is,
 * is no byte loop). */
static void copy_match(uint8_t *op, size_t off, size_t ml, size_t rem_out) {
#if WIDE_COPY
  uint8_t *d = op, *const end = op + ml;
  const uint8_t *m = op - off;
  if (off < 8) { /* the first 8 one by one, in order; then from step_of back */
    const uint8_t *const first = ml < 8 ? end : op + 8;
    while (d < first) *d++ = *m++;
    if (d == end) return;
    m = d - step_of[off];
  }
  /* From here each source lies 8 or more bytes before its copy. */
  if (rem_out >= ml + 32) {
    wild_copy(d, m, end);
    return;
  }
  for (; (size_t)(end - d) >= 32; d += 32, m += 32) copy32(d, m);
  for (; (size_t)(end - d) >= 8; d += 8, m += 8) copy8(d, m);
  while (d < end) *d++ = *m++;
#else
  size_t i;
  (void)rem_out;
  for (i = 0; i < ml; ++i) op[i] = (op - off)[i];
#endif
}

/* A count that goes on in bytes after a nibble of 15: adds bytes while they
 * are 255.  The input left after the count must stay at or above `keep`
 * bytes (and is checked above it before the first byte); the count may not
 * pass the capacity.  A macro: ip and rem_in stay in registers. */
#define MORE_LENGTH(n, keep)                                                   \
  do {                                                                         \
    unsigned b_;                                                               \
    if (rem_in <= (keep)) return PAKMORA_LZ4_MALFORMED;                        \
    do {                                                                       \
      b_ = *ip++;                                                              \
      --rem_in;                                                                \
      (n) += b_;                                                               \
      if (rem_in < (keep) || (n) > dst_capacity) return PAKMORA_LZ4_MALFORMED; \
    } while (b_ == 255);                                                       \
  } while (0)

int pakmora_lz4_decode_until(const uint8_t *src, size_t src_size, uint8_t *dst, size_t dst_capacity,
                             size_t stop) {
  if (src_size == 0 || !src || (!dst && dst_capacity)) return PAKMORA_LZ4_MALFORMED;
  if (dst_capacity == 0) return src_size == 1 && src[0] == 0 ? 0 : PAKMORA_LZ4_MALFORMED;
  return pakmora_lz4_decode_sized(src, src_size, dst, dst_capacity, stop);
}

int pakmora_lz4_decode_sized(const uint8_t *src, size_t src_size, uint8_t *dst, size_t dst_capacity,
                             size_t stop) {
  const uint8_t *ip = src;
  uint8_t *op = dst;
  size_t rem_in = src_size, rem_out, stop_left;
  /* Results are int; the bound also lets the compiler keep the counts in
   * 32-bit steps on a 32-bit core. */
  if (dst_capacity > INT_MAX) dst_capacity = INT_MAX;
  rem_out = dst_capacity;
  /* Ends once less than this is left to write: 0, never (a match on the
   * short path may fill the capacity, and the block must still end with
   * literals), else the bytes past stop + 1 (dst_capacity <= INT_MAX). */
  stop_left = stop < dst_capacity ? dst_capacity - stop + 1 : 0;
  for (;;) {
    const unsigned token = *ip++;
    size_t lit = token >> 4, ml = token & 15u, off;
    int short_path;
    --rem_in; /* rem_in >= 1 here: see the match length below */
#if WIDE_COPY
    if (lit < 15 && rem_in >= SHORT_IN && rem_out >= 64) {
      /* A sequence far from both ends: no end rule can apply to its
       * literals (it is on the short path of the end rules), 16 of them
       * may be copied whatever their count, and a match of fewer than 19
       * bytes meets LAST_LITERALS. */
      copy8(op, ip);
      copy8(op + 8, ip + 8);
      op += lit;
      ip += lit;
      off = (size_t)ip[0] | ((size_t)ip[1] << 8);
      ip += 2;
      rem_in -= lit + 2;
      rem_out -= lit;
      if (ml == 15) MORE_LENGTH(ml, MATCH_KEEP);
      ml += MIN_MATCH;
      if (off == 0) return PAKMORA_LZ4_OFFSET_ZERO;
      if (off > (size_t)(op - dst)) return PAKMORA_LZ4_MALFORMED;
      if (ml > rem_out || rem_out - ml < LAST_LITERALS) return PAKMORA_LZ4_MALFORMED;
      if (off >= 8 && ml <= 16) { /* rem_out >= 64 - 14 - 16: room for 16 */
        copy8(op, op - off);
        copy8(op + 8, op - off + 8);
      } else {
        copy_match(op, off, ml, rem_out);
      }
      op += ml;
      rem_out -= ml;
      if (rem_out < stop_left) return (int)(dst_capacity - rem_out);
      continue;
    }
#endif
    if (lit == 15) MORE_LENGTH(lit, 15);
    short_path = lit < 15 && rem_in >= SHORT_IN && rem_out >= SHORT_OUT;
    if (rem_out < MATCH_LIMIT || lit > rem_out - MATCH_LIMIT ||
        (lit + SEQ_TAIL > rem_in && !short_path)) {
      /* The last sequence: its literals end the block and fit. */
      if (lit != rem_in || lit > rem_out) return PAKMORA_LZ4_MALFORMED;
      if (lit) memcpy(op, ip, lit);
      return (int)(dst_capacity - rem_out + lit);
    }
#if WIDE_COPY
    if (lit <= 16 && rem_in >= 16 && rem_out >= 16) {
      copy8(op, ip);
      copy8(op + 8, ip + 8);
    } else if (rem_in >= lit + 32 && rem_out >= lit + 32) {
      wild_copy(op, ip, op + lit);
    } else if (lit) {
      memcpy(op, ip, lit);
    }
#else
    if (lit) memcpy(op, ip, lit);
#endif
    op += lit;
    ip += lit;
    rem_out -= lit;
    rem_in -= lit;
    off = (size_t)ip[0] | ((size_t)ip[1] << 8);
    ip += 2;
    rem_in -= 2;                               /* >= 1 left */
    if (ml == 15) MORE_LENGTH(ml, MATCH_KEEP); /* leaves >= 4 bytes: a token follows */
    ml += MIN_MATCH;
    if (off == 0) return PAKMORA_LZ4_OFFSET_ZERO;
    if (off > (size_t)(op - dst)) return PAKMORA_LZ4_MALFORMED;
    if (!(short_path && ml < 15 + MIN_MATCH && off >= 8) &&
        (ml > rem_out || rem_out - ml < LAST_LITERALS)) /* (a short match fits: 14 + 18 <= 32) */
      return PAKMORA_LZ4_MALFORMED;
#if WIDE_COPY
    if (off >= 8 && ml <= 16 && rem_out >= 16) {
      copy8(op, op - off);
      copy8(op + 8, op - off + 8);
    } else
#endif
      copy_match(op, off, ml, rem_out);
    op += ml;
    rem_out -= ml;
    if (rem_out < stop_left) return (int)(dst_capacity - rem_out);
  }
}

int pakmora_lz4_decode(const uint8_t *src, size_t src_size, uint8_t *dst, size_t dst_capacity) {
  return pakmora_lz4_decode_until(src, src_size, dst, dst_capacity, (size_t)-1);
}

/* ---- behind a callback -------------------------------------------------- */

/* The block read forward through the window. */
typedef struct {
  const pakmora_lz4_source *s;
  uint64_t next;    /* offset of the next byte to fetch */
  size_t unread;    /* block bytes not yet fetched */
  size_t pos, have; /* the window's bytes [pos, have) are not yet consumed */
} cursor;

static size_t left_in(const cursor *c) { return c->have - c->pos + c->unread; }

static int refill(cursor *c) {
  const size_t n = c->unread < c->s->window_size ? c->unread : c->s->window_size;
  if (c->s->read(c->s->user, c->next, c->s->window, n) != 0) return PAKMORA_LZ4_READ;
  c->next += n;
  c->unread -= n;
  c->pos = 0;
  c->have = n;
  return 0;
}

/* The next byte (one is known to be left), or a negative status. */
static int next_byte(cursor *c) {
  if (c->pos == c->have && refill(c) != 0) return PAKMORA_LZ4_READ;
  return c->s->window[c->pos++];
}

/* n block bytes (known to be left) to `to`: from the window, then long
 * stretches straight from the callback. */
static int take(cursor *c, uint8_t *to, size_t n) {
  if (n == 0) return 0;
  for (;;) {
    size_t k = c->have - c->pos;
    if (k > n) k = n;
    if (k) memcpy(to, c->s->window + c->pos, k);
    c->pos += k;
    to += k;
    n -= k;
    if (n == 0) return 0;
    if (n >= c->s->window_size) {
      if (c->s->read(c->s->user, c->next, to, n) != 0) return PAKMORA_LZ4_READ;
      c->next += n;
      c->unread -= n;
      return 0;
    }
    if (refill(c) != 0) return PAKMORA_LZ4_READ;
  }
}

/* As more_length, through the cursor. */
static int more_length_from(cursor *c, size_t keep, size_t cap, size_t *n) {
  int b;
  if (left_in(c) <= keep) return PAKMORA_LZ4_MALFORMED;
  do {
    b = next_byte(c);
    if (b < 0) return b;
    *n += (unsigned)b;
    if (left_in(c) < keep || *n > cap) return PAKMORA_LZ4_MALFORMED;
  } while (b == 255);
  return 0;
}

int pakmora_lz4_decode_source(const pakmora_lz4_source *src, uint8_t *dst, size_t dst_capacity,
                              size_t stop) {
  cursor c;
  size_t made = 0;
  if (!src || !src->read || !src->window || src->window_size == 0 || src->size == 0 ||
      (!dst && dst_capacity))
    return PAKMORA_LZ4_MALFORMED;
  if (dst_capacity > INT_MAX) dst_capacity = INT_MAX;
  c.s = src;
  c.next = src->at;
  c.unread = src->size;
  c.pos = c.have = 0;
  for (;;) {
    const size_t rem_out = dst_capacity - made;
    int token = next_byte(&c), lo, hi, rc, short_path;
    size_t lit, ml, off;
    if (token < 0) return token;
    if (dst_capacity == 0) /* the empty block: one zero token */
      return token == 0 && left_in(&c) == 0 ? 0 : PAKMORA_LZ4_MALFORMED;
    lit = (unsigned)token >> 4;
    ml = (unsigned)token & 15u;
    if (lit == 15 && (rc = more_length_from(&c, 15, dst_capacity, &lit)) != 0) return rc;
    short_path = lit < 15 && left_in(&c) >= SHORT_IN && rem_out >= SHORT_OUT;
    if (rem_out < MATCH_LIMIT || lit > rem_out - MATCH_LIMIT ||
        (lit + SEQ_TAIL > left_in(&c) && !short_path)) {
      if (lit != left_in(&c) || lit > rem_out) return PAKMORA_LZ4_MALFORMED;
      if (take(&c, dst + made, lit) != 0) return PAKMORA_LZ4_READ;
      return (int)(made + lit);
    }
    if (take(&c, dst + made, lit) != 0) return PAKMORA_LZ4_READ;
    made += lit;
    lo = next_byte(&c);
    hi = lo < 0 ? lo : next_byte(&c);
    if (hi < 0) return hi;
    off = (size_t)lo | ((size_t)hi << 8);
    if (ml == 15 && (rc = more_length_from(&c, MATCH_KEEP, dst_capacity, &ml)) != 0) return rc;
    ml += MIN_MATCH;
    if (off == 0) return PAKMORA_LZ4_OFFSET_ZERO;
    if (off > made) return PAKMORA_LZ4_MALFORMED;
    if (!(short_path && ml < 15 + MIN_MATCH && off >= 8) &&
        (ml > dst_capacity - made || dst_capacity - made - ml < LAST_LITERALS))
      return PAKMORA_LZ4_MALFORMED;
    copy_match(dst + made, off, ml, dst_capacity - made);
    made += ml;
    if (made >= stop && stop < dst_capacity) return (int)made; /* else up to the last literals */
  }
}

#else
typedef int pk_lz4_left_out; /* ISO C: a translation unit is not empty */
#endif
