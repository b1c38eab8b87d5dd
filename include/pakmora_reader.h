// SPDX-License-Identifier: MIT
/*
 * pakmora_reader.h -- read pictures, or any rectangle of them, from a pack.
 *
 * Portable C99, freestanding: the reader allocates nothing, keeps no
 * module-wide or static state, calls no stdio and no OS, and needs from the
 * C library only memcpy and memset.  A reader, a cache and every buffer live
 * in memory the caller gives; calls on different reader objects (each with
 * its own cache) may run on any threads at once.  Calls that take a const
 * reader never change it, so one opened reader may serve several threads as
 * long as each brings its own cache and scratch.
 *
 * The pack comes either as a memory span (mapped flash, a mapped file:
 * nothing is copied) or through a read callback (SD card, QSPI in indirect
 * mode, a file).  Every byte of it is outside input: whatever the bytes, the
 * reader reads nothing outside the pack span, and reads and writes nothing
 * outside the reader, the cache memory, the scratch and the destination
 * rectangle the caller names; it returns a negative status instead.
 *
 * Return convention: 0 or a count on success, a negative status (enum
 * pakmora_status) on failure.
 *
 * RAM a read needs: the reader object (sizeof(pakmora_reader)), the
 * scratch of pakmora_reader_scratch_size (an LZ4 picture's raw size, or a
 * tiled picture's largest tile; with callback input also a window of at
 * most PAKMORA_READER_WINDOW bytes the stored LZ4 block is read through, or
 * the stored bytes of a run-length tile), and optionally a cache of any
 * size.
 */
#ifndef PAKMORA_READER_H
#define PAKMORA_READER_H

#include <stddef.h>
#include <stdint.h>

#include "pakmora_format.h"

/* Exported from the shared library, where the reader is built into it (its
 * internal calls stay hidden); no mark for anyone else. */
#if defined(PAKMORA_BUILD) && defined(_WIN32)
#define PAKMORA_READER_API __declspec(dllexport)
#elif defined(PAKMORA_BUILD) && defined(__GNUC__)
#define PAKMORA_READER_API __attribute__((visibility("default")))
#else
#define PAKMORA_READER_API
#endif

/* The mark of the library's other exported calls (pakmora.h, pakmora_jpeg.h),
 * kept here, the header both include. */
#if !defined(PAKMORA_API)
#if defined(_WIN32)
#if defined(PAKMORA_BUILD)
#define PAKMORA_API __declspec(dllexport)
#elif defined(PAKMORA_STATIC)
#define PAKMORA_API
#else
#define PAKMORA_API __declspec(dllimport)
#endif
#else
#define PAKMORA_API __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Outcome codes, shared with the library's jobs (pakmora.h).  The values are
 * pinned: hosts store and compare them. */
enum pakmora_status {
  PAKMORA_OK = 0,
  PAKMORA_ERR_OPEN = -1,      /* a file cannot be opened (also: a folder) */
  PAKMORA_ERR_NOT_PACK = -2,  /* not a pack, or a pack cut short */
  PAKMORA_ERR_ARGUMENT = -3,  /* a needed pointer was not given, or a bad option */
  PAKMORA_ERR_MEMORY = -4,    /* memory could not be had */
  PAKMORA_ERR_READ = -5,      /* a read or seek failed or came short */
  PAKMORA_ERR_WRITE = -6,     /* a write, seek or close of the output failed */
  PAKMORA_ERR_TOO_LONG = -7,  /* an entry length needs more than 24 bits */
  PAKMORA_ERR_MAGIC = -8,     /* a tiled picture's magic is unknown */
  PAKMORA_ERR_MALFORMED = -9, /* a stored picture breaks the format */
  PAKMORA_ERR_COMPRESS = -10, /* the compressor failed */
  PAKMORA_ERR_RUNNING = -11,  /* no job has finished yet */
  PAKMORA_ERR_NO_ENTRY = -12, /* no entry of that name or index */
  PAKMORA_ERR_REGION = -13,   /* a region outside the picture, or above the buffer */
  PAKMORA_ERR_JPEG = -14,     /* the entry is a JPEG block: it has no pixels */
  PAKMORA_ERR_STOPPED = -15,  /* the job was stopped by its progress callback */
  /* -16 is no status: the values are pinned, and none was given it. */
  PAKMORA_ERR_SCRATCH = -17, /* the scratch given is below what the read needs */
  PAKMORA_ERR_CODEC = -18    /* the reader was built without the codec the picture needs
                                (PAKMORA_READER_NO_LZ4, PAKMORA_READER_NO_RLE) */
};

/* How an entry's payload is stored.  A pack carries no mark of being raw or
 * compressed, so the reader tells it from the type code, the stored length,
 * the pack's tiled flag and, where those leave it open, the bytes:
 *  - type 38 is a JPEG block;
 *  - in a tiled pack, type 39 is a tiled picture when its payload starts
 *    with a tiled picture's header (a known magic, 1 to 4 bytes per pixel)
 *    at least as large as the entry's size record (a larger one is cropped
 *    to it, as decompression does), else raw pixels of 1 to 4 bytes (a
 *    decompressed tiled pack); any other code holds raw pixels behind the
 *    two tile-size fields;
 *  - in a pack that is not tiled, codes 14, 15, 31 and 33 and any payload
 *    that is not width * height * bytes per pixel long are LZ4 blocks; a
 *    payload of exactly that length is an LZ4 block when its bytes form an
 *    LZ4 block that decodes to exactly that many bytes, else raw pixels
 *    (codes 1, 11, 30, 32, 34 and 36, which compression always renames, are
 *    raw without looking).
 * pakmora_reader_set_form overrides the guess for packs whose form the host
 * knows. */
enum pakmora_layout {
  PAKMORA_LAYOUT_RAW = 1,          /* pixels as they stand */
  PAKMORA_LAYOUT_LZ4 = 2,          /* one LZ4 block of the whole picture */
  PAKMORA_LAYOUT_TILED = 3,        /* a tiled picture: tiles, or whole raw rows */
  PAKMORA_LAYOUT_JPEG = 4,         /* a JPEG block: no pixels to read */
  PAKMORA_LAYOUT_RAW_TILE_SIZE = 5 /* raw pixels behind u16 tile width, u16 tile height */
};

/* What a host knows of a pack's form (pakmora_reader_set_form). */
enum pakmora_form {
  PAKMORA_FORM_AUTO = 0,      /* decide per entry, as enum pakmora_layout says */
  PAKMORA_FORM_RAW = 1,       /* raw pixels as compression takes them: width * height *
                                 bytes per pixel of the type, behind the tile-size fields
                                 in a tiled pack, whatever the stored length */
  PAKMORA_FORM_COMPRESSED = 2 /* LZ4 blocks (untiled pack) or tiled pictures (tiled pack) */
};

/* The magics of a tiled picture (PAKMORA_TILED_*) and every other fact of
 * the byte layout: pakmora_format.h. */

/* Reads length bytes at offset of the pack into buffer.  Returns 0 when all
 * of them were read, anything else on failure.  The reader asks only for
 * bytes within the size it was opened with. */
typedef int (*pakmora_read_fn)(void *user, uint64_t offset, void *buffer, size_t length);

/* A reader.  The caller allocates it (sizeof(pakmora_reader), any
 * alignment of its type); its fields are private. */
typedef struct pakmora_reader {
  const uint8_t *priv_data; /* memory input, or NULL */
  pakmora_read_fn priv_read;
  void *priv_user;
  uint32_t priv_quick; /* entries a read may take from the table alone: see reader.c */
  uint64_t priv_size;
  uint8_t priv_header[16];
  uint32_t priv_count;
  int priv_form;
} pakmora_reader;

/* Everything the pack says of one entry (pakmora_reader_entry). */
typedef struct pakmora_entry_info {
  int index;              /* place in the entry table, from 0 */
  char name[9];           /* the stored name up to its first NUL (8 bytes at most), NUL-ended */
  int type;               /* type code as stored */
  int width, height;      /* pixels, from the size record */
  int bytes_per_pixel;    /* 1..4: of the pixels a read gives (a tiled picture's own;
                             for a JPEG block, 2) */
  int layout;             /* enum pakmora_layout; 0 when not decided (failure) */
  uint32_t offset;        /* file offset of the data block (its size record) */
  uint32_t entry_length;  /* as stored: size record + payload */
  uint32_t stored;        /* payload bytes: entry_length - 4 (0 when below 4) */
  uint64_t pixels_offset; /* RAW, RAW_TILE_SIZE: file offset of the first pixel */
  uint32_t tile_size_width, tile_size_height; /* RAW_TILE_SIZE: the two fields */
  /* PAKMORA_LAYOUT_TILED: the tiled picture's header and grid.  Its width
   * and height may exceed the entry's (the picture is then cropped). */
  uint32_t magic; /* PAKMORA_TILED_* */
  int picture_width, picture_height;
  int tile_width, tile_height;
  int pixel_format;     /* 1..7 as stored; the reader does not use it */
  int tile_count_field; /* as stored: low 16 bits of the tile count */
  uint32_t tiles;       /* tiles of the grid; 0 in the whole-picture layout */
  int whole;            /* 1: "CWAR" rows of the whole picture, no tile records */
} pakmora_entry_info;

/* Opens the pack of size bytes at data.  Checks the header (magic, count)
 * and that the entry table lies within size; nothing is copied, and data
 * must stay readable and unchanged while the reader is used.  Returns 0, or
 * PAKMORA_ERR_ARGUMENT (r null, or data null with size above 0) or
 * PAKMORA_ERR_NOT_PACK.  On failure *r is a reader of no entries. */
PAKMORA_READER_API int pakmora_reader_open_memory(pakmora_reader *r, const void *data, size_t size);

/* As pakmora_reader_open_memory, for a pack of size bytes read through
 * read(user, offset, buffer, length).  Returns 0, PAKMORA_ERR_ARGUMENT (r or
 * read null), PAKMORA_ERR_READ (the callback failed) or
 * PAKMORA_ERR_NOT_PACK. */
PAKMORA_READER_API int pakmora_reader_open_callback(pakmora_reader *r, pakmora_read_fn read,
                                                    void *user, uint64_t size);

/* Says which form the pack has (enum pakmora_form); call it after opening,
 * before reading.  Returns 0, or PAKMORA_ERR_ARGUMENT for an unknown form. */
PAKMORA_READER_API int pakmora_reader_set_form(pakmora_reader *r, int form);

/* The number of entries, 0 to 65535 (0 for a reader that failed to open). */
PAKMORA_READER_API int pakmora_reader_count(const pakmora_reader *r);

/* Copies the pack's 16 header bytes to header.  Returns 0 or
 * PAKMORA_ERR_ARGUMENT. */
PAKMORA_READER_API int pakmora_reader_header(const pakmora_reader *r, uint8_t header[16]);

/* The pack's size in bytes, as opened. */
PAKMORA_READER_API uint64_t pakmora_reader_size(const pakmora_reader *r);

/* Fills *info with entry index.  The table facts (index, name, type, offset,
 * entry_length, stored) are filled whenever the index exists, also on
 * failure; the rest once the layout is decided.  Reads the entry's size
 * record and, where the layout needs it, the start of its payload (an
 * untiled payload of exactly raw length is scanned whole).  Returns 0, or
 * PAKMORA_ERR_ARGUMENT, PAKMORA_ERR_NO_ENTRY (index outside 0..count-1),
 * PAKMORA_ERR_NOT_PACK (the size record lies beyond the pack),
 * PAKMORA_ERR_READ, or PAKMORA_ERR_MALFORMED (a stored length below 4, a
 * payload beyond the pack, or one that fits no layout). */
PAKMORA_READER_API int pakmora_reader_entry(const pakmora_reader *r, int index,
                                            pakmora_entry_info *info);

/* The index of the first entry whose stored name (up to its first NUL, at
 * most 8 bytes) equals name, or PAKMORA_ERR_NO_ENTRY, PAKMORA_ERR_ARGUMENT
 * or PAKMORA_ERR_READ. */
PAKMORA_READER_API int pakmora_reader_find(const pakmora_reader *r, const char *name);

/* The record of tile `tile` (0 to tiles - 1) of a tiled entry: its payload's
 * offset from the tiled picture's first byte and its length.  Returns 0, or
 * PAKMORA_ERR_ARGUMENT (no tiled entry, tile out of range, a pointer null),
 * PAKMORA_ERR_MALFORMED (the record, or the tile payload it names, lies
 * beyond the entry's payload: no record handed out reaches past it), the
 * statuses of pakmora_reader_entry, or PAKMORA_ERR_READ.  The outputs are
 * written on success only. */
PAKMORA_READER_API int pakmora_reader_tile(const pakmora_reader *r, int index, uint32_t tile,
                                           uint32_t *payload_offset, uint32_t *payload_length);

/* Copies length stored payload bytes of entry index, from byte `from` of
 * its payload, to buffer (a JPEG block, or any payload as stored).  Returns
 * the bytes copied (length), or PAKMORA_ERR_REGION when they reach beyond
 * the stored payload, PAKMORA_ERR_ARGUMENT, PAKMORA_ERR_READ, or the statuses
 * of the entry's table facts. */
PAKMORA_READER_API int pakmora_reader_payload(const pakmora_reader *r, int index, uint32_t from,
                                              void *buffer, size_t length);

/* Scratch bytes that any read of entry index needs at most (index -1: the
 * most any entry of the pack needs): 0 for raw pixels and "CWAR" pictures;
 * for an LZ4 picture its raw size; for a tiled picture its largest tile's
 * raw size plus a margin of PAKMORA_TILE_MARGIN bytes.  With callback input
 * also room for the stored bytes: for an LZ4 block the window it is read
 * through (its stored length, at most PAKMORA_READER_WINDOW bytes; scratch
 * beyond the need widens the window, fewer callbacks), for a run-length
 * tile the longest tile payload.  A reader built with liblz4's decoder
 * (PAKMORA_READER_LIBLZ4, the host library) holds an LZ4 block whole: the
 * stored length, or the longest tile payload, instead of the window.  0 as
 * well for an entry that cannot be read (the read then fails with its
 * status).  With memory input a read of a whole LZ4 picture into a
 * destination whose stride is its row length needs none, nor does a
 * run-length tile that a read without a cache decodes straight into the
 * destination (see pakmora_reader_read); a cache that holds
 * the picture or tile spares the scratch too, but a read never relies on
 * it. */
PAKMORA_READER_API size_t pakmora_reader_scratch_size(const pakmora_reader *r, int index);

/* The least window an LZ4 block behind a read callback is read through. */
#define PAKMORA_READER_WINDOW 256u

/* Bytes past a tile's raw size that an LZ4 tile is decoded with, so that a
 * block is judged exactly as the job decoder judges it. */
#define PAKMORA_TILE_MARGIN 64u

/* A tile cache in caller memory: decoded tiles (and, for an LZ4 picture,
 * the decoded picture when it fits) kept for later reads, so that
 * neighbouring rectangles decode nothing twice.  Its fields are private. */
typedef struct pakmora_cache {
  uint8_t *priv_memory;
  size_t priv_data;              /* where the data area starts, after the directory */
  size_t priv_bytes;             /* bytes of the data area */
  uint32_t priv_slots;           /* directory slots at the start of the memory */
  size_t priv_head;              /* where the next tile goes in the data area */
  uint64_t priv_written;         /* bytes the data area has advanced by */
  const void *priv_owner_source; /* the reader's input the slots belong to */
  uint64_t priv_owner_size;
  int priv_owner_form;
  uint32_t priv_decoded, priv_reused;
  pakmora_entry_info priv_last; /* facts of the last entry read (index -1: none) */
} pakmora_cache;

/* Makes an empty cache in the bytes at memory (any alignment).  A cache is
 * bound to the pack of the first reader it is used with and empties itself
 * when used with another one; call pakmora_cache_init again when the bytes
 * of a pack change under its reader.  Below 256 bytes (or with memory null)
 * it caches nothing, which is allowed.  Uses no memory outside
 * [memory, memory + bytes). */
PAKMORA_READER_API void pakmora_cache_init(pakmora_cache *cache, void *memory, size_t bytes);

/* What the cache has served since pakmora_cache_init: the tiles (and LZ4
 * pictures) decoded into it, and the times one of them was used again.
 * Either pointer may be null. */
PAKMORA_READER_API void pakmora_cache_counts(const pakmora_cache *cache, uint32_t *decoded,
                                             uint32_t *reused);

/* Writes the width x height pixels whose top-left pixel is (x, y) of entry
 * index's picture to dst: row k of the rectangle at dst + k * dst_stride,
 * width * bytes_per_pixel bytes of it; nothing else of dst is written.
 * Decodes only the tiles the rectangle touches, with scratch (scratch_size
 * bytes, see pakmora_reader_scratch_size) and, when cache is not null,
 * through the cache; without a cache a tile that lies wholly inside the
 * rectangle is decoded straight into dst where its rows follow one another
 * there (and a run-length tile also where its rows are 128 bytes or more),
 * any other tile into scratch and its overlap copied.  Each tile is judged whole, as the
 * library's job decoder judges it.  Returns width * height * bytes_per_pixel (0 for an
 * empty rectangle), or PAKMORA_ERR_ARGUMENT (r null, dst null for a
 * nonempty rectangle), PAKMORA_ERR_REGION (a negative x, y, width or
 * height, a rectangle reaching beyond the picture, a dst_stride below the
 * rectangle's row, or a result of 2 GiB or more), PAKMORA_ERR_JPEG,
 * PAKMORA_ERR_SCRATCH (scratch below what this read needs), PAKMORA_ERR_READ,
 * PAKMORA_ERR_MAGIC or PAKMORA_ERR_MALFORMED (the stored picture does not
 * decode), or the statuses of pakmora_reader_entry.  After a failure found
 * while decoding, part of the rectangle may have been written. */
PAKMORA_READER_API int pakmora_reader_read(const pakmora_reader *r, pakmora_cache *cache, int index,
                                           int x, int y, int width, int height, void *dst,
                                           size_t dst_stride, void *scratch, size_t scratch_size);

/* Pixels in place, for memory input (a pack in memory-mapped flash): points
 * *pixels at the first pixel of entry index and *stride at the bytes from
 * one row to the next, so that a display controller or DMA engine can copy
 * straight from the pack; nothing is copied or checked beyond the entry.
 * Row k of the picture's width * bytes_per_pixel bytes (pakmora_reader_entry)
 * starts at *pixels + k * *stride.  For raw pictures (layouts RAW and
 * RAW_TILE_SIZE) and "CWAR" pictures of whole rows or one tile.
 * Alignment: the pointer has whatever alignment the pack's bytes give it;
 * entries are not aligned in a pack, so a 2- or 4-byte pixel may start at
 * any address.  Test ((uintptr_t)*pixels | *stride) against what the
 * consumer needs before giving it to one that loads words (or copy).
 * Returns 0, or PAKMORA_ERR_ARGUMENT (a pointer null, or callback input),
 * PAKMORA_ERR_JPEG, PAKMORA_ERR_REGION (the pixels are stored compressed or
 * as tiles: read them with pakmora_reader_read), or the statuses of
 * pakmora_reader_entry. */
PAKMORA_READER_API int pakmora_reader_pixels(const pakmora_reader *r, int index,
                                             const void **pixels, size_t *stride);

/* The palette of i8 picture index (docs/format.md, "Palettes of indexed
 * pictures"): its own, the entry right after it named as its name's first 7
 * bytes and '~', else the nearest entry before it whose name does not end
 * in '~', each a palette: 4-byte pixels bgra8888 by the pack's layout note
 * (or none noted), 1 high, 1 to 256 wide; colour k at bytes 4k..4k+3 of its
 * pixels, B, G, R, A.  Returns the palette's index; PAKMORA_ERR_ARGUMENT
 * when the note does not say the entry's 1-byte pixels are i8 (or it has
 * others); PAKMORA_ERR_NO_ENTRY when it has no palette (or its own cannot
 * be read); or a negative status of pakmora_reader_entry for index.  Reads
 * through pakmora_reader_entry alone: index, the entry after it, and those
 * before it back to the palette. */
PAKMORA_READER_API int pakmora_reader_palette(const pakmora_reader *r, int index);

/* Compile-time switches that leave a part out of the reader, for firmware
 * that does not need it (define them when compiling the reader's sources):
 *   PAKMORA_READER_NO_LZ4   no LZ4 decoder: LZ4 pictures and tiles read as
 *                           PAKMORA_ERR_CODEC (the guess of a payload's form
 *                           stays, so they are still told apart)
 *   PAKMORA_READER_NO_RLE   no run-length decoder: "CELR" tiles read as
 *                           PAKMORA_ERR_CODEC
 *   PAKMORA_READER_NO_CACHE no tile cache: the cache argument is ignored
 *                           (pakmora_cache_init makes a cache of nothing)
 *   PAKMORA_READER_NO_JPEG  no JPEG marker reader (pakmora_jpeg.h)
 *   PAKMORA_READER_LIBLZ4   LZ4 blocks decoded by liblz4's LZ4_decompress_safe
 *                           (<lz4.h>) instead of the reader's own decoder */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PAKMORA_READER_H */
