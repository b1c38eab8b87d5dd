// SPDX-License-Identifier: MIT
/* The pack reader (pakmora_reader.h).
 *
 * A pack, all numbers little-endian:
 *
 *   offset  size        content
 *   ------  ----------  ---------------------------------------------------
 *        0  16          header: u32 magic "RES" 0x19, u16 count, 7 bytes,
 *                       u8 tiled, u8 tile_method, 1 byte
 *       16  16 * count  entries: u32 offset, u16 length_lo, u8 type,
 *                       8 bytes name (NUL-ended or full), u8 length_hi
 *   offset  4           per entry, its size record: u16 width, u16 height
 *   +4      length - 4  payload: raw pixels, an LZ4 block, a tiled picture
 *                       or a JPEG block; in a raw tiled pack u16 tile width,
 *                       u16 tile height stand first and the pixels follow
 *                       (the entry length does not count them)
 *
 * A tiled picture (the payload of a tiled entry):
 *
 *   offset  size        content
 *   ------  ----------  ---------------------------------------------------
 *        0  4           magic "C4ZL" LZ4 tiles, "CELR" run-length tiles,
 *                       "CWAR" raw tiles or whole raw rows
 *        4  2, 2        width, height
 *        8  2, 2        tile_width, tile_height (>= 1)
 *       12  1, 1        pixel_format (not used), bytes_per_pixel (1..4)
 *       14  2           tile_count (low 16 bits; the grid comes from the sizes)
 *       16  8 * T       tiled layout: u32 payload_offset (from byte 0),
 *                       u32 payload_length, per tile, row by row
 *       16  raw size    whole-picture layout ("CWAR" only): the rows
 *
 * Every offset and size read from the pack is checked in 64 bits against
 * what holds it before anything is read through it. */
#include <string.h>

#include "format/type_rows.h"
#include "pakmora_reader.h"
#include "reader/reader_internal.h"
#include "reader/reader_lz4.h"

enum {
  HEADER_SIZE = PAKMORA_PACK_HEADER_SIZE,
  ENTRY_SIZE = PAKMORA_ENTRY_RECORD_SIZE,
  TILED_HEADER = PAKMORA_TILED_HEADER_SIZE,
  TILE_RECORD = PAKMORA_TILE_RECORD_SIZE,
  TYPE_JPEG = PAKMORA_TYPE_JPEG,
  TYPE_TILED = PAKMORA_TYPE_TILED
};

#define MAX_TILE_BYTES 1048576u   /* one decoded tile, as the job decoder's slot */
#define MAX_PAYLOAD 16777211u     /* what a 24-bit entry length can hold */
#define MAX_RESULT 0x7FFFFFFFu    /* results are int */
#define WHOLE_PICTURE 0xFFFFFFFFu /* cache key of an LZ4 picture kept whole */

/* ---- input ------------------------------------------------------------ */

/* The few small helpers on every read's path, inlined whatever the
 * optimisation level says (-Os keeps them out of line). */
#if defined(__GNUC__)
#define PK_INLINE static inline __attribute__((always_inline))
#else
#define PK_INLINE static inline
#endif
/* ... and the larger steps of a read kept out of line, so that a read's
 * stack is the deepest of them, not their sum. */
#if defined(__GNUC__)
#define PK_STEP static __attribute__((noinline))
#else
#define PK_STEP static
#endif

/* Reads n bytes at `at`; they are known to lie within the pack. */
static int fetch(const void *source, uint64_t at, uint8_t *out, size_t n) {
  const pakmora_reader *r = (const pakmora_reader *)source;
  if (n == 0) return 0;
  if (r->priv_data) {
    memcpy(out, r->priv_data + at, n);
    return 0;
  }
  return r->priv_read(r->priv_user, at, out, n) == 0 ? 0 : PAKMORA_ERR_READ;
}

/* The n bytes at `at` (known to lie within the pack): in place for memory
 * input, else read into buf; NULL when the read fails. */
PK_INLINE const uint8_t *view(const pakmora_reader *r, uint64_t at, uint8_t *buf, size_t n) {
  if (r->priv_data) return r->priv_data + at;
  return r->priv_read(r->priv_user, at, buf, n) == 0 ? buf : NULL;
}

PK_INLINE int within(const pakmora_reader *r, uint64_t at, uint64_t n) {
  return at <= r->priv_size && n <= r->priv_size - at;
}

/* ---- opening ---------------------------------------------------------- */

static void reset(pakmora_reader *r) { memset(r, 0, sizeof *r); }

/* The entries pakmora_reader_read's quick path may read: all of memory
 * input from an untiled pack read as it stands, else none. */
static void set_quick(pakmora_reader *r) {
  r->priv_quick =
      r->priv_data && r->priv_form == PAKMORA_FORM_AUTO && !r->priv_header[PAKMORA_HEADER_TILED_AT]
          ? r->priv_count
          : 0;
}

/* Takes the header in r->priv_header: its magic, and the entry table
 * within the pack. */
static int header_checked(pakmora_reader *r) {
  pakmora_pack_header h;
  if (!pakmora_read_header(r->priv_header, &h) ||
      !within(r, HEADER_SIZE, (uint64_t)ENTRY_SIZE * h.count))
    return PAKMORA_ERR_NOT_PACK;
  r->priv_count = h.count;
  return 0;
}

static int open_checked(pakmora_reader *r) {
  if (r->priv_size < HEADER_SIZE) return PAKMORA_ERR_NOT_PACK;
  if (fetch(r, 0, r->priv_header, HEADER_SIZE) != 0) return PAKMORA_ERR_READ;
  return header_checked(r);
}

int pakmora_reader_open_memory(pakmora_reader *r, const void *data, size_t size) {
  if (!r) return PAKMORA_ERR_ARGUMENT;
  if (data && size >= HEADER_SIZE) {
    /* Field by field, the header copied by a copy of known size: a call
     * to memset and one to memcpy would cost more than the rest of an
     * open. */
    r->priv_data = (const uint8_t *)data;
    r->priv_read = NULL;
    r->priv_user = NULL;
    r->priv_size = size;
    r->priv_count = 0;
    r->priv_form = PAKMORA_FORM_AUTO;
    memcpy(r->priv_header, data, HEADER_SIZE);
    /* header_checked in the size's own width (no 64-bit steps on a 32-bit
     * core): the magic, and the table within the pack. */
    if (pakmora_is_pack_magic(r->priv_header)) {
      const uint32_t count = pakmora_get_u16(r->priv_header + 4);
      if (count <= (size - HEADER_SIZE) / ENTRY_SIZE) {
        r->priv_count = count;
        set_quick(r);
        return 0;
      }
    }
  }
  reset(r);
  return !data && size > 0 ? PAKMORA_ERR_ARGUMENT : PAKMORA_ERR_NOT_PACK;
}

int pakmora_reader_open_callback(pakmora_reader *r, pakmora_read_fn read, void *user,
                                 uint64_t size) {
  int rc;
  if (!r) return PAKMORA_ERR_ARGUMENT;
  reset(r);
  if (!read) return PAKMORA_ERR_ARGUMENT;
  r->priv_read = read;
  r->priv_user = user;
  r->priv_size = size;
  rc = open_checked(r);
  if (rc != 0) reset(r);
  return rc;
}

int pakmora_reader_set_form(pakmora_reader *r, int form) {
  if (!r || form < PAKMORA_FORM_AUTO || form > PAKMORA_FORM_COMPRESSED) return PAKMORA_ERR_ARGUMENT;
  r->priv_form = form;
  set_quick(r);
  return 0;
}

int pakmora_reader_count(const pakmora_reader *r) { return r ? (int)r->priv_count : 0; }

int pakmora_reader_header(const pakmora_reader *r, uint8_t header[16]) {
  if (!r || !header) return PAKMORA_ERR_ARGUMENT;
  memcpy(header, r->priv_header, HEADER_SIZE);
  return 0;
}

uint64_t pakmora_reader_size(const pakmora_reader *r) { return r ? r->priv_size : 0; }

/* ---- entries ---------------------------------------------------------- */

/* w * h * bpp for sides below 2^16 and 1 to 4 bytes a pixel, in 64 bits
 * with a 64-bit multiplication (a library call on a 32-bit core) only when
 * the product needs one. */
PK_INLINE uint64_t picture_bytes(uint32_t w, uint32_t h, uint32_t bpp) {
  const uint32_t pixels = w * h; /* below 2^32 */
  return pixels <= 0x3FFFFFFFu ? (uint64_t)(pixels * bpp) : (uint64_t)pixels * bpp;
}

/* Codes only compression writes (LZ4 blocks in an untiled pack), and codes
 * compression always renames (never LZ4 blocks): the format layer's table. */
static int compressed_code(int type) {
  return (pakmora_type_flags(type) & PAKMORA_TYPE_ONLY_COMPRESSED) != 0;
}

static int renamed_code(int type) { return (pakmora_type_flags(type) & PAKMORA_TYPE_RENAMED) != 0; }

/* Fills the tiled facts of info from the tiled-picture header h of a
 * payload of p bytes; whether a "CWAR" picture has records needs its first
 * record. */
static int tiled_facts(const pakmora_reader *r, const pakmora_tiled_header *h, uint64_t stored_at,
                       uint32_t p, pakmora_entry_info *info) {
  const uint32_t magic = h->magic;
  info->magic = magic;
  info->picture_width = h->width;
  info->picture_height = h->height;
  info->tile_width = h->tile_width;
  info->tile_height = h->tile_height;
  info->pixel_format = h->pixel_format;
  info->bytes_per_pixel = h->bytes_per_pixel;
  info->tile_count_field = h->tile_count;
  info->whole = 0;
  info->tiles = 0;
  if (magic == PAKMORA_TILED_RAW && info->tile_width == info->picture_width &&
      info->tile_height == info->picture_height) {
    /* "CWAR" of one tile the size of the picture: tiled only when it is
     * exactly one record and its rows, the record reading (24, raw). */
    const uint64_t raw = picture_bytes(h->width, h->height, h->bytes_per_pixel);
    int tiled = 0;
    if ((uint64_t)p == TILED_HEADER + TILE_RECORD + raw) {
      uint8_t buf[TILE_RECORD];
      pakmora_tile_record t;
      const uint8_t *rec = view(r, stored_at + TILED_HEADER, buf, TILE_RECORD);
      if (!rec) return PAKMORA_ERR_READ;
      pakmora_read_tile_record(rec, &t);
      tiled = t.payload_offset == TILED_HEADER + TILE_RECORD && t.payload_length == raw;
    }
    info->whole = !tiled;
  }
  if (!info->whole && info->tile_width > 0 && info->tile_height > 0) {
    /* In 32 bits: sides of 1 to 65535 (a 64-bit division is a long call
     * on a 32-bit core). */
    const uint32_t across = ((uint32_t)info->picture_width + (uint32_t)info->tile_width - 1) /
                            (uint32_t)info->tile_width;
    const uint32_t down = ((uint32_t)info->picture_height + (uint32_t)info->tile_height - 1) /
                          (uint32_t)info->tile_height;
    info->tiles = across * down; /* at most 65535 * 65535 */
  }
  return 0;
}

/* The layout of a payload in a tiled pack. */
PK_STEP int decide_tiled_pack(const pakmora_reader *r, pakmora_entry_info *info,
                              uint64_t stored_at) {
  const uint32_t p = info->stored;
  const uint32_t pixels = (uint32_t)info->width * (uint32_t)info->height;
  const int form = r->priv_form;
  if (form == PAKMORA_FORM_COMPRESSED || (form == PAKMORA_FORM_AUTO && info->type == TYPE_TILED)) {
    if (p >= TILED_HEADER) {
      uint8_t buf[TILED_HEADER];
      const uint8_t *bytes = view(r, stored_at, buf, TILED_HEADER);
      pakmora_tiled_header h;
      int rc;
      if (!bytes) return PAKMORA_ERR_READ;
      pakmora_read_tiled_header(bytes, &h);
      if (pakmora_tiled_magic_known(h.magic) && h.bytes_per_pixel >= 1 && h.bytes_per_pixel <= 4 &&
          h.width >= info->width && h.height >= info->height) {
        rc = tiled_facts(r, &h, stored_at, p, info);
        if (rc != 0) return rc;
        info->layout = PAKMORA_LAYOUT_TILED;
        return 0;
      }
      if (form == PAKMORA_FORM_COMPRESSED)
        return pakmora_tiled_magic_known(h.magic) ? PAKMORA_ERR_MALFORMED : PAKMORA_ERR_MAGIC;
    } else if (form == PAKMORA_FORM_COMPRESSED) {
      return PAKMORA_ERR_MALFORMED;
    }
  }
  if (info->type == TYPE_TILED && form == PAKMORA_FORM_AUTO) {
    /* Pixels as decompression leaves a tiled picture: 1 to 4 bytes each. */
    if (pixels == 0 ? p != 0 : (p % pixels != 0 || p / pixels < 1 || p / pixels > 4))
      return PAKMORA_ERR_MALFORMED;
    if (pixels) info->bytes_per_pixel = (int)(p / pixels);
    info->layout = PAKMORA_LAYOUT_RAW;
    info->pixels_offset = stored_at;
    return 0;
  }
  {
    uint8_t buf[4];
    const uint8_t *sizes;
    /* A raw pack as compression takes it: the pixels the size record
     * gives, whatever the stored length says. */
    const uint64_t raw = picture_bytes((uint32_t)info->width, (uint32_t)info->height,
                                       (uint32_t)info->bytes_per_pixel);
    if ((form != PAKMORA_FORM_RAW && p != raw) || !within(r, stored_at, 4 + raw))
      return PAKMORA_ERR_MALFORMED;
    sizes = view(r, stored_at, buf, 4);
    if (!sizes) return PAKMORA_ERR_READ;
    {
      pakmora_size_record tile; /* the tile-size fields have the size record's layout */
      pakmora_read_size(sizes, &tile);
      info->tile_size_width = tile.width;
      info->tile_size_height = tile.height;
    }
    info->layout = PAKMORA_LAYOUT_RAW_TILE_SIZE;
    info->pixels_offset = stored_at + 4;
  }
  return 0;
}

/* The layout of a payload in an untiled pack. */
static int decide_untiled_pack(const pakmora_reader *r, pakmora_entry_info *info,
                               uint64_t stored_at) {
  const uint64_t raw =
      picture_bytes((uint32_t)info->width, (uint32_t)info->height, (uint32_t)info->bytes_per_pixel);
  int lz4 = 0;
  switch (r->priv_form) {
    case PAKMORA_FORM_RAW: /* as compression takes it: the size record decides */
      if (!within(r, stored_at, raw)) return PAKMORA_ERR_MALFORMED;
      break;
    case PAKMORA_FORM_COMPRESSED: lz4 = 1; break;
    default: {
      const int flags = pakmora_type_flags(info->type);
      if ((flags & PAKMORA_TYPE_ONLY_COMPRESSED) || info->stored != raw) {
        lz4 = 1;
      } else if (!(flags & PAKMORA_TYPE_RENAMED) && raw > 0) {
        lz4 = pakmora_lz4_block_is(fetch, r, stored_at, info->stored, raw);
        if (lz4 < 0) return lz4;
      }
    }
  }
  info->layout = lz4 ? PAKMORA_LAYOUT_LZ4 : PAKMORA_LAYOUT_RAW;
  if (!lz4) info->pixels_offset = stored_at;
  return 0;
}

/* Every field of info zeroed, field by field: a call to memset of the
 * struct costs more than the rest of a raw read's fixed cost.  Keep in
 * step with pakmora_entry_info. */
static void clear_info(pakmora_entry_info *info) {
  memset(info->name, 0, sizeof info->name);
  info->index = info->type = info->width = info->height = info->bytes_per_pixel = 0;
  info->layout = 0;
  info->offset = info->entry_length = info->stored = 0;
  info->pixels_offset = 0;
  info->tile_size_width = info->tile_size_height = 0;
  info->magic = 0;
  info->picture_width = info->picture_height = info->tile_width = info->tile_height = 0;
  info->pixel_format = info->tile_count_field = 0;
  info->tiles = 0;
  info->whole = 0;
}

/* The table facts of entry index.  With `full` (pakmora_reader_entry)
 * every other field is zeroed first and the name copied; a read needs
 * neither, and sets every field its layout uses. */
PK_INLINE int table_facts(const pakmora_reader *r, int index, pakmora_entry_info *info, int full) {
  uint8_t buf[ENTRY_SIZE];
  const uint8_t *e;
  if (full) clear_info(info);
  info->index = index;
  if (index < 0 || (uint32_t)index >= r->priv_count) return PAKMORA_ERR_NO_ENTRY;
  e = view(r, HEADER_SIZE + ENTRY_SIZE * (uint32_t)index, buf, ENTRY_SIZE); /* < 2^21 */
  if (!e) return PAKMORA_ERR_READ;
  info->offset = pakmora_entry_offset(e);
  info->entry_length = pakmora_entry_length(e);
  info->type = pakmora_entry_type(e);
  if (full) {
    size_t n;
    for (n = 0; n < 8 && e[PAKMORA_ENTRY_NAME_AT + n]; ++n)
      info->name[n] = (char)e[PAKMORA_ENTRY_NAME_AT + n];
  }
  info->stored = info->entry_length >= 4 ? info->entry_length - 4 : 0;
  return 0;
}

/* pakmora_reader_entry, and the same for a read without the name (full
 * 0): see table_facts. */
static int entry_facts(const pakmora_reader *r, int index, pakmora_entry_info *info, int full) {
  uint8_t buf[4];
  const uint8_t *sizes;
  pakmora_size_record size;
  uint64_t stored_at;
  int rc, fits;
  rc = table_facts(r, index, info, full);
  if (rc != 0) return rc;
  info->bytes_per_pixel = pakmora_type_bytes_per_pixel(info->type);
  /* Size record and payload within the pack, in one test. */
  fits = info->entry_length >= 4 && within(r, info->offset, info->entry_length);
  if (!fits && !within(r, info->offset, 4)) return PAKMORA_ERR_NOT_PACK;
  sizes = view(r, info->offset, buf, 4);
  if (!sizes) return PAKMORA_ERR_READ;
  pakmora_read_size(sizes, &size);
  info->width = size.width;
  info->height = size.height;
  if (!fits) return PAKMORA_ERR_MALFORMED; /* a length below 4, or a payload beyond */
  stored_at = (uint64_t)info->offset + 4;
  if (info->type == TYPE_JPEG) {
    info->layout = PAKMORA_LAYOUT_JPEG;
    return 0;
  }
  rc = r->priv_header[PAKMORA_HEADER_TILED_AT] ? decide_tiled_pack(r, info, stored_at)
                                               : decide_untiled_pack(r, info, stored_at);
  if (rc != 0) info->layout = 0;
  return rc;
}

int pakmora_reader_entry(const pakmora_reader *r, int index, pakmora_entry_info *info) {
  if (!r || !info) return PAKMORA_ERR_ARGUMENT;
  return entry_facts(r, index, info, 1);
}

/* Entries of the table read at once by pakmora_reader_find with callback
 * input: one callback per 384 bytes of table (the open's read of the
 * header included, one per 256 bytes or more from 100 entries on). */
#define FIND_CHUNK 24u

/* Index of the first of the n entries at e whose stored name is the text
 * key of len (0 to 8) bytes, or -1.  The name's last byte is tested first:
 * names in a pack often share a start ("icon_..."), seldom an end. */
static int find_in(const uint8_t *e, uint32_t n, const char *key, size_t len) {
  const size_t last = len > 0 ? len - 1 : 0;
  const uint8_t end = (uint8_t)key[last]; /* the NUL when len is 0 */
  const uint8_t *const first = e + PAKMORA_ENTRY_NAME_AT, *const stop = first + ENTRY_SIZE * n;
  const uint8_t *stored = first;
  if (n == 0) return -1;
  do { /* (a do-while: one branch an entry at -Os) */
    if (stored[last] == end) {
      size_t k = 0;
      while (k < len && stored[k] == (uint8_t)key[k]) ++k;
      if (k >= len && (len == 8 || stored[len] == 0))
        return (int)((size_t)(stored - first) / ENTRY_SIZE);
    }
    stored += ENTRY_SIZE;
  } while (stored != stop);
  return -1;
}

int pakmora_reader_find(const pakmora_reader *r, const char *name) {
  uint32_t i;
  size_t len;
  if (!r || !name) return PAKMORA_ERR_ARGUMENT;
  for (len = 0; len < 9 && name[len]; ++len) continue;
  if (len > 8) return PAKMORA_ERR_NO_ENTRY;
  if (r->priv_data) {
    const int k = find_in(r->priv_data + HEADER_SIZE, r->priv_count, name, len);
    return k >= 0 ? k : PAKMORA_ERR_NO_ENTRY;
  }
  for (i = 0; i < r->priv_count; i += FIND_CHUNK) {
    uint8_t e[ENTRY_SIZE * FIND_CHUNK];
    const uint32_t n = r->priv_count - i < FIND_CHUNK ? r->priv_count - i : FIND_CHUNK;
    int k;
    if (fetch(r, HEADER_SIZE + (uint64_t)ENTRY_SIZE * i, e, (size_t)ENTRY_SIZE * n) != 0)
      return PAKMORA_ERR_READ;
    k = find_in(e, n, name, len);
    if (k >= 0) return (int)i + k;
  }
  return PAKMORA_ERR_NO_ENTRY;
}

int pakmora_reader_payload(const pakmora_reader *r, int index, uint32_t from, void *buffer,
                           size_t length) {
  pakmora_entry_info info;
  int rc;
  if (!r || (!buffer && length > 0)) return PAKMORA_ERR_ARGUMENT;
  rc = table_facts(r, index, &info, 0);
  if (rc != 0) return rc;
  if (info.entry_length < 4) return PAKMORA_ERR_MALFORMED;
  if ((uint64_t)from + length > info.stored || length > MAX_RESULT) return PAKMORA_ERR_REGION;
  if (!within(r, (uint64_t)info.offset + 4 + from, length)) return PAKMORA_ERR_MALFORMED;
  if (fetch(r, (uint64_t)info.offset + 4 + from, (uint8_t *)buffer, length) != 0)
    return PAKMORA_ERR_READ;
  return (int)length;
}

/* ---- tiles ------------------------------------------------------------ */

/* The tile grid of a tiled entry and the tile in row i, column j. */
typedef struct {
  uint32_t tw, th, across, down;
  uint32_t x, y, w, h; /* the tile's rectangle in the picture */
} tile_place;

static void place_tile(const pakmora_entry_info *info, uint32_t number, tile_place *t) {
  const uint32_t pw = (uint32_t)info->picture_width, ph = (uint32_t)info->picture_height;
  t->tw = (uint32_t)info->tile_width;
  t->th = (uint32_t)info->tile_height;
  t->across = (pw + t->tw - 1) / t->tw;
  t->down = (ph + t->th - 1) / t->th;
  t->x = number % t->across * t->tw;
  t->y = number / t->across * t->th;
  t->w = pw - t->x < t->tw ? pw - t->x : t->tw;
  t->h = ph - t->y < t->th ? ph - t->y : t->th;
}

/* Reads and checks the record of tile number, of tile_bytes raw bytes (at
 * most MAX_TILE_BYTES: tiled_checks): its payload lies within the stored
 * picture, and can make the tile (raw tiles are exactly its rows; neither
 * codec makes more than 255 bytes of one). */
static int tile_record(const pakmora_reader *r, const pakmora_entry_info *info, uint32_t number,
                       uint32_t tile_bytes, uint32_t *offset, uint32_t *length) {
  uint8_t buf[TILE_RECORD];
  const uint8_t *rec;
  pakmora_tile_record t;
  const uint64_t at = TILED_HEADER + (uint64_t)TILE_RECORD * number;
  if (at + TILE_RECORD > info->stored) return PAKMORA_ERR_MALFORMED;
  rec = view(r, (uint64_t)info->offset + 4 + at, buf, TILE_RECORD);
  if (!rec) return PAKMORA_ERR_READ;
  pakmora_read_tile_record(rec, &t);
  *offset = t.payload_offset;
  *length = t.payload_length;
  if (*length > MAX_RESULT || (uint64_t)*offset + *length > info->stored)
    return PAKMORA_ERR_MALFORMED;
  /* (255 * length in 32 bits while length is below 2^24.) */
  if (info->magic == PAKMORA_TILED_RAW
          ? *length != tile_bytes
          : *length < 0x01000000u && (uint64_t)(*length * 255u) < tile_bytes)
    return PAKMORA_ERR_MALFORMED;
  return 0;
}

int pakmora_reader_tile(const pakmora_reader *r, int index, uint32_t tile, uint32_t *payload_offset,
                        uint32_t *payload_length) {
  pakmora_entry_info info;
  uint8_t rec[TILE_RECORD];
  pakmora_tile_record t;
  uint64_t at;
  int rc;
  if (!r || !payload_offset || !payload_length) return PAKMORA_ERR_ARGUMENT;
  rc = pakmora_reader_entry(r, index, &info);
  if (rc != 0) return rc;
  if (info.layout != PAKMORA_LAYOUT_TILED || tile >= info.tiles) return PAKMORA_ERR_ARGUMENT;
  at = TILED_HEADER + (uint64_t)TILE_RECORD * tile;
  if (at + TILE_RECORD > info.stored) return PAKMORA_ERR_MALFORMED;
  if (fetch(r, (uint64_t)info.offset + 4 + at, rec, TILE_RECORD) != 0) return PAKMORA_ERR_READ;
  pakmora_read_tile_record(rec, &t);
  /* A record is handed out only when its payload lies within the entry's. */
  if ((uint64_t)t.payload_offset + t.payload_length > info.stored) return PAKMORA_ERR_MALFORMED;
  *payload_offset = t.payload_offset;
  *payload_length = t.payload_length;
  return 0;
}

/* Whether a tiled entry can be read at all: tile sides, pixel size, and the
 * largest tile within what the job decoder decodes. */
static int tiled_checks(const pakmora_entry_info *info, uint64_t *largest) {
  const uint64_t bpp = (uint32_t)info->bytes_per_pixel;
  uint64_t w, h;
  if (info->tile_width < 1 || info->tile_height < 1) return PAKMORA_ERR_MALFORMED;
  if (info->whole) {
    const uint64_t raw = (uint64_t)info->picture_width * (uint32_t)info->picture_height * bpp;
    *largest = 0;
    return TILED_HEADER + raw == info->stored ? 0 : PAKMORA_ERR_MALFORMED;
  }
  w = info->tile_width < info->picture_width ? info->tile_width : info->picture_width;
  h = info->tile_height < info->picture_height ? info->tile_height : info->picture_height;
  *largest = w * h * bpp;
  return *largest > MAX_TILE_BYTES ? PAKMORA_ERR_MALFORMED : 0;
}

static uint64_t lz4_picture_bytes(const pakmora_entry_info *info) {
  return picture_bytes((uint32_t)info->width, (uint32_t)info->height,
                       (uint32_t)info->bytes_per_pixel);
}

#if !defined(PAKMORA_READER_NO_LZ4)
/* Scratch an LZ4 block of `stored` bytes needs beyond its output with
 * callback input: a window, or the whole block. */
static size_t lz4_room(size_t stored) {
#if PK_LZ4_WINDOWED
  return stored < PAKMORA_READER_WINDOW ? stored : PAKMORA_READER_WINDOW;
#else
  return stored;
#endif
}
#endif

/* The scratch entry i of an untiled pack needs, from its table record and
 * size record alone where they settle its layout: 1 with *need set, 0 when
 * the full decision is wanted (tiled packs, a payload whose bytes decide),
 * -1 when a read fails.  For scratch_size(-1), which would otherwise
 * decide every entry in full. */
static int untiled_need(const pakmora_reader *r, uint32_t i, uint64_t *need) {
  uint8_t buf[ENTRY_SIZE];
  const uint8_t *e, *sizes;
  pakmora_size_record size;
  uint32_t offset, length, stored;
  uint64_t raw;
  int type;
  *need = 0;
  if (r->priv_header[PAKMORA_HEADER_TILED_AT]) return 0;
  e = view(r, HEADER_SIZE + ENTRY_SIZE * i, buf, ENTRY_SIZE);
  if (!e) return -1;
  offset = pakmora_entry_offset(e);
  length = pakmora_entry_length(e);
  type = pakmora_entry_type(e);
  if (length < 4 || !within(r, offset, length)) return 1; /* fails: none */
  if (type == TYPE_JPEG || r->priv_form == PAKMORA_FORM_RAW) return 1;
  sizes = view(r, offset, buf, 4);
  if (!sizes) return -1;
  stored = length - 4;
  pakmora_read_size(sizes, &size);
  raw = picture_bytes(size.width, size.height, (uint32_t)pakmora_type_bytes_per_pixel(type));
  if (r->priv_form == PAKMORA_FORM_AUTO && !compressed_code(type) && stored == raw)
    return renamed_code(type) || raw == 0; /* raw pixels, or the bytes decide */
  /* An LZ4 block. */
  if (raw > MAX_PAYLOAD || raw > (uint64_t)stored * 255) return 1;
#if !defined(PAKMORA_READER_NO_LZ4)
  *need = raw + (r->priv_data ? 0 : lz4_room(stored));
#endif
  return 1;
}

size_t pakmora_reader_scratch_size(const pakmora_reader *r, int index) {
  pakmora_entry_info info;
  uint64_t need = 0;
  if (!r) return 0;
  if (index < 0) {
    uint32_t i;
    size_t most = 0;
    for (i = 0; i < r->priv_count; ++i) {
      /* known < 0: the entry cannot be read, and needs none */
      const int known = untiled_need(r, i, &need);
      const size_t n = known > 0   ? (size_t)need
                       : known < 0 ? 0
                                   : pakmora_reader_scratch_size(r, (int)i);
      if (n > most) most = n;
    }
    return most;
  }
  if (pakmora_reader_entry(r, index, &info) != 0) return 0;
  if (info.layout == PAKMORA_LAYOUT_LZ4) {
    const uint64_t raw = lz4_picture_bytes(&info);
    if (raw > MAX_PAYLOAD || raw > (uint64_t)info.stored * 255) return 0;
#if defined(PAKMORA_READER_NO_LZ4)
    return 0;
#else
    need = raw + (r->priv_data ? 0 : lz4_room(info.stored));
#endif
  } else if (info.layout == PAKMORA_LAYOUT_TILED && info.magic != PAKMORA_TILED_RAW) {
    uint64_t largest;
    uint32_t t, longest = 0;
    if (tiled_checks(&info, &largest) != 0) return 0;
#if defined(PAKMORA_READER_NO_LZ4)
    if (info.magic == PAKMORA_TILED_LZ4) return 0;
#endif
#if defined(PAKMORA_READER_NO_RLE)
    if (info.magic == PAKMORA_TILED_RLE) return 0;
#endif
#if PK_LZ4_WINDOWED && !defined(PAKMORA_READER_NO_LZ4)
    if (!r->priv_data && info.magic == PAKMORA_TILED_LZ4) {
      longest = PAKMORA_READER_WINDOW; /* the window a tile's block is read through */
    } else
#endif
        if (!r->priv_data) {
      /* Only records within the payload can be read: a header may claim
       * far more tiles than its payload holds. */
      const uint64_t records = info.stored > TILED_HEADER ? (info.stored - TILED_HEADER) / 8 : 0;
      const uint32_t readable = records < info.tiles ? (uint32_t)records : info.tiles;
      for (t = 0; t < readable; ++t) {
        tile_place place;
        uint32_t off, len;
        place_tile(&info, t, &place);
        if (tile_record(r, &info, t, place.w * place.h * (uint32_t)info.bytes_per_pixel, &off,
                        &len) == 0 &&
            len > longest)
          longest = len;
      }
    }
    need = largest + PAKMORA_TILE_MARGIN + longest;
  }
  return need > (size_t)-1 ? 0 : (size_t)need;
}

/* ---- cache ------------------------------------------------------------ */

/* The cache memory:
 *
 *   [0, pad)              bytes skipped so that the directory is aligned
 *   [pad, pad + 24 * S)   directory: S slots (a power of two), 2 ways a set
 *   [.., bytes)           data area: decoded tiles one after another, a ring
 *
 * A tile (index, tile) has its set at a hash of both, so a lookup reads two
 * slots whatever the cache's size.  The data area is written in order and
 * wraps to its start when a tile does not fit before its end; `written`
 * counts the bytes it has advanced by (wraps included), and a slot records
 * that count where its tile begins, so the tile is intact while no more
 * than the data area's size has been written since. */
typedef struct {
  uint32_t key;  /* entry index + 1; 0: empty, or taken and not yet filled */
  uint32_t tile; /* tile number, or WHOLE_PICTURE */
  uint32_t at;   /* offset in the data area */
  uint32_t size;
  uint64_t pos; /* `written` where the tile begins */
} cache_slot;

#define SLOT_ALIGN 8u

static cache_slot *cache_dir(const pakmora_cache *c) {
  const size_t pad = (size_t)(-(uintptr_t)c->priv_memory & (SLOT_ALIGN - 1));
  return (cache_slot *)(void *)(c->priv_memory + pad);
}

void pakmora_cache_init(pakmora_cache *cache, void *memory, size_t bytes) {
  size_t slots = 4, pad;
  if (!cache) return;
  memset(cache, 0, sizeof *cache);
  cache->priv_last.index = -1;
#if defined(PAKMORA_READER_NO_CACHE)
  (void)memory, (void)bytes, (void)slots, (void)pad;
  return;
#else
  if (!memory || bytes < 256) return;
  while (slots < 1024 && slots * 2 * 2048 <= bytes) slots *= 2; /* a slot per 2 KiB */
  pad = (size_t)(-(uintptr_t)memory & (SLOT_ALIGN - 1));
  cache->priv_memory = (uint8_t *)memory;
  cache->priv_slots = (uint32_t)slots;
  cache->priv_data = pad + slots * sizeof(cache_slot);
  cache->priv_bytes = bytes > cache->priv_data ? bytes - cache->priv_data : 0;
  if (cache->priv_bytes > 0xFFFFFFFFu) cache->priv_bytes = 0xFFFFFFFFu;
  memset(cache_dir(cache), 0, slots * sizeof(cache_slot));
#endif
}

/* Empties the cache when it last served another pack (or form). */
static void cache_bind(pakmora_cache *c, const pakmora_reader *r) {
  const void *source = r->priv_data ? (const void *)r->priv_data : r->priv_user;
  if (c->priv_owner_source == source && c->priv_owner_size == r->priv_size &&
      c->priv_owner_form == r->priv_form && (r->priv_data || source))
    return;
  if (c->priv_slots) memset(cache_dir(c), 0, c->priv_slots * sizeof(cache_slot));
  c->priv_head = 0;
  c->priv_written = 0;
  c->priv_last.index = -1;
  c->priv_owner_source = source;
  c->priv_owner_size = r->priv_size;
  c->priv_owner_form = r->priv_form;
}

/* The first slot of the set of (index, tile). */
static uint32_t cache_set(const pakmora_cache *c, uint32_t index, uint32_t tile) {
  return ((tile + index * 0x9E3779B1u) * 2u) & (c->priv_slots - 1);
}

static int slot_holds(const pakmora_cache *c, const cache_slot *s, uint32_t index, uint32_t tile) {
  return s->key == index + 1 && s->tile == tile && c->priv_written - s->pos <= c->priv_bytes;
}

static int slot_free(const pakmora_cache *c, const cache_slot *s) {
  return s->key == 0 || c->priv_written - s->pos > c->priv_bytes;
}

/* The decoded rows of (index, tile), or NULL. */
static const uint8_t *cache_find(pakmora_cache *c, uint32_t index, uint32_t tile) {
  cache_slot *s = cache_dir(c) + cache_set(c, index, tile);
  if (!slot_holds(c, s, index, tile) && !slot_holds(c, ++s, index, tile)) return NULL;
  ++c->priv_reused;
  return c->priv_memory + c->priv_data + s->at;
}

/* Room for size bytes of (index, tile), its slot not yet filled; NULL when
 * the data area is smaller.  *slot receives the directory slot. */
static uint8_t *cache_take(pakmora_cache *c, uint32_t index, uint32_t tile, size_t size,
                           uint32_t *slot) {
  const size_t room = c->priv_bytes;
  const uint32_t set = cache_set(c, index, tile);
  cache_slot *dir = cache_dir(c), *s;
  size_t at = c->priv_head;
  if (c->priv_slots == 0 || size == 0 || size > room) return NULL;
  if (size > room - at) { /* to the start of the ring */
    c->priv_written += room - at;
    at = 0;
  }
  /* A way that holds nothing intact, else the older one. */
  s = dir + set;
  if (!slot_free(c, s) && (slot_free(c, s + 1) || s[1].pos < s->pos)) ++s;
  s->key = 0;
  s->tile = tile;
  s->at = (uint32_t)at;
  s->size = (uint32_t)size;
  s->pos = c->priv_written;
  c->priv_head = at + size;
  c->priv_written += size;
  *slot = (uint32_t)(s - dir);
  (void)index;
  return c->priv_memory + c->priv_data + at;
}

/* The slot taken for (index, ...) now holds its decoded rows. */
static void cache_keep(pakmora_cache *c, uint32_t slot, uint32_t index) {
  cache_dir(c)[slot].key = index + 1;
  ++c->priv_decoded;
}

void pakmora_cache_counts(const pakmora_cache *cache, uint32_t *decoded, uint32_t *reused) {
  if (decoded) *decoded = cache ? cache->priv_decoded : 0;
  if (reused) *reused = cache ? cache->priv_reused : 0;
}

/* ---- reading ---------------------------------------------------------- */

/* A read in progress: the rectangle and where it goes. */
typedef struct {
  const pakmora_reader *r;
  pakmora_cache *cache;
  const pakmora_entry_info *info;
  uint32_t x, y, w, h, bpp;
  uint8_t *dst;
  size_t stride;
  uint8_t *scratch;
  size_t scratch_size;
} read_job;

/* Whether unaligned word moves are cheap (one instruction), as the
 * decoders judge it (PAKMORA_READER_WIDE_COPY overrides). */
#if defined(PAKMORA_READER_WIDE_COPY)
#define PK_WIDE_MOVES PAKMORA_READER_WIDE_COPY
#elif defined(__ARM_FEATURE_UNALIGNED) || defined(__x86_64__) || defined(__i386__) || \
    defined(__aarch64__) || defined(_M_X64) || defined(_M_IX86) || defined(_M_ARM64)
#define PK_WIDE_MOVES 1
#else
#define PK_WIDE_MOVES 0
#endif

/* Whole words where the compiler can be told that they may alias any
 * bytes; elsewhere the C library's copy alone. */
#if defined(__GNUC__)
typedef uint32_t __attribute__((__may_alias__)) pk_word;
#define PK_WORD_COPY 1
#else
#define PK_WORD_COPY 0
#endif

/* Where ARMv7-M's multiple loads and stores move eight registers in one
 * instruction each (1 + 8 cycles on Cortex-M4/M7: the fastest copy
 * there).  They fault on addresses that are not words, on every M core,
 * so only for aligned rows. */
#if defined(__GNUC__) && (defined(__ARM_ARCH_7EM__) || defined(__ARM_ARCH_7M__))
#define PK_BLOCK_MOVES 1
/* The eight registers the moves use (not r7, a frame pointer in some
 * builds), ending a line of assembly. */
#define PK_BLOCK_REGS "{r4, r5, r6, r8, r9, r10, r11, r12}\n\t"
/* One load-store pair, written out (not .rept: the compiler sizes an asm
 * by its lines, for the reach of the branches around it). */
#define PK_PAIR "ldmia.w %[s]!, " PK_BLOCK_REGS "stmia.w %[d]!, " PK_BLOCK_REGS
#define PK_BLOCK_CLOBBERS "r4", "r5", "r6", "r8", "r9", "r10", "r11", "r12", "cc", "memory"

/* rows rows of `blocks` (1 to 8) 32-byte blocks, one after another at s, to
 * d with rows d_row bytes apart; every address a word's.  Each row jumps
 * into a run of eight load-store pairs at its (8 - blocks)th, so a row
 * costs its pairs and four instructions (tile rows of 64 to 256 bytes:
 * 0.08 to 0.13 instructions a byte). */
static void block_rows(uint8_t *d, size_t d_row, const uint8_t *s, size_t blocks, uint32_t rows) {
  const size_t skip = d_row - blocks * 32, entry = (8 - blocks) * 8; /* (a pair: 8 bytes) */
  /* clang-format off */
  __asm__ volatile("1:\n\t"
                   "add pc, %[entry]\n\t" /* (pc reads as the add's address + 4) */
                   "nop.n\n\t"
                   PK_PAIR PK_PAIR PK_PAIR PK_PAIR PK_PAIR PK_PAIR PK_PAIR PK_PAIR
                   "add %[d], %[d], %[skip]\n\t"
                   "subs %[rows], %[rows], #1\n\t"
                   "bne 1b"
                   : [d] "+r"(d), [s] "+r"(s), [rows] "+r"(rows)
                   : [skip] "r"(skip), [entry] "r"(entry)
                   : PK_BLOCK_CLOBBERS);
  /* clang-format on */
}
#else
#define PK_BLOCK_MOVES 0
#endif

#if PK_WIDE_MOVES
/* 16 bytes from s to d in unaligned words (four loads, four stores). */
static inline void copy16(uint8_t *d, const uint8_t *s) {
  uint32_t a, b, c, e;
  memcpy(&a, s, 4);
  memcpy(&b, s + 4, 4);
  memcpy(&c, s + 8, 4);
  memcpy(&e, s + 12, 4);
  memcpy(d, &a, 4);
  memcpy(d + 4, &b, 4);
  memcpy(d + 8, &c, 4);
  memcpy(d + 12, &e, 4);
}

/* n (16 or more) bytes from s to d, not overlapping: 16 a step, the last
 * 16 overlapping the step before.  On a short row this costs a third of
 * the C library's call, which sorts out alignments first. */
static void copy_unaligned(uint8_t *d, const uint8_t *s, size_t n) {
  size_t k;
  for (k = 0; k + 16 < n; k += 16) copy16(d + k, s + k);
  copy16(d + n - 16, s + n - 16);
}
#endif

/* `rows` rows of span bytes from s (rows s_row bytes apart) to d (d_row
 * apart), not overlapping.  Where every row starts on a word on both sides
 * and is whole words long (tile rows from scratch to their place in the
 * destination, mostly), 32 bytes a step: in two instructions where the
 * core has block moves, else in pairs of words; else the C library's
 * memcpy a row.  (A C library built for size copies byte by byte, as
 * newlib's and picolibc's do on small cores; the pairs take 0.4
 * instructions a byte on Cortex-M4/M7, 0.6 to 0.7 on RISC-V and
 * Cortex-M0.) */
static void copy_rows(uint8_t *d, size_t d_row, const uint8_t *s, size_t s_row, size_t span,
                      uint32_t rows) {
  if (span == d_row && span == s_row) { /* contiguous on both sides */
    span *= rows;
    rows = 1;
  }
#if PK_WORD_COPY
  if (span >= 32 && (((uintptr_t)d | (uintptr_t)s | d_row | s_row | span) & 3u) == 0) {
    const size_t blocks = span / 32, words = span / 4 % 8;
#if PK_BLOCK_MOVES
    if (words == 0 && s_row == span && blocks <= 8) { /* a whole tile's rows */
      block_rows(d, d_row, s, blocks, rows);
      return;
    }
#endif
    for (; rows > 0; --rows, d += d_row, s += s_row) {
      pk_word *dw = (pk_word *)(void *)d;
      const pk_word *sw = (const pk_word *)(const void *)s;
      size_t k = blocks;
#if PK_BLOCK_MOVES
      /* clang-format off */
      __asm__ volatile("1:\n\t"
                       "ldmia.w %[s]!, " PK_BLOCK_REGS
                       "stmia.w %[d]!, " PK_BLOCK_REGS
                       "subs %[k], %[k], #1\n\t"
                       "bne 1b"
                       : [d] "+r"(dw), [s] "+r"(sw), [k] "+r"(k)
                       :
                       : PK_BLOCK_CLOBBERS);
      /* clang-format on */
#else
      do { /* (a do-while: one branch a step at -Os) */
        uint32_t a, b;
        a = sw[0], b = sw[1], dw[0] = a, dw[1] = b;
        a = sw[2], b = sw[3], dw[2] = a, dw[3] = b;
        a = sw[4], b = sw[5], dw[4] = a, dw[5] = b;
        a = sw[6], b = sw[7], dw[6] = a, dw[7] = b;
        sw += 8;
        dw += 8;
      } while (--k);
#endif
      for (k = words; k > 0; --k) *dw++ = *sw++;
    }
    return;
  }
#endif
#if !PK_WIDE_MOVES
  /* Bytes four a round: without cheap unaligned words a C library built
   * for size copies these byte by byte too, at more instructions a byte. */
  for (; rows > 0; --rows, d += d_row, s += s_row) {
    size_t k = 0;
    for (; k + 4 <= span; k += 4) {
      const uint8_t a = s[k], b = s[k + 1], c = s[k + 2], e = s[k + 3];
      d[k] = a, d[k + 1] = b, d[k + 2] = c, d[k + 3] = e;
    }
    for (; k < span; ++k) d[k] = s[k];
  }
#else
  if (span >= 16 && span < 64) { /* (a rectangle's part of a tile) */
    for (; rows > 0; --rows, d += d_row, s += s_row) copy_unaligned(d, s, span);
    return;
  }
  for (; rows > 0; --rows, d += d_row, s += s_row) memcpy(d, s, span);
#endif
}

/* The overlap of the rectangle with a picture (or tile) whose rows are
 * from_row bytes long and which covers [fx, fx + fw) x [fy, fy + fh) of
 * the picture: where it starts in each, its row bytes and rows. */
typedef struct {
  size_t from, to, span;
  uint32_t rows;
} overlap;

static void overlap_of(const read_job *j, size_t from_row, uint32_t fx, uint32_t fy, uint32_t fw,
                       uint32_t fh, overlap *o) {
  const uint32_t x0 = fx > j->x ? fx : j->x, y0 = fy > j->y ? fy : j->y;
  const uint32_t x1 = fx + fw < j->x + j->w ? fx + fw : j->x + j->w;
  const uint32_t y1 = fy + fh < j->y + j->h ? fy + fh : j->y + j->h;
  o->from = (size_t)(y0 - fy) * from_row + (size_t)(x0 - fx) * j->bpp;
  o->to = (size_t)(y0 - j->y) * j->stride + (size_t)(x0 - j->x) * j->bpp;
  o->span = (size_t)(x1 - x0) * j->bpp;
  o->rows = y1 - y0;
}

/* Copies the overlap from a picture (or tile) held at `from`. */
static void copy_overlap(const read_job *j, const uint8_t *from, size_t from_row, uint32_t fx,
                         uint32_t fy, uint32_t fw, uint32_t fh) {
  overlap o;
  overlap_of(j, from_row, fx, fy, fw, fh, &o);
  copy_rows(j->dst + o.to, j->stride, from + o.from, from_row, o.span, o.rows);
}

/* The same from rows stored in the pack at `at` (raw pixels). */
static int copy_stored(const read_job *j, uint64_t at, size_t from_row, uint32_t fx, uint32_t fy,
                       uint32_t fw, uint32_t fh) {
  overlap o;
  uint64_t s;
  uint8_t *d;
  if (j->r->priv_data) {
    copy_overlap(j, j->r->priv_data + at, from_row, fx, fy, fw, fh);
    return 0;
  }
  overlap_of(j, from_row, fx, fy, fw, fh, &o);
  s = at + o.from;
  d = j->dst + o.to;
  if (o.span == j->stride && o.span == from_row) /* contiguous on both sides */
    return fetch(j->r, s, d, o.span * o.rows);
  for (; o.rows > 0; --o.rows, s += from_row, d += j->stride)
    if (fetch(j->r, s, d, o.span) != 0) return PAKMORA_ERR_READ;
  return 0;
}

/* Scratch from byte `off` on; null when there is none (memory input with a
 * cache slot needs none, and a null pointer takes no offset). */
static inline uint8_t *scratch_at(const read_job *j, uint64_t off) {
  return j->scratch ? j->scratch + off : NULL;
}

#if !defined(PAKMORA_READER_NO_RLE)
/* The stored bytes [at, at + n): in place for memory input, else read into
 * buf (n bytes of room). */
static const uint8_t *stored_bytes(const read_job *j, uint64_t at, size_t n, uint8_t *buf,
                                   int *rc) {
  if (j->r->priv_data) return j->r->priv_data + at;
  *rc = fetch(j->r, at, buf, n);
  return *rc == 0 ? buf : NULL;
}
#endif

#if !defined(PAKMORA_READER_NO_LZ4)
/* Decodes the LZ4 block of n bytes at `at` into target (cap bytes), ending
 * where the decoder may once stop bytes are made; scratch[0, room) is free
 * for the stored bytes (callback input).  Returns the bytes made or a
 * negative status. */
static int lz4_block(const read_job *j, uint64_t at, size_t n, uint8_t *target, size_t cap,
                     size_t stop, uint8_t *room, size_t room_size) {
  int got;
  if (j->r->priv_data) {
    got = pk_lz4_until(j->r->priv_data + at, n, target, cap, stop);
  } else {
#if PK_LZ4_WINDOWED
    pakmora_lz4_source src;
    src.read = j->r->priv_read;
    src.user = j->r->priv_user;
    src.at = at;
    src.size = n;
    src.window = room;
    src.window_size = room_size < n ? room_size : n;
    got = pakmora_lz4_decode_source(&src, target, cap, stop);
    if (got == PAKMORA_LZ4_READ) return PAKMORA_ERR_READ;
#else
    (void)room_size;
    if (fetch(j->r, at, room, n) != 0) return PAKMORA_ERR_READ;
    got = pk_lz4_until(room, n, target, cap, stop);
#endif
  }
  return got < 0 ? PAKMORA_ERR_MALFORMED : got;
}

PK_STEP int read_lz4(const read_job *j) {
  const pakmora_entry_info *info = j->info;
  const uint64_t raw = lz4_picture_bytes(info);
  const uint64_t at = (uint64_t)info->offset + 4;
  const size_t row = (size_t)info->width * j->bpp;
  const size_t room = j->r->priv_data ? 0 : lz4_room(info->stored);
  const uint8_t *pixels = NULL;
  uint8_t *target = NULL;
  uint32_t slot = 0;
  size_t stop = (size_t)raw;
  int got;
  if (raw > MAX_PAYLOAD || raw > (uint64_t)info->stored * 255) return PAKMORA_ERR_MALFORMED;
  if (j->cache) pixels = cache_find(j->cache, (uint32_t)info->index, WHOLE_PICTURE);
  if (pixels) {
    copy_overlap(j, pixels, row, 0, 0, (uint32_t)info->width, (uint32_t)info->height);
    return 0;
  }
  if (j->w == (uint32_t)info->width && j->h == (uint32_t)info->height &&
      (j->stride == row || j->h == 1)) {
    /* The whole picture into a contiguous destination: decoded in place. */
    if (j->scratch_size < room) return PAKMORA_ERR_SCRATCH;
    got = lz4_block(j, at, info->stored, j->dst, (size_t)raw, (size_t)raw, j->scratch,
                    j->scratch_size);
    if (got < 0) return got;
    return (uint64_t)got == raw ? 0 : PAKMORA_ERR_MALFORMED;
  }
  if (j->cache)
    target = cache_take(j->cache, (uint32_t)info->index, WHOLE_PICTURE, (size_t)raw, &slot);
  if (target) {
    if (j->scratch_size < room) return PAKMORA_ERR_SCRATCH; /* the slot taken stays empty */
    got = lz4_block(j, at, info->stored, target, (size_t)raw, (size_t)raw, j->scratch,
                    j->scratch_size);
  } else {
    /* Into scratch, no further than the rectangle's last row. */
    if (j->scratch_size < (size_t)raw + room) return PAKMORA_ERR_SCRATCH;
    target = j->scratch;
    stop = (size_t)(j->y + j->h) * row;
    got = lz4_block(j, at, info->stored, target, (size_t)raw, stop, scratch_at(j, raw),
                    j->scratch_size - (size_t)raw);
  }
  if (got < 0) return got;
  if ((uint64_t)got != raw && (stop == raw || (size_t)got < stop)) return PAKMORA_ERR_MALFORMED;
  if (target != j->scratch) cache_keep(j->cache, slot, (uint32_t)info->index);
  copy_overlap(j, target, row, 0, 0, (uint32_t)info->width, (uint32_t)info->height);
  return 0;
}
#endif

/* Scratch a tile's stored bytes need with callback input. */
static size_t tile_room(const pakmora_entry_info *info, uint32_t len) {
#if !defined(PAKMORA_READER_NO_LZ4)
  if (info->magic == PAKMORA_TILED_LZ4) return lz4_room(len);
#else
  (void)info;
#endif
  return len;
}

/* One tile of a read: number `number` of the grid, covering tw x th pixels
 * at (tx, ty) of the picture, its payload the len bytes at `at`. */
typedef struct {
  uint32_t number, tx, ty, tw, th;
  uint64_t at;
  uint32_t len;
} tile_job;

/* Decodes an LZ4 or run-length tile to target, its rows `stride` bytes
 * apart: an LZ4 tile (rows one after another) into cap bytes, a
 * run-length one whatever the stride.  0 when it makes exactly the tile,
 * or for an LZ4 tile with stop short of the tile's bytes, its first stop
 * bytes (the decoder ends at the first sequence boundary past them and
 * leaves the rest unchecked).  room: scratch free for the stored bytes
 * (callback input). */
static int decode_tile(const read_job *j, const tile_job *t, uint8_t *target, size_t stride,
                       size_t cap, size_t stop, uint8_t *room, size_t room_size) {
  const uint32_t pixels = t->tw * t->th;
  (void)j, (void)target, (void)stride, (void)cap, (void)stop, (void)room, (void)room_size,
      (void)pixels;
#if !defined(PAKMORA_READER_NO_LZ4)
  if (j->info->magic == PAKMORA_TILED_LZ4) { /* else "CELR": read_tiled sorted out the rest */
    const size_t tile_bytes = (size_t)pixels * j->bpp;
    const int got = lz4_block(j, t->at, t->len, target, cap, stop, room, room_size);
    if (got < 0) return got;
    return (size_t)got == tile_bytes || (stop < tile_bytes && (size_t)got >= stop)
               ? 0
               : PAKMORA_ERR_MALFORMED;
  }
#endif
#if defined(PAKMORA_READER_NO_RLE)
  return PAKMORA_ERR_CODEC; /* not reached */
#else
  {
    int rc = 0;
    const uint8_t *src = stored_bytes(j, t->at, t->len, room, &rc);
    if (!src) return rc;
    if (stride == (size_t)t->tw * j->bpp) /* rows one after another */
      return pakmora_rle_decode(src, t->len, target, pixels, j->bpp) == pixels
                 ? 0
                 : PAKMORA_ERR_MALFORMED;
    return pakmora_rle_decode_rect(src, t->len, j->bpp, t->tw, 0, 0, t->tw, t->th, target,
                                   stride) == pixels
               ? 0
               : PAKMORA_ERR_MALFORMED;
  }
#endif
}

/* Rows (bytes) from which a run-length tile is decoded straight into a
 * destination of another row length: the strided decode pays at each row's
 * end, which on shorter rows costs more than decoding into scratch and
 * copying the rows (1 byte a pixel, 64 pixels a row: a third more). */
#define STRIDED_ROW 128u

/* Whether a tile's rows, row bytes each, would go from scratch to d (rows
 * j->stride apart) by block moves (block_rows: 0.1 instructions a byte,
 * less than the strided decode pays at the rows' ends) with the scratch
 * that takes the tile, `need` bytes. */
static int block_copied(const read_job *j, const uint8_t *d, size_t row, size_t need) {
#if PK_BLOCK_MOVES
  return j->scratch_size >= need && row % 32 == 0 && row <= 256 &&
         (((uintptr_t)d | (uintptr_t)j->scratch | j->stride) & 3u) == 0;
#else
  (void)j, (void)d, (void)row, (void)need;
  return 0;
#endif
}

/* Reads tile t into the rectangle.  With no cache a tile that lies wholly
 * inside the rectangle is decoded straight to its place there where its
 * rows follow one another, and a run-length tile also where its rows are
 * STRIDED_ROW bytes or more and would not go by block moves from scratch
 * (which would cost less).  An LZ4 tile is decoded there into exactly its
 * size, and judged again into scratch with the margin when that fails (a
 * block may need the margin to end as the job decoder lets it), so it needs
 * the scratch of any tile. */
static int read_tile(const read_job *j, tile_job *t) {
  const pakmora_entry_info *info = j->info;
  const size_t row = (size_t)t->tw * j->bpp;
  const uint32_t tile_bytes = (uint32_t)row * t->th; /* at most MAX_TILE_BYTES */
  const int lz4 = info->magic == PAKMORA_TILED_LZ4;
  uint32_t off, slot = 0;
  const uint8_t *rows = NULL;
  uint8_t *target = NULL;
  size_t room, before, stop = (size_t)tile_bytes + PAKMORA_TILE_MARGIN;
  int rc = tile_record(j->r, info, t->number, tile_bytes, &off, &t->len);
  if (rc != 0) return rc;
  t->at = (uint64_t)info->offset + 4 + off;
  if (info->magic == PAKMORA_TILED_RAW)
    return copy_stored(j, t->at, row, t->tx, t->ty, t->tw, t->th);
  room = j->r->priv_data ? 0 : tile_room(info, t->len);
  if (j->cache) {
    rows = cache_find(j->cache, (uint32_t)info->index, t->number);
    if (!rows)
      target = cache_take(j->cache, (uint32_t)info->index, t->number,
                          (size_t)tile_bytes + PAKMORA_TILE_MARGIN, &slot);
  } else if (t->tx >= j->x && t->ty >= j->y && t->tx + t->tw <= j->x + j->w &&
             t->ty + t->th <= j->y + j->h) {
    uint8_t *d = j->dst + (size_t)(t->ty - j->y) * j->stride + (size_t)(t->tx - j->x) * j->bpp;
    if (row == j->stride || t->th == 1 ||
        (!lz4 && row >= STRIDED_ROW &&
         !block_copied(j, d, row, (size_t)tile_bytes + PAKMORA_TILE_MARGIN + room))) {
      if (j->scratch_size < (lz4 ? tile_bytes + PAKMORA_TILE_MARGIN : 0) + room)
        return PAKMORA_ERR_SCRATCH;
      rc = decode_tile(j, t, d, j->stride, tile_bytes, tile_bytes, j->scratch, j->scratch_size);
      if (rc == 0 || !lz4 || rc == PAKMORA_ERR_READ) return rc;
    }
  }
  if (!rows) {
    before = target ? 0 : (size_t)tile_bytes + PAKMORA_TILE_MARGIN;
    if (j->scratch_size < before + room) return PAKMORA_ERR_SCRATCH;
    if (!target) {
      /* Into scratch, with the project's decoder no further than the
       * rectangle's last row in it (a tile wanted down to its end is
       * decoded and judged whole; liblz4 judges every tile whole, as the
       * library's job decoder does). */
      const uint32_t end = j->y + j->h;
      target = j->scratch;
      if (PK_LZ4_STOPS && end < t->ty + t->th) stop = (size_t)(end - t->ty) * row;
    }
    rc = decode_tile(j, t, target, row, (size_t)tile_bytes + PAKMORA_TILE_MARGIN, stop,
                     scratch_at(j, before), j->scratch_size - before);
    if (rc != 0) return rc;
    if (target != j->scratch) cache_keep(j->cache, slot, (uint32_t)info->index);
    rows = target;
  }
  copy_overlap(j, rows, row, t->tx, t->ty, t->tw, t->th);
  return 0;
}

static int read_tiled(const read_job *j) {
  const pakmora_entry_info *info = j->info;
  const uint32_t pw = (uint32_t)info->picture_width, ph = (uint32_t)info->picture_height;
  const uint32_t tw = (uint32_t)info->tile_width, th = (uint32_t)info->tile_height;
  uint64_t largest;
  uint32_t i, k, c0, c1, r1, across;
  tile_job t;
  int rc = tiled_checks(info, &largest);
  if (rc != 0) return rc;
#if defined(PAKMORA_READER_NO_LZ4)
  if (info->magic == PAKMORA_TILED_LZ4) return PAKMORA_ERR_CODEC;
#endif
#if defined(PAKMORA_READER_NO_RLE)
  if (info->magic == PAKMORA_TILED_RLE) return PAKMORA_ERR_CODEC;
#endif
  if (info->whole)
    return copy_stored(j, (uint64_t)info->offset + 4 + TILED_HEADER, (size_t)pw * j->bpp, 0, 0, pw,
                       ph);
  /* The tiles the rectangle touches, row by row, their places stepped
   * (no division per tile). */
  across = (pw + tw - 1) / tw;
  c0 = j->x / tw;
  c1 = (j->x + j->w - 1) / tw;
  i = j->y / th;
  r1 = (j->y + j->h - 1) / th;
  for (t.ty = i * th; i <= r1; ++i, t.ty += th) {
    t.th = ph - t.ty < th ? ph - t.ty : th;
    for (k = c0, t.tx = c0 * tw; k <= c1; ++k, t.tx += tw) {
      t.tw = pw - t.tx < tw ? pw - t.tx : tw;
      t.number = i * across + k;
      rc = read_tile(j, &t);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

/* pakmora_reader_read past its quick path. */
PK_STEP int read_general(const pakmora_reader *r, pakmora_cache *cache, int index, int x, int y,
                         int width, int height, void *dst, size_t dst_stride, void *scratch,
                         size_t scratch_size) {
  pakmora_entry_info local;
  const pakmora_entry_info *info = &local;
  read_job j;
  uint32_t span;
  uint64_t bytes;
  int rc;
  if (!r) return PAKMORA_ERR_ARGUMENT;
#if defined(PAKMORA_READER_NO_CACHE)
  cache = NULL;
#endif
  if (cache) {
    cache_bind(cache, r);
    info = &cache->priv_last;
    if (cache->priv_last.index != index || index < 0) {
      rc = entry_facts(r, index, &cache->priv_last, 0);
      if (rc != 0) {
        cache->priv_last.index = -1;
        return rc;
      }
    }
  } else {
    rc = entry_facts(r, index, &local, 0);
    if (rc != 0) return rc;
  }
  if (info->layout == PAKMORA_LAYOUT_JPEG) return PAKMORA_ERR_JPEG;
  if (x < 0 || y < 0 || width < 0 || height < 0) return PAKMORA_ERR_REGION;
  /* In 32 bits: the sides are 0 to 65535, the pixels 1 to 4 bytes. */
  if (x > info->width || width > info->width - x || y > info->height || height > info->height - y)
    return PAKMORA_ERR_REGION;
  span = (uint32_t)width * (uint32_t)info->bytes_per_pixel;
  bytes = (uint64_t)span * (uint32_t)height;
  if (bytes > MAX_RESULT) return PAKMORA_ERR_REGION;
  if (bytes == 0) return 0;
  if (!dst) return PAKMORA_ERR_ARGUMENT;
  if (dst_stride < span && height > 1) return PAKMORA_ERR_REGION;
  if (!scratch) scratch_size = 0;
  if (r->priv_data &&
      (info->layout == PAKMORA_LAYOUT_RAW || info->layout == PAKMORA_LAYOUT_RAW_TILE_SIZE)) {
    /* Raw pixels in memory: the rows straight from the pack, with the C
     * library's copy. */
    const size_t row = (size_t)info->width * (uint32_t)info->bytes_per_pixel;
    const uint8_t *from = r->priv_data + info->pixels_offset + (size_t)y * row +
                          (size_t)x * (uint32_t)info->bytes_per_pixel;
    uint8_t *to = (uint8_t *)dst;
    int k;
    if (height == 1 || (span == row && dst_stride == row)) {
      memcpy(to, from, (size_t)bytes);
    } else {
      for (k = 0; k < height; ++k, from += row, to += dst_stride) memcpy(to, from, (size_t)span);
    }
    return (int)bytes;
  }
#if !defined(PAKMORA_READER_NO_LZ4)
  if (r->priv_data && info->layout == PAKMORA_LAYOUT_LZ4 && (!cache || !cache->priv_slots) &&
      width == info->width && height == info->height && (height == 1 || dst_stride == span)) {
    /* A whole LZ4 picture from memory into rows one after another, with
     * no cache: decoded straight there (read_lz4's first case). */
    int got;
    if (bytes > MAX_PAYLOAD || bytes > (uint64_t)info->stored * 255) return PAKMORA_ERR_MALFORMED;
    got = pk_lz4_until(r->priv_data + info->offset + 4, info->stored, (uint8_t *)dst, (size_t)bytes,
                       (size_t)bytes);
    return got == (int)bytes ? got : PAKMORA_ERR_MALFORMED;
  }
#endif

  j.r = r;
  j.cache = cache && cache->priv_slots ? cache : NULL;
  j.info = info;
  j.x = (uint32_t)x;
  j.y = (uint32_t)y;
  j.w = (uint32_t)width;
  j.h = (uint32_t)height;
  j.bpp = (uint32_t)info->bytes_per_pixel;
  j.dst = (uint8_t *)dst;
  j.stride = height > 1 ? dst_stride : (size_t)span;
  j.scratch = (uint8_t *)scratch;
  j.scratch_size = scratch_size;
  switch (info->layout) {
    case PAKMORA_LAYOUT_RAW:
    case PAKMORA_LAYOUT_RAW_TILE_SIZE:
      rc = copy_stored(&j, info->pixels_offset, (size_t)info->width * j.bpp, 0, 0,
                       (uint32_t)info->width, (uint32_t)info->height);
      break;
    case PAKMORA_LAYOUT_LZ4:
#if defined(PAKMORA_READER_NO_LZ4)
      rc = PAKMORA_ERR_CODEC;
#else
      rc = read_lz4(&j);
#endif
      break;
    default: rc = read_tiled(&j); break;
  }
  return rc != 0 ? rc : (int)bytes;
}

/* pakmora_reader_read's quick path: memory input from an untiled pack and
 * no cache, a device's usual read, settled from the entry record and the
 * size record in 32 bits: raw pixels of any rectangle, or a whole LZ4
 * picture into rows one after another.  Whatever it does not settle (a
 * guess between LZ4 and raw pixels, every error, every other read) goes to
 * read_general from the start, which for what this settles gives the same
 * result.  Kept apart from read_general so that its registers are its own:
 * its whole cost is a read's fixed cost. */
int pakmora_reader_read(const pakmora_reader *r, pakmora_cache *cache, int index, int x, int y,
                        int width, int height, void *dst, size_t dst_stride, void *scratch,
                        size_t scratch_size) {
  const uint8_t *e, *p;
  uint32_t offset, length, w, h, bpp, facts, raw, span, bytes;
  if (!r || cache)
    return read_general(r, cache, index, x, y, width, height, dst, dst_stride, scratch,
                        scratch_size);
  if ((uint32_t)index >= r->priv_quick || !dst) goto general;
  e = r->priv_data + HEADER_SIZE + ENTRY_SIZE * (uint32_t)index;
  offset = pakmora_entry_offset(e);
  /* pakmora_entry_length(e), with + where | keeps GCC from one 16-bit load */
  length = pakmora_get_u16(e + 4) + ((uint32_t)e[15] << 16);
  if (length <= 4 || offset > (size_t)r->priv_size || length > (size_t)r->priv_size - offset)
    goto general; /* (a payload of none: no pixels, no block) */
  facts = pakmora_type_facts(e[6]);
  if (facts & PAKMORA_FACT_FLAG(PAKMORA_TYPE_JPEG_BLOCK)) goto general;
  p = r->priv_data + offset;
  w = pakmora_get_u16(p);
  h = pakmora_get_u16(p + 2);
  bpp = facts & 0xFFu;
  raw = w * h; /* below 2^32 */
  if (raw > 0x3FFFFFFFu) goto general;
  raw *= bpp;
  p += 4;
  if ((facts & PAKMORA_FACT_FLAG(PAKMORA_TYPE_ONLY_COMPRESSED)) || length - 4 != raw) {
#if !defined(PAKMORA_READER_NO_LZ4)
    /* LZ4: the whole picture, into rows one after another.  (A picture
     * of more than 255 bytes a stored byte, which no block holds, fails in
     * the decoder here and before decoding there: the same status.) */
    if ((x | y) != 0 || (uint32_t)width != w || (uint32_t)height != h ||
        raw - 1u >= MAX_PAYLOAD /* none, or more than an entry holds */ ||
        (height > 1 && dst_stride != (size_t)w * bpp))
      goto general;
    return pk_lz4_sized(p, length - 4, (uint8_t *)dst, raw, raw) == (int)raw
               ? (int)raw
               : PAKMORA_ERR_MALFORMED;
#else
    goto general;
#endif
  }
  /* Raw pixels (a renamed code's: no guess), the rectangle inside the
   * picture, at least a pixel, below 2^29 of them. */
  if (!(facts & PAKMORA_FACT_FLAG(PAKMORA_TYPE_RENAMED)) || (uint32_t)x > w ||
      (uint32_t)width > w - (uint32_t)x || (uint32_t)y > h || (uint32_t)height > h - (uint32_t)y ||
      (uint32_t)width * (uint32_t)height - 1u >= 0x1FFFFFFFu)
    goto general;
  span = (uint32_t)width * bpp;
  bytes = span * (uint32_t)height;
  if (height > 1 && dst_stride < span) goto general;
  {
    const size_t row = (size_t)w * bpp;
    uint8_t *to = (uint8_t *)dst;
    p += (size_t)y * row + (size_t)x * bpp;
    if (height == 1 || (span == row && dst_stride == row)) {
      memcpy(to, p, bytes);
    } else {
      for (; height > 0; --height, p += row, to += dst_stride) memcpy(to, p, span);
    }
  }
  return (int)bytes;
general:
  return read_general(r, NULL, index, x, y, width, height, dst, dst_stride, scratch, scratch_size);
}

int pakmora_reader_pixels(const pakmora_reader *r, int index, const void **pixels, size_t *stride) {
  pakmora_entry_info info;
  uint64_t at;
  size_t row;
  int rc;
  if (!r || !pixels || !stride || !r->priv_data) return PAKMORA_ERR_ARGUMENT;
  rc = pakmora_reader_entry(r, index, &info);
  if (rc != 0) return rc;
  switch (info.layout) {
    case PAKMORA_LAYOUT_RAW:
    case PAKMORA_LAYOUT_RAW_TILE_SIZE:
      at = info.pixels_offset;
      row = (size_t)info.width * (uint32_t)info.bytes_per_pixel;
      break;
    case PAKMORA_LAYOUT_JPEG: return PAKMORA_ERR_JPEG;
    case PAKMORA_LAYOUT_TILED: {
      uint64_t largest;
      if (info.magic != PAKMORA_TILED_RAW || tiled_checks(&info, &largest) != 0 ||
          (!info.whole && info.tiles != 1))
        return PAKMORA_ERR_REGION;
      row = (size_t)info.picture_width * (uint32_t)info.bytes_per_pixel;
      at = (uint64_t)info.offset + 4 + TILED_HEADER;
      if (!info.whole) {
        uint32_t off, len;
        rc = tile_record(r, &info, 0, (uint32_t)row * (uint32_t)info.picture_height, &off, &len);
        if (rc != 0) return rc;
        at = (uint64_t)info.offset + 4 + off;
      }
      break;
    }
    default: return PAKMORA_ERR_REGION;
  }
  *pixels = r->priv_data + at;
  *stride = row;
  return 0;
}
