// SPDX-License-Identifier: MIT
/* An LZ4 block decoder: freestanding C99, no allocation, no static state.
 *
 * A block is a run of sequences, each
 *
 *   size  content
 *   ----  -------------------------------------------------------------
 *   1     token: high nibble literal count, low nibble match length - 4
 *   0+    literal count goes on (nibble 15): bytes added up, the last < 255
 *   L     the literals
 *   2     match offset, little-endian: 1 .. bytes made so far
 *   0+    match length goes on (nibble 15): as for the literal count
 *
 * and the last sequence ends after its literals, at the block's last byte.
 * The end rules are held to as liblz4's LZ4_decompress_safe holds them, so
 * that both give the same verdict on any bytes: a match may not start
 * within the last 12 bytes of the destination's capacity or end within its
 * last 5; a sequence whose literals end there, or within 8 bytes of the
 * block's end, must be the last (except a run of fewer than 15 literals
 * starting 17 or more bytes before the block's end with 32 or more bytes of
 * capacity left, whose match, if of fewer than 19 bytes at a distance of 8
 * or more, may end anywhere within the capacity); a match length's bytes
 * leave 4 or more.  The one
 * difference: a match of offset 0 is refused (liblz4 takes it and copies
 * whatever its wide copies left).
 *
 * Bounds: whatever the bytes, nothing outside src[0, src_size) is read and
 * nothing outside dst[0, dst_capacity) is written.  Bytes of dst past the
 * returned count may have been written (matches and literals are copied 8
 * bytes at a time where the capacity has room).
 *
 * Return convention: the bytes written (0 .. dst_capacity), or a negative
 * PAKMORA_LZ4_* value. */
#ifndef PAKMORA_LZ4_BLOCK_H
#define PAKMORA_LZ4_BLOCK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PAKMORA_LZ4_MALFORMED = -1,  /* the bytes are no block that fits dst_capacity */
  PAKMORA_LZ4_READ = -2,       /* the read callback failed */
  PAKMORA_LZ4_OFFSET_ZERO = -3 /* a match of offset 0, which the format forbids */
};

/* Decodes the block src[0, src_size) into dst. */
int pakmora_lz4_decode(const uint8_t *src, size_t src_size, uint8_t *dst, size_t dst_capacity);

/* As pakmora_lz4_decode, but ends at the first sequence boundary at or
 * past `stop` bytes of output (stop >= dst_capacity: the whole block); the
 * rest of the block is neither decoded nor checked.  Returns the bytes
 * written, >= stop when it stopped early. */
int pakmora_lz4_decode_until(const uint8_t *src, size_t src_size, uint8_t *dst, size_t dst_capacity,
                             size_t stop);

/* pakmora_lz4_decode_until past its checks of the arguments, for callers
 * that have made them: src and dst given, src_size >= 1, dst_capacity >= 1
 * (anything else is undefined; a capacity above INT_MAX is taken as
 * INT_MAX, as there). */
int pakmora_lz4_decode_sized(const uint8_t *src, size_t src_size, uint8_t *dst, size_t dst_capacity,
                             size_t stop);

/* Reads length bytes at offset through a callback into buffer; 0 on
 * success. */
typedef int (*pakmora_lz4_read_fn)(void *user, uint64_t offset, void *buffer, size_t length);

/* A block behind a read callback: `size` bytes at `at`, fetched through a
 * caller-owned window of window_size (>= 1) bytes.  Literal runs longer
 * than the window are read straight into the destination. */
typedef struct pakmora_lz4_source {
  pakmora_lz4_read_fn read;
  void *user;
  uint64_t at;
  size_t size;
  uint8_t *window;
  size_t window_size;
} pakmora_lz4_source;

/* As pakmora_lz4_decode_until for a block behind a callback: the same
 * verdicts and output, one callback per window of block bytes (plus one per
 * long literal run).  PAKMORA_LZ4_READ when a callback fails. */
int pakmora_lz4_decode_source(const pakmora_lz4_source *src, uint8_t *dst, size_t dst_capacity,
                              size_t stop);

#ifdef __cplusplus
}
#endif

#endif
