// SPDX-License-Identifier: MIT
/* pakmora_format.h: the byte layout of a pack and of a tiled picture, and
 * what the type codes mean.  C99, freestanding (only <stddef.h> and
 * <stdint.h>), the same in C and C++: the reader, the library, the tools, the
 * Python binding and any host written in C read and write the format
 * through these calls alone.  docs/format.md is the prose.
 *
 * Conventions of every call below:
 *  - numbers are little-endian in the file, native in the structs;
 *  - a call that takes `const uint8_t *p` reads exactly the record's size
 *    from p (16, 8 or 4 bytes, as it says) and never more; a call that
 *    takes `uint8_t *p` writes exactly that many.  The caller checks that
 *    the bytes are there; nothing here knows the size of a file;
 *  - nothing allocates, nothing keeps state, every call may run on any
 *    thread at any time;
 *  - a call that can refuse returns 1 (done) or 0 (refused, nothing
 *    written); the others return their value or nothing.
 */
#ifndef PAKMORA_FORMAT_H
#define PAKMORA_FORMAT_H

#include <stddef.h>
#include <stdint.h>

/* Exported from the shared library, which carries these calls; no mark for
 * anyone else (a static library, a device build). */
#if !defined(PAKMORA_FORMAT_API)
#if defined(PAKMORA_BUILD) && defined(_WIN32)
#define PAKMORA_FORMAT_API __declspec(dllexport)
#elif defined(PAKMORA_BUILD) && defined(__GNUC__)
#define PAKMORA_FORMAT_API __attribute__((visibility("default")))
#else
#define PAKMORA_FORMAT_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- little-endian access --------------------------------------------- */

/* Every stored number goes through these, never through a cast pointer, so
 * unaligned records (a pack in flash at an odd address) are fine.  Inlined
 * whatever the optimisation level (-Os would call them: a load each, where
 * the core has unaligned loads). */
#if defined(__GNUC__)
#define PAKMORA_LE_INLINE static inline __attribute__((always_inline))
#else
#define PAKMORA_LE_INLINE static inline
#endif
PAKMORA_LE_INLINE uint32_t pakmora_get_u16(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}
PAKMORA_LE_INLINE uint32_t pakmora_get_u32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
/* Store the low 16 / all 32 bits of v. */
static inline void pakmora_put_u16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static inline void pakmora_put_u32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

/* ---- the pack --------------------------------------------------------- */

/* A pack, in this order:
 *
 *   file offset       size        content
 *   ----------------  ----------  --------------------------------------
 *   0                 16          header
 *   16                16 * count  entry records, in entry order
 *   entry's offset    4           its size record
 *   + 4               length - 4  its payload
 *   then              0..3        zero bytes, to a multiple of 4
 *
 * Header (16 bytes):                  Entry record (16 bytes):
 *   +0   u32 magic "RES" 0x19           +0   u32 offset of the size record
 *   +4   u16 count                      +4   u16 length bits 0..15
 *   +6   7 bytes, carried through       +6   u8  type code
 *   +13  u8  tiled (0: whole pictures)  +7   8 bytes name, NUL-ended or full
 *   +14  u8  tile method                +15  u8  length bits 16..23
 *   +15  1 byte, carried through
 *
 * Size record (4 bytes): +0 u16 width, +2 u16 height.  The entry length
 * counts the size record and the payload, not the padding. */

#define PAKMORA_PACK_MAGIC 0x19534552u /* the bytes 52 45 53 19, "RES\x19" */
#define PAKMORA_PACK_HEADER_SIZE 16u
#define PAKMORA_ENTRY_RECORD_SIZE 16u
#define PAKMORA_SIZE_RECORD_SIZE 4u
#define PAKMORA_MAX_ENTRY_LENGTH 0xFFFFFFu /* 24 bits */
#define PAKMORA_MAX_ENTRIES 65535u
/* Where the header's one-byte fields stand, for code that reads one of them
 * in place (the reader keeps the 16 bytes as they are). */
#define PAKMORA_HEADER_TILED_AT 13u
#define PAKMORA_HEADER_METHOD_AT 14u
#define PAKMORA_ENTRY_NAME_AT 7u /* the 8 name bytes of an entry record */

/* Tile methods of a tiled pack's header. */
#define PAKMORA_METHOD_RLE 1u
#define PAKMORA_METHOD_LZ4 2u
#define PAKMORA_METHOD_RAW 3u

typedef struct pakmora_pack_header {
  uint16_t count;      /* entries, 0..65535 */
  uint8_t tiled;       /* 0: whole pictures; anything else: tiled */
  uint8_t tile_method; /* PAKMORA_METHOD_*, meant only when tiled */
  uint8_t carried[8];  /* header bytes 6..12, then byte 15, as they stand */
} pakmora_pack_header;

/* 1 when the 4 bytes at p are the pack magic, else 0. */
static inline int pakmora_is_pack_magic(const uint8_t *p) {
  return pakmora_get_u32(p) == PAKMORA_PACK_MAGIC;
}

/* Reads the 16 header bytes at p into *h.  Returns 1, or 0 (*h untouched)
 * when they do not start with the magic. */
static inline int pakmora_read_header(const uint8_t *p, pakmora_pack_header *h) {
  int i;
  if (!pakmora_is_pack_magic(p)) return 0;
  h->count = (uint16_t)pakmora_get_u16(p + 4);
  for (i = 0; i < 7; ++i) h->carried[i] = p[6 + i];
  h->tiled = p[13];
  h->tile_method = p[14];
  h->carried[7] = p[15];
  return 1;
}

/* Writes the 16 header bytes of *h, magic included, to p. */
PAKMORA_FORMAT_API void pakmora_write_header(uint8_t *p, const pakmora_pack_header *h);

typedef struct pakmora_entry_record {
  uint32_t offset; /* file offset of the entry's size record */
  uint32_t length; /* 0..PAKMORA_MAX_ENTRY_LENGTH: size record + payload */
  uint8_t type;    /* type code */
  char name[9];    /* the 8 stored bytes as they stand, then a NUL: as a C
                      text it ends at the first NUL, at most 8 characters */
} pakmora_entry_record;

/* One field of the 16 record bytes at p, for code that needs no name. */
PAKMORA_LE_INLINE uint32_t pakmora_entry_offset(const uint8_t *p) { return pakmora_get_u32(p); }
PAKMORA_LE_INLINE uint32_t pakmora_entry_length(const uint8_t *p) {
  return pakmora_get_u16(p + 4) | ((uint32_t)p[15] << 16);
}
static inline uint8_t pakmora_entry_type(const uint8_t *p) { return p[6]; }

/* Reads the 16 record bytes at p into *e. */
static inline void pakmora_read_entry(const uint8_t *p, pakmora_entry_record *e) {
  int i;
  e->offset = pakmora_entry_offset(p);
  e->length = pakmora_entry_length(p);
  e->type = pakmora_entry_type(p);
  for (i = 0; i < 8; ++i) e->name[i] = (char)p[7 + i];
  e->name[8] = '\0';
}

/* Writes *e as the 16 record bytes at p, the 8 name bytes as they stand.
 * Returns 1, or 0 (nothing written) when e->length needs more than 24 bits:
 * a length is never stored cut. */
PAKMORA_FORMAT_API int pakmora_write_entry(uint8_t *p, const pakmora_entry_record *e);

/* Rewrites offset, length and type of the record at p in place; its name
 * stays.  Returns 1, or 0 (nothing written) for a length above 24 bits. */
PAKMORA_FORMAT_API int pakmora_set_entry(uint8_t *p, uint32_t offset, uint32_t length,
                                         uint8_t type);

typedef struct pakmora_size_record {
  uint16_t width;
  uint16_t height;
} pakmora_size_record;

/* Reads / writes the 4 size-record bytes at p. */
static inline void pakmora_read_size(const uint8_t *p, pakmora_size_record *s) {
  s->width = (uint16_t)pakmora_get_u16(p);
  s->height = (uint16_t)pakmora_get_u16(p + 2);
}
PAKMORA_FORMAT_API void pakmora_write_size(uint8_t *p, const pakmora_size_record *s);

/* Zero bytes that follow a payload of n bytes: (4 - n % 4) % 4. */
static inline uint32_t pakmora_padding(uint32_t n) { return (4u - n % 4u) % 4u; }

/* ---- type codes ------------------------------------------------------- */

/* A type code is one byte; the codes named in the table of src/format/pack_layout.c
 * have the facts below, every other value (a negative one and one above 255
 * too) has 2 bytes per pixel, no flag, and is left as it is by every
 * mapping.  A compressed form has the bytes per pixel of its origin. */
#define PAKMORA_TYPE_JPEG 38         /* a JPEG block: copied as it stands, no pixels */
#define PAKMORA_TYPE_TILED 39        /* a tiled picture (compressed tiled pack) */
#define PAKMORA_JPEG_TAG 0x4745504Au /* "JPEG", a JPEG block's first 4 bytes */
#define PAKMORA_JPEG_TAG_SIZE 8u     /* the tag, u16 width, u16 height */

/* The first 8 bytes of a JPEG block: 1 with *s set to the u16 width and
 * height behind the tag when the block starts with "JPEG", else 0 (*s
 * untouched).  Reads 8 bytes. */
static inline int pakmora_read_jpeg_tag(const uint8_t *p, pakmora_size_record *s) {
  if (pakmora_get_u32(p) != PAKMORA_JPEG_TAG) return 0;
  pakmora_read_size(p + 4, s);
  return 1;
}

/* Flags of pakmora_type_flags:
 *   RENAMED          compression gives it another code: 1, 11, 30, 32, 34, 36
 *   COMPRESSED_FORM  the code such a picture takes: 14, 15, 31, 33, 35, 37
 *   ONLY_COMPRESSED  a form decompression maps back, so only compression
 *                    writes it and it never holds raw pixels: 14, 15, 31, 33
 *   JPEG_BLOCK       38: a JPEG block, its length never recomputed
 *   TILED_PICTURE    39: a tiled picture, or pixels decompressed from one */
#define PAKMORA_TYPE_RENAMED 0x01u
#define PAKMORA_TYPE_COMPRESSED_FORM 0x02u
#define PAKMORA_TYPE_ONLY_COMPRESSED 0x04u
#define PAKMORA_TYPE_JPEG_BLOCK 0x08u
#define PAKMORA_TYPE_TILED_PICTURE 0x10u

/* Bytes per pixel of a type code: 1, 2, 3 or 4 (2 for 38, 39 and every
 * unnamed code). */
PAKMORA_FORMAT_API int pakmora_type_bytes_per_pixel(int type);

/* The code a picture of `type` takes when compression stores it whole:
 * 1 -> 14, 11 -> 15, 30 -> 31, 32 -> 33, 34 -> 35, 36 -> 37; any other
 * value unchanged. */
PAKMORA_FORMAT_API int pakmora_type_compressed(int type);

/* The code back: 14 -> 1, 15 -> 11, 31 -> 30, 33 -> 32; any other value
 * unchanged (35 and 37 included: they are not mapped back). */
PAKMORA_FORMAT_API int pakmora_type_decompressed(int type);

/* The code a compressed form comes from (35 -> 34 and 37 -> 36 too); any
 * other value unchanged. */
PAKMORA_FORMAT_API int pakmora_type_origin(int type);

/* PAKMORA_TYPE_* flags of a code, 0 for an unnamed one. */
PAKMORA_FORMAT_API int pakmora_type_flags(int type);

/* ---- the tiled picture ------------------------------------------------ */

/* Header (16 bytes), at the start of a tiled entry's payload:
 *
 *   offset  size  field
 *   ------  ----  ---------------
 *        0     4  magic            one of the three below
 *        4     2  width            pixels
 *        6     2  height           pixels
 *        8     2  tile_width       full tile, >= 1 (whole-picture layout: = width)
 *       10     2  tile_height      full tile, >= 1 (whole-picture layout: = height)
 *       12     1  pixel_format     1..7; readers ignore it
 *       13     1  bytes_per_pixel  1..4
 *       14     2  tile_count       low 16 bits of the tile count (whole-picture: 1);
 *                                  readers take the grid from the sizes
 *
 * Tiled layout: then tile_count tile records (8 bytes each, tile-number
 * order: row by row), then the payloads.  Whole-picture layout ("CWAR"
 * only): then the picture's rows as they stand.
 *
 * Tile record (8 bytes): +0 u32 payload_offset (from the picture's first
 * byte), +4 u32 payload_length (>= 1). */

/* Magics, as the little-endian u32 of the first 4 bytes. */
#define PAKMORA_TILED_LZ4 0x4C5A3443u /* "C4ZL": one LZ4 block per tile */
#define PAKMORA_TILED_RLE 0x524C4543u /* "CELR": one run-length stream per tile */
#define PAKMORA_TILED_RAW 0x52415743u /* "CWAR": raw pixels, tiles or whole rows */
#define PAKMORA_TILED_HEADER_SIZE 16u
#define PAKMORA_TILE_RECORD_SIZE 8u

typedef struct pakmora_tiled_header {
  uint32_t magic;
  uint16_t width;
  uint16_t height;
  uint16_t tile_width;
  uint16_t tile_height;
  uint8_t pixel_format;
  uint8_t bytes_per_pixel;
  uint16_t tile_count;
} pakmora_tiled_header;

/* 1 for the three magics above, else 0. */
static inline int pakmora_tiled_magic_known(uint32_t magic) {
  return magic == PAKMORA_TILED_LZ4 || magic == PAKMORA_TILED_RLE || magic == PAKMORA_TILED_RAW;
}

/* Reads / writes the 16 tiled-picture header bytes at p, as they stand (no
 * field is checked). */
static inline void pakmora_read_tiled_header(const uint8_t *p, pakmora_tiled_header *h) {
  h->magic = pakmora_get_u32(p);
  h->width = (uint16_t)pakmora_get_u16(p + 4);
  h->height = (uint16_t)pakmora_get_u16(p + 6);
  h->tile_width = (uint16_t)pakmora_get_u16(p + 8);
  h->tile_height = (uint16_t)pakmora_get_u16(p + 10);
  h->pixel_format = p[12];
  h->bytes_per_pixel = p[13];
  h->tile_count = (uint16_t)pakmora_get_u16(p + 14);
}
PAKMORA_FORMAT_API void pakmora_write_tiled_header(uint8_t *p, const pakmora_tiled_header *h);

typedef struct pakmora_tile_record {
  uint32_t payload_offset;
  uint32_t payload_length;
} pakmora_tile_record;

/* Reads / writes the 8 tile-record bytes at p. */
static inline void pakmora_read_tile_record(const uint8_t *p, pakmora_tile_record *t) {
  t->payload_offset = pakmora_get_u32(p);
  t->payload_length = pakmora_get_u32(p + 4);
}
PAKMORA_FORMAT_API void pakmora_write_tile_record(uint8_t *p, const pakmora_tile_record *t);

/* ---- pixel formats ---------------------------------------------------- */

/* Bytes per pixel of a pixel-format code: 1, 6 -> 2; 2, 3, 7 -> 3; 4 -> 4;
 * 5 -> 1; 0 for any other code. */
PAKMORA_FORMAT_API int pakmora_pixel_format_bytes(int code);

/* The pixel-format code compression stores in a tiled picture made from a
 * raw picture of `type`: 1 -> 1, 10 -> 7, 11 -> 4, 30 -> 5, 32 -> 3, 6 and
 * 36 -> 6; any other code by its bytes per pixel (1 -> 5, 2 -> 1, 3 -> 2,
 * 4 -> 4), so the code never claims more bytes than the type has. */
PAKMORA_FORMAT_API int pakmora_type_pixel_format(int type);

/* The type code a pixel-format code stands for when a tiled picture is
 * taken back to a raw one: 1 -> 1, 2 -> 34, 3 -> 32, 4 -> 11, 5 -> 30,
 * 6 -> 36, 7 -> 10; any other value unchanged. */
PAKMORA_FORMAT_API int pakmora_pixel_format_type(int code);

#ifdef __cplusplus
}
#endif

#endif
