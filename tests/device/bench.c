// SPDX-License-Identifier: MIT
/* The device benchmark: what the reader costs on the core, in instructions,
 * against the floor of the same work done bare in the same firmware.  Runs
 * under qemu's -icount shift=0, where the count is the same on every machine
 * (SysTick on the Cortex-M boards, calibrated in instructions per tick
 * against a loop of known length; minstret on RISC-V).  `make device-bench`
 * (scripts/device-bench.sh) links a set of packs and reads the result lines:
 *
 *   bench WHAT SIZE bpp B: X instr/byte, floor Y (FLOOR), ratio R [target T: PASS|over]
 *
 * Each pack is measured by what its name says: raw-* (raw whole reads vs
 * memcpy), lz4-* (LZ4 whole reads vs the bare block decoders; a rectangle's
 * decode extent), tlz4-*, trle-* (tiled reads vs the bare decode of the
 * tiles they touch; the run-length decoder vs a plain one; the tile cache),
 * find-* (open and find by name; callbacks per table read).  Any JPEG block
 * met is inspected once for the stack the inspector needs.  Targets are
 * printed beside the figures; the benchmark does not fail on them. */
#include <lz4.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pakmora_jpeg.h"
#include "pakmora_reader.h"
#include "reader/reader_internal.h"
#ifdef BENCH_OWN_LZ4
#include "reader/lz4_block.h"
#endif

#include "embedded_packs.h"

/* ---- counting instructions ---- */

#if defined(__riscv)
static uint32_t counter(void) {
  uint32_t v;
  /* csrr v, minstret (0xB02), spelled out: rv32imac names no Zicsr */
  __asm__ volatile(".insn i 0x73, 2, %0, x0, -1278" : "=r"(v));
  return v;
}
static uint32_t counter_span(uint32_t from, uint32_t to) { return to - from; }
static void counter_start(void) {}
#else
/* SysTick: a 24-bit down-counter on the processor clock. */
#define SYST_CSR (*(volatile uint32_t *)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t *)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t *)0xE000E018u)
static void counter_start(void) {
  SYST_RVR = 0xFFFFFFu;
  SYST_CVR = 0;
  SYST_CSR = 5u; /* enabled, processor clock, no interrupt */
}
static uint32_t counter(void) { return SYST_CVR; }
static uint32_t counter_span(uint32_t from, uint32_t to) { return (from - to) & 0xFFFFFFu; }
#endif

/* Instructions per count, times 1024, from a loop of known length. */
static uint32_t scale_1024 = 1024;

static __attribute__((noinline)) void known_loop(uint32_t n) {
#if defined(__riscv)
  __asm__ volatile("1: addi %0, %0, -1\n\tbnez %0, 1b" : "+r"(n));
#elif defined(__ARM_ARCH_6M__) /* inline assembly is in divided syntax there */
  __asm__ volatile("1: sub %0, #1\n\tbne 1b" : "+l"(n));
#else
  __asm__ volatile("1: subs %0, %0, #1\n\tbne 1b" : "+l"(n));
#endif
}

static void calibrate(void) {
  const uint32_t n = 1u << 20; /* 2 instructions each */
  uint32_t t0, span;
  counter_start();
  t0 = counter();
  known_loop(n);
  span = counter_span(t0, counter());
  if (span) scale_1024 = (uint32_t)(((uint64_t)2 * n * 1024u + span / 2) / span);
  printf("# counter: %lu.%03lu instructions per count\n", (unsigned long)(scale_1024 / 1024),
         (unsigned long)((scale_1024 % 1024) * 1000u / 1024u));
}

typedef void (*work_fn)(void *ctx);

/* Instructions of one run of work (the mean of enough runs for the
 * counter's resolution to vanish), the measuring's own cost taken off. */
static uint64_t measure(work_fn work, void *ctx) {
  uint32_t t0, span, reps = 1, i;
  uint64_t total;
  t0 = counter();
  work(ctx);
  span = counter_span(t0, counter());
  if (span < 4096u) reps = span ? 4096u / span + 1 : 4096u;
  if (reps > 256u) reps = 256u;
  total = 0;
  for (i = 0; i < reps; ++i) {
    t0 = counter();
    work(ctx);
    total += counter_span(t0, counter());
  }
  return (total * scale_1024 / 1024u + reps / 2) / reps;
}

/* ---- printing ---- */

/* v / d with two decimals. */
static void print_fixed(const char *before, uint64_t v, uint64_t d) {
  const uint64_t h = d ? (v * 100u + d / 2) / d : 0;
  printf("%s%lu.%02lu", before, (unsigned long)(h / 100u), (unsigned long)(h % 100u));
}

/* One result line: the reader's instructions against the floor's, per
 * output byte, with the target ratio (percent; 0: none). */
static void report(const char *what, const pakmora_entry_info *info, uint64_t bytes, uint64_t got,
                   uint64_t floor, const char *floor_name, unsigned target_percent) {
  printf("bench %s %dx%d bpp %d:", what, info->width, info->height, info->bytes_per_pixel);
  print_fixed(" ", got, bytes);
  printf(" instr/byte,");
  print_fixed(" floor ", floor, bytes);
  printf(" (%s),", floor_name);
  print_fixed(" ratio ", got, floor);
  if (target_percent)
    printf(" [target %u.%02u: %s]", target_percent / 100, target_percent % 100,
           got * 100u <= floor * target_percent ? "PASS" : "over");
  printf("\n");
}

/* ---- the stack high-water mark (painted stack) ---- */

#ifndef BENCH_PAINT_BYTES
#define BENCH_PAINT_BYTES 4096
#endif
/* The largest picture read (raw bytes): 480 x 272 x 4, less where RAM is
 * small. */
#ifndef BENCH_MAX_BYTES
#define BENCH_MAX_BYTES (480u * 272u * 4u)
#endif
enum { kPaintBytes = BENCH_PAINT_BYTES };
static const uint32_t kPaint = 0x5AC3E17Bu;

static __attribute__((noinline)) void paint_stack(uintptr_t top) {
  uint32_t *p = (uint32_t *)((top - kPaintBytes) & ~(uintptr_t)3);
  uint32_t *end = (uint32_t *)(((uintptr_t)__builtin_frame_address(0) - 64) & ~(uintptr_t)3);
  while (p < end) *p++ = kPaint;
}

static size_t stack_used(uintptr_t top) {
  const uint32_t *p = (const uint32_t *)((top - kPaintBytes) & ~(uintptr_t)3);
  while ((uintptr_t)p < top && *p == kPaint) ++p;
  return top - (uintptr_t)p;
}

static size_t stack_read_max, stack_jpeg_max;

/* ---- the work measured ---- */

typedef struct job {
  const pakmora_reader *reader;
  pakmora_cache *cache;
  const unsigned char *pack;
  pakmora_entry_info info;
  int x, y, width, height;
  unsigned char *dst;
  size_t stride;
  unsigned char *scratch;
  size_t scratch_size;
  unsigned char *tile; /* one tile's raw bytes + margin */
  const char *name;    /* find-*: the name looked for */
  int piece;           /* cache passes: side of the pieces */
  int status;
} job;

static void do_read(void *ctx) {
  job *j = (job *)ctx;
  j->status = pakmora_reader_read(j->reader, j->cache, j->info.index, j->x, j->y, j->width,
                                  j->height, j->dst, j->stride, j->scratch, j->scratch_size);
}

static void do_memcpy(void *ctx) {
  job *j = (job *)ctx;
  memcpy(j->dst, j->pack + j->info.pixels_offset,
         (size_t)j->info.width * (size_t)j->info.height * (size_t)j->info.bytes_per_pixel);
}

static const unsigned char *payload(const job *j) { return j->pack + j->info.offset + 4; }
static size_t raw_bytes(const pakmora_entry_info *info) {
  return (size_t)info->width * (size_t)info->height * (size_t)info->bytes_per_pixel;
}

static void do_lz4(void *ctx) {
  job *j = (job *)ctx;
  j->status = LZ4_decompress_safe((const char *)payload(j), (char *)j->dst, (int)j->info.stored,
                                  (int)raw_bytes(&j->info));
}

#ifdef BENCH_OWN_LZ4
static void do_own_lz4(void *ctx) {
  job *j = (job *)ctx;
  j->status = (int)pakmora_lz4_decode(payload(j), j->info.stored, j->dst, raw_bytes(&j->info));
}
#endif

/* A plain run-length decoder, one loop per pixel size: the floor of the
 * reader's.  Same contract as pakmora_rle_decode. */
static uint32_t plain_rle(const uint8_t *s, size_t n, uint8_t *d, uint32_t budget, uint32_t bpp) {
  const uint8_t *end = s + n;
  uint32_t left = budget;
  while (s < end && left) {
    const uint32_t h = *s++;
    uint32_t c = h & 0x7Fu, k;
    if (c > left) c = left;
    if (h & 0x80u) {
      if ((size_t)(end - s) < bpp) break;
      switch (bpp) {
        case 1: memset(d, s[0], c); break;
        case 2:
          for (k = 0; k < c; ++k) d[2 * k] = s[0], d[2 * k + 1] = s[1];
          break;
        case 3:
          for (k = 0; k < c; ++k) d[3 * k] = s[0], d[3 * k + 1] = s[1], d[3 * k + 2] = s[2];
          break;
        default:
          for (k = 0; k < c; ++k) memcpy(d + 4 * k, s, 4);
          break;
      }
      s += bpp;
    } else {
      if ((size_t)(end - s) / bpp < c) c = (uint32_t)((size_t)(end - s) / bpp);
      memcpy(d, s, (size_t)c * bpp);
      s += (size_t)c * bpp;
    }
    d += (size_t)c * bpp;
    left -= c;
  }
  return budget - left;
}

/* The tiles of a tiled entry: geometry of tile t. */
static void tile_rect(const pakmora_entry_info *info, uint32_t t, int *x, int *y, int *w, int *h) {
  const int across = (info->picture_width + info->tile_width - 1) / info->tile_width;
  *x = (int)(t % (uint32_t)across) * info->tile_width;
  *y = (int)(t / (uint32_t)across) * info->tile_height;
  *w = info->picture_width - *x < info->tile_width ? info->picture_width - *x : info->tile_width;
  *h =
      info->picture_height - *y < info->tile_height ? info->picture_height - *y : info->tile_height;
}

/* Bare decode of the tiles the job's rectangle touches into one tile
 * buffer (plain_rle, or the LZ4 block decoder the reader calls), or with
 * the reader's own run-length decoder when j->piece is 1. */
static void do_tiles(void *ctx) {
  job *j = (job *)ctx;
  const uint32_t bpp = (uint32_t)j->info.bytes_per_pixel;
  uint32_t t;
  for (t = 0; t < j->info.tiles; ++t) {
    uint32_t off, len;
    int tx, ty, tw, th;
    tile_rect(&j->info, t, &tx, &ty, &tw, &th);
    if (tx + tw <= j->x || ty + th <= j->y || tx >= j->x + j->width || ty >= j->y + j->height)
      continue;
    if (pakmora_reader_tile(j->reader, j->info.index, t, &off, &len) < 0) continue;
    if (j->info.magic == PAKMORA_TILED_LZ4) /* the decoder the reader calls */
#ifdef BENCH_OWN_LZ4
      (void)pakmora_lz4_decode(payload(j) + off, len, j->tile, (size_t)(tw * th) * bpp);
#else
      (void)LZ4_decompress_safe((const char *)payload(j) + off, (char *)j->tile, (int)len,
                                tw * th * (int)bpp);
#endif
    else if (j->piece == 1)
      (void)pakmora_rle_decode(payload(j) + off, len, j->tile, (uint32_t)(tw * th), bpp);
    else
      (void)plain_rle(payload(j) + off, len, j->tile, (uint32_t)(tw * th), bpp);
  }
}

/* Tiles whose two run-length decodes (the reader's, plain_rle) agree, of
 * j->info.tiles; the second decode goes to j->dst. */
static uint32_t rle_agreeing(job *j) {
  const uint32_t bpp = (uint32_t)j->info.bytes_per_pixel;
  uint32_t t, same = 0;
  for (t = 0; t < j->info.tiles; ++t) {
    uint32_t off, len, a, b;
    int tx, ty, tw, th;
    tile_rect(&j->info, t, &tx, &ty, &tw, &th);
    if (pakmora_reader_tile(j->reader, j->info.index, t, &off, &len) < 0) continue;
    a = pakmora_rle_decode(payload(j) + off, len, j->tile, (uint32_t)(tw * th), bpp);
    b = plain_rle(payload(j) + off, len, j->dst, (uint32_t)(tw * th), bpp);
    same += a == b && memcmp(j->tile, j->dst, (size_t)a * bpp) == 0;
  }
  return same;
}

/* The picture read in piece x piece rectangles through j->cache. */
static void do_pieces(void *ctx) {
  job *j = (job *)ctx;
  const size_t bpp = (size_t)j->info.bytes_per_pixel;
  int x, y;
  for (y = 0; y < j->info.height; y += j->piece)
    for (x = 0; x < j->info.width; x += j->piece) {
      const int w = j->info.width - x < j->piece ? j->info.width - x : j->piece;
      const int h = j->info.height - y < j->piece ? j->info.height - y : j->piece;
      (void)pakmora_reader_read(j->reader, j->cache, j->info.index, x, y, w, h,
                                j->dst + (size_t)y * j->stride + (size_t)x * bpp, j->stride,
                                j->scratch, j->scratch_size);
    }
}

/* Each tile once, as a rectangle of its own. */
static void do_each_tile(void *ctx) {
  job *j = (job *)ctx;
  const size_t bpp = (size_t)j->info.bytes_per_pixel;
  uint32_t t;
  for (t = 0; t < j->info.tiles; ++t) {
    int tx, ty, tw, th;
    tile_rect(&j->info, t, &tx, &ty, &tw, &th);
    (void)pakmora_reader_read(j->reader, j->cache, j->info.index, tx, ty, tw, th,
                              j->dst + (size_t)ty * j->stride + (size_t)tx * bpp, j->stride,
                              j->scratch, j->scratch_size);
  }
}

/* ---- per kind of pack ---- */

static int starts(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

static void bench_raw(job *j) {
  const uint64_t bytes = raw_bytes(&j->info);
  uint64_t got, floor;
  const int small = j->info.width * j->info.height <= 32 * 32;
  j->x = j->y = 0;
  j->width = j->info.width;
  j->height = j->info.height;
  j->stride = (size_t)j->info.width * (size_t)j->info.bytes_per_pixel;
  got = measure(do_read, j);
  floor = measure(do_memcpy, j);
  report("raw whole read", &j->info, bytes, got, floor, "memcpy", small ? 125 : 105);
  printf("bench raw whole read %dx%d bpp %d: fixed cost %ld instructions [target 250: %s]\n",
         j->info.width, j->info.height, j->info.bytes_per_pixel,
         (long)((int64_t)got - (int64_t)floor), got <= floor + 250 ? "PASS" : "over");
}

static void bench_lz4(job *j) {
  const uint64_t bytes = raw_bytes(&j->info);
  uint64_t got, floor, whole;
  j->x = j->y = 0;
  j->width = j->info.width;
  j->height = j->info.height;
  j->stride = (size_t)j->info.width * (size_t)j->info.bytes_per_pixel;
  j->scratch_size = 0; /* memory input, stride of a row: none needed */
  got = measure(do_read, j);
  floor = measure(do_lz4, j);
  report("lz4 whole read", &j->info, bytes, got, floor, "LZ4_decompress_safe", 105);
#ifdef BENCH_OWN_LZ4
  {
    const uint64_t own = measure(do_own_lz4, j);
    report("lz4 whole read", &j->info, bytes, got, own, "own block decoder", 105);
    report("own block decoder", &j->info, bytes, own, floor, "LZ4_decompress_safe", 110);
  }
#endif
  /* A rectangle of the top rows: how far the decoder went. */
  whole = floor;
  if (j->info.height > 32 && j->info.width >= 32) {
    j->width = j->height = 32;
    j->stride = 32u * (size_t)j->info.bytes_per_pixel;
    j->scratch_size = pakmora_reader_scratch_size(j->reader, j->info.index);
    got = measure(do_read, j);
    printf("bench lz4 rectangle 32x32 at the top of %dx%d bpp %d: %lu instructions, ",
           j->info.width, j->info.height, j->info.bytes_per_pixel, (unsigned long)got);
    print_fixed("", got * 100u, whole);
    printf("%% of a whole decode (rows needed: %d%%) [target: no further than its rows: %s]\n",
           32 * 100 / j->info.height,
           got * (uint64_t)j->info.height <= whole * 32u * 5u / 4u + 2000u * j->info.height
               ? "PASS"
               : "over");
  }
}

static void bench_tiled(job *j) {
  static const struct {
    const char *what;
    int x, y, side; /* side 0: the whole picture */
  } reads[] = {{"whole", 0, 0, 0}, {"64x64 aligned", 64, 64, 64}, {"64x64 unaligned", 37, 29, 64}};
  const char *kind = j->info.magic == PAKMORA_TILED_LZ4 ? "lz4 tiles" : "rle tiles";
  const char *floor_name = j->info.magic == PAKMORA_TILED_LZ4 ? "bare LZ4 of the tiles touched"
                                                              : "plain decode of the tiles touched";
  char what[48];
  size_t k;
  j->scratch_size = pakmora_reader_scratch_size(j->reader, j->info.index);
  for (k = 0; k < sizeof reads / sizeof reads[0]; ++k) {
    uint64_t got, floor;
    const int side = reads[k].side;
    if (side && (j->info.width < reads[k].x + side || j->info.height < reads[k].y + side)) continue;
    j->x = reads[k].x;
    j->y = reads[k].y;
    j->width = side ? side : j->info.width;
    j->height = side ? side : j->info.height;
    j->stride = (size_t)j->width * (size_t)j->info.bytes_per_pixel;
    j->cache = NULL;
    j->piece = 0;
    got = measure(do_read, j);
    floor = measure(do_tiles, j);
    snprintf(what, sizeof what, "%s %s read", kind, reads[k].what);
    report(what, &j->info, (uint64_t)j->width * (uint64_t)j->height * j->info.bytes_per_pixel, got,
           floor, floor_name, 115);
  }
  if (j->info.magic == PAKMORA_TILED_RLE) { /* the decoders alone, every tile */
    uint64_t reader_rle, plain;
    j->x = j->y = 0;
    j->width = j->info.width;
    j->height = j->info.height;
    j->piece = 1;
    reader_rle = measure(do_tiles, j);
    j->piece = 0;
    plain = measure(do_tiles, j);
    report("rle decoder", &j->info, raw_bytes(&j->info), reader_rle, plain,
           "plain per-size decoder", 100);
    printf(
        "bench rle decoder %dx%d bpp %d: the same output as the plain one on %lu of %lu "
        "tiles\n",
        j->info.width, j->info.height, j->info.bytes_per_pixel, (unsigned long)rle_agreeing(j),
        (unsigned long)j->info.tiles);
  }
}

static unsigned char *big_cache; /* 1 MiB */

static uint64_t excess(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
enum { kBigCache = 1 << 20, kSmallCache = 4096 };

/* A 1x1 read of another entry through a fresh cache: what its first use
 * costs beyond the same read without a cache. */
static uint64_t first_use(job *j, pakmora_cache *cache) {
  job other = *j;
  uint64_t with, without;
  uint32_t t0;
  other.info.index = (j->info.index + 1) % pakmora_reader_count(j->reader);
  other.x = other.y = 0;
  other.width = other.height = 1;
  other.cache = NULL;
  without = measure(do_read, &other);
  other.cache = cache;
  t0 = counter();
  do_read(&other);
  with = (uint64_t)counter_span(t0, counter()) * scale_1024 / 1024u;
  return excess(with, without);
}

static void bench_cache(job *j) {
  pakmora_cache cache;
  uint64_t none, small, big, warm, pieces_none, first;
  const uint32_t tiles = j->info.tiles;
  if (!big_cache || !tiles) return;
  j->scratch_size = pakmora_reader_scratch_size(j->reader, j->info.index);
  j->stride = (size_t)j->info.width * (size_t)j->info.bytes_per_pixel;
  /* Every lookup a miss: each tile read once, after a first read of
   * another entry has paid what a fresh cache costs once. */
  j->cache = NULL;
  none = measure(do_each_tile, j);
  j->cache = &cache;
  pakmora_cache_init(&cache, big_cache, kSmallCache);
  first_use(j, &cache);
  small = measure(do_each_tile, j);
  pakmora_cache_init(&cache, big_cache, kBigCache);
  first = first_use(j, &cache);
  {
    const uint32_t t0 = counter();
    do_each_tile(j); /* cold: one run only, the second would hit */
    big = (uint64_t)counter_span(t0, counter()) * scale_1024 / 1024u;
  }
  printf(
      "bench tile cache %dx%d bpp %d, %lu tiles each read once: tile decode %lu instructions, "
      "miss cost 4 KB %ld, 1 MB %ld",
      j->info.width, j->info.height, j->info.bytes_per_pixel, (unsigned long)tiles,
      (unsigned long)(none / tiles), (long)(excess(small, none) / tiles),
      (long)(excess(big, none) / tiles));
  printf(" [target <= 5%% of a decode: %s]; first read through a fresh 1 MB cache %lu\n",
         excess(small, none) * 20u <= none && excess(big, none) * 20u <= none ? "PASS" : "over",
         (unsigned long)first);
  /* Drawn in 32 x 32 pieces: with no cache, then warm (every tile held). */
  j->piece = 32;
  j->cache = NULL;
  pieces_none = measure(do_pieces, j);
  j->cache = &cache;
  warm = measure(do_pieces, j);
  printf(
      "bench tile cache %dx%d bpp %d in 32x32 pieces: none %lu, warm 1 MB %lu instructions "
      "[target warm < none: %s]\n",
      j->info.width, j->info.height, j->info.bytes_per_pixel, (unsigned long)pieces_none,
      (unsigned long)warm, warm < pieces_none ? "PASS" : "over");
}

/* ---- open and find ---- */

typedef struct counting_input {
  const unsigned char *base;
  uint32_t size;
  uint32_t calls;
  uint64_t bytes;
} counting_input;

static int counting_read(void *user, uint64_t offset, void *buffer, size_t length) {
  counting_input *in = (counting_input *)user;
  if (offset > in->size || length > in->size - offset) return -1;
  memcpy(buffer, in->base + offset, length);
  ++in->calls;
  in->bytes += length;
  return 0;
}

typedef struct find_job {
  const embedded_pack *pack;
  const char *name;
  int found;
} find_job;

static void do_open_find(void *ctx) {
  find_job *f = (find_job *)ctx;
  pakmora_reader r;
  (void)pakmora_reader_open_memory(&r, f->pack->data, f->pack->size);
  f->found = pakmora_reader_find(&r, f->name);
}

/* Open + find of the last entry's name against open + find of the first's:
 * the difference is the scan of the entries between, per entry scanned. */
static void bench_find(const embedded_pack *pack, const pakmora_reader *r) {
  const int count = pakmora_reader_count(r);
  pakmora_entry_info first, last;
  find_job f;
  counting_input in;
  pakmora_reader cr;
  uint64_t got, fixed, per100;
  if (count <= 1 || pakmora_reader_entry(r, 0, &first) < 0 ||
      pakmora_reader_entry(r, count - 1, &last) < 0)
    return;
  f.pack = pack;
  f.name = first.name;
  fixed = measure(do_open_find, &f);
  f.name = last.name;
  got = measure(do_open_find, &f);
  per100 = got > fixed ? (got - fixed) * 100u / (uint64_t)(count - 1) : 0;
  in.base = pack->data;
  in.size = pack->size;
  in.calls = 0;
  in.bytes = 0;
  (void)pakmora_reader_open_callback(&cr, counting_read, &in, pack->size);
  (void)pakmora_reader_find(&cr, last.name);
  printf("bench open + find the last of %d entries: %lu instructions (the first entry: %lu),",
         count, (unsigned long)got, (unsigned long)fixed);
  print_fixed(" ", per100, 100u);
  printf(" per entry scanned [target 20: %s]; callback input: %lu callbacks for %lu table bytes",
         per100 <= 2000u ? "PASS" : "over", (unsigned long)in.calls,
         (unsigned long)(16u * (uint32_t)count));
  printf(" [target >= 256 bytes each: %s]\n",
         in.calls && 16u * (uint32_t)count / in.calls >= 256u ? "PASS"
         : 16u * (uint32_t)count < 256u                       ? "PASS (table below 256 bytes)"
                                                              : "over");
}

/* ---- the stack of a read and of the JPEG inspector ---- */

static __attribute__((noinline)) void stack_of_read(job *j) {
  const uintptr_t top = (uintptr_t)__builtin_frame_address(0);
  size_t used;
  paint_stack(top);
  do_read(j);
  used = stack_used(top);
  if (used > stack_read_max) stack_read_max = used;
}

static __attribute__((noinline)) void stack_of_jpeg(const unsigned char *data, size_t size) {
  static pakmora_jpeg_info info;
  const uintptr_t top = (uintptr_t)__builtin_frame_address(0);
  size_t used;
  paint_stack(top);
  (void)pakmora_jpeg_inspect(data, size, &info);
  used = stack_used(top);
  if (used > stack_jpeg_max) stack_jpeg_max = used;
}

int main(void) {
  static unsigned char *dst, *scratch;
  const size_t dst_bytes = BENCH_MAX_BYTES;
  uint32_t p;
  calibrate();
  dst = (unsigned char *)malloc(dst_bytes);
  /* The scratch is also the bare decoders' tile buffer. */
  scratch = (unsigned char *)malloc(dst_bytes + PAKMORA_TILE_MARGIN);
  if (!dst || !scratch) {
    printf("FAIL out of memory\n");
    return 1;
  }
  for (p = 0; p < embedded_pack_count; ++p) {
    const embedded_pack *pack = &embedded_packs[p];
    pakmora_reader r;
    int i, count;
    if (pakmora_reader_open_memory(&r, pack->data, pack->size) < 0) continue;
    count = pakmora_reader_count(&r);
    if (starts(pack->name, "find-")) {
      bench_find(pack, &r);
      continue;
    }
    if (starts(pack->name, "tlz4-") && !big_cache) big_cache = (unsigned char *)malloc(kBigCache);
    for (i = 0; i < count; ++i) {
      job j;
      memset(&j, 0, sizeof j);
      j.reader = &r;
      j.pack = pack->data;
      j.dst = dst;
      j.scratch = scratch;
      j.scratch_size = dst_bytes + PAKMORA_TILE_MARGIN;
      j.tile = scratch;
      if (pakmora_reader_entry(&r, i, &j.info) < 0) continue;
      if (j.info.layout == PAKMORA_LAYOUT_JPEG) {
        if (!stack_jpeg_max) stack_of_jpeg(pack->data + j.info.offset + 4, j.info.stored);
        continue;
      }
      if (raw_bytes(&j.info) > dst_bytes) continue;
      if (starts(pack->name, "raw-") && j.info.layout == PAKMORA_LAYOUT_RAW) bench_raw(&j);
      if (starts(pack->name, "lz4-") && j.info.layout == PAKMORA_LAYOUT_LZ4) bench_lz4(&j);
      if ((starts(pack->name, "tlz4-") || starts(pack->name, "trle-")) &&
          j.info.layout == PAKMORA_LAYOUT_TILED && j.info.tiles) {
        bench_tiled(&j);
        if (starts(pack->name, "tlz4-") && j.info.width >= 256) bench_cache(&j);
      }
      /* The stack of a whole read, every kind. */
      j.cache = NULL;
      j.x = j.y = 0;
      j.width = j.info.width;
      j.height = j.info.height;
      j.stride = (size_t)j.info.width * (size_t)j.info.bytes_per_pixel;
      j.scratch_size = dst_bytes + PAKMORA_TILE_MARGIN;
      stack_of_read(&j);
    }
  }
  printf("bench stack high-water mark: read %lu bytes", (unsigned long)stack_read_max);
  if (stack_jpeg_max)
    printf(", JPEG inspector %lu bytes [target 512: %s]", (unsigned long)stack_jpeg_max,
           stack_jpeg_max <= 512u ? "PASS" : "over");
  printf("\n");
  return 0;
}
