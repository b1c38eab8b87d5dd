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

#include "pakmora_reader.h"
#include "reader/reader_internal.h"
#include "reader/reader_lz4.h"

enum {
  HEADER_SIZE = 16,
  ENTRY_SIZE = 16,
  TILED_HEADER = 16,
  TILE_RECORD = 8,
  TYPE_JPEG = 38,
  TYPE_TILED = 39
};

#define PACK_MAGIC 0x19534552u
#define MAX_TILE_BYTES 1048576u   /* one decoded tile, as the job decoder's slot */
#define MAX_PAYLOAD 16777211u     /* what a 24-bit entry length can hold */
#define MAX_RESULT 0x7FFFFFFFu    /* results are int */
#define WHOLE_PICTURE 0xFFFFFFFFu /* cache key of an LZ4 picture kept whole */

/* ---- input ------------------------------------------------------------ */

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

static int within(const pakmora_reader *r, uint64_t at, uint64_t n) {
  return at <= r->priv_size && n <= r->priv_size - at;
}

/* ---- opening ---------------------------------------------------------- */

static void reset(pakmora_reader *r) { memset(r, 0, sizeof *r); }

static int open_checked(pakmora_reader *r) {
  uint8_t *h = r->priv_header;
  if (r->priv_size < HEADER_SIZE) return PAKMORA_ERR_NOT_PACK;
  if (fetch(r, 0, h, HEADER_SIZE) != 0) return PAKMORA_ERR_READ;
  if (pk_u32(h) != PACK_MAGIC) return PAKMORA_ERR_NOT_PACK;
  if (!within(r, HEADER_SIZE, (uint64_t)ENTRY_SIZE * pk_u16(h + 4))) return PAKMORA_ERR_NOT_PACK;
  r->priv_count = pk_u16(h + 4);
  return 0;
}

int pakmora_reader_open_memory(pakmora_reader *r, const void *data, size_t size) {
  int rc;
  if (!r) return PAKMORA_ERR_ARGUMENT;
  reset(r);
  if (!data && size > 0) return PAKMORA_ERR_ARGUMENT;
  r->priv_data = (const uint8_t *)data;
  r->priv_size = size;
  if (!data) return PAKMORA_ERR_NOT_PACK;
  rc = open_checked(r);
  if (rc != 0) reset(r);
  return rc;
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

/* Codes only compression writes (LZ4 blocks in an untiled pack), and codes
 * compression always renames (never LZ4 blocks). */
static int compressed_code(int type) {
  return type == 14 || type == 15 || type == 31 || type == 33;
}

static int renamed_code(int type) {
  return type == 1 || type == 11 || type == 30 || type == 32 || type == 34 || type == 36;
}

/* Fills the tiled facts of info from the 16 header bytes h of a payload of
 * p bytes; whether a "CWAR" picture has records needs its first record. */
static int tiled_facts(const pakmora_reader *r, const uint8_t *h, uint64_t stored_at, uint32_t p,
                       pakmora_entry_info *info) {
  const uint32_t magic = pk_u32(h);
  info->magic = magic;
  info->picture_width = (int)pk_u16(h + 4);
  info->picture_height = (int)pk_u16(h + 6);
  info->tile_width = (int)pk_u16(h + 8);
  info->tile_height = (int)pk_u16(h + 10);
  info->pixel_format = h[12];
  info->bytes_per_pixel = h[13];
  info->tile_count_field = (int)pk_u16(h + 14);
  info->whole = 0;
  info->tiles = 0;
  if (magic == PAKMORA_TILED_RAW && info->tile_width == info->picture_width &&
      info->tile_height == info->picture_height) {
    /* "CWAR" of one tile the size of the picture: tiled only when it is
     * exactly one record and its rows, the record reading (24, raw). */
    const uint64_t raw = (uint64_t)info->picture_width * (uint32_t)info->picture_height * h[13];
    int tiled = 0;
    if ((uint64_t)p == TILED_HEADER + TILE_RECORD + raw) {
      uint8_t rec[TILE_RECORD];
      if (fetch(r, stored_at + TILED_HEADER, rec, TILE_RECORD) != 0) return PAKMORA_ERR_READ;
      tiled = pk_u32(rec) == TILED_HEADER + TILE_RECORD && pk_u32(rec + 4) == raw;
    }
    info->whole = !tiled;
  }
  if (!info->whole && info->tile_width > 0 && info->tile_height > 0) {
    const uint64_t across = ((uint64_t)info->picture_width + (uint32_t)info->tile_width - 1) /
                            (uint32_t)info->tile_width;
    const uint64_t down = ((uint64_t)info->picture_height + (uint32_t)info->tile_height - 1) /
                          (uint32_t)info->tile_height;
    info->tiles = (uint32_t)(across * down); /* at most 2^32 - 2^17 + 1 */
  }
  return 0;
}

static int known_magic(uint32_t m) {
  return m == PAKMORA_TILED_LZ4 || m == PAKMORA_TILED_RLE || m == PAKMORA_TILED_RAW;
}

/* The layout of a payload in a tiled pack. */
static int decide_tiled_pack(const pakmora_reader *r, pakmora_entry_info *info,
                             uint64_t stored_at) {
  const uint32_t p = info->stored;
  const uint64_t pixels = (uint64_t)info->width * (uint32_t)info->height;
  const int form = r->priv_form;
  if (form == PAKMORA_FORM_COMPRESSED || (form == PAKMORA_FORM_AUTO && info->type == TYPE_TILED)) {
    if (p >= TILED_HEADER) {
      uint8_t h[TILED_HEADER];
      int rc;
      if (fetch(r, stored_at, h, TILED_HEADER) != 0) return PAKMORA_ERR_READ;
      if (known_magic(pk_u32(h)) && h[13] >= 1 && h[13] <= 4 &&
          pk_u16(h + 4) >= (uint32_t)info->width && pk_u16(h + 6) >= (uint32_t)info->height) {
        rc = tiled_facts(r, h, stored_at, p, info);
        if (rc != 0) return rc;
        info->layout = PAKMORA_LAYOUT_TILED;
        return 0;
      }
      if (form == PAKMORA_FORM_COMPRESSED)
        return known_magic(pk_u32(h)) ? PAKMORA_ERR_MALFORMED : PAKMORA_ERR_MAGIC;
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
    uint8_t sizes[4];
    /* A raw pack as compression takes it: the pixels the size record
     * gives, whatever the stored length says. */
    const uint64_t raw = pixels * (uint32_t)info->bytes_per_pixel;
    if ((form != PAKMORA_FORM_RAW && p != raw) || !within(r, stored_at, 4 + raw))
      return PAKMORA_ERR_MALFORMED;
    if (fetch(r, stored_at, sizes, 4) != 0) return PAKMORA_ERR_READ;
    info->tile_size_width = pk_u16(sizes);
    info->tile_size_height = pk_u16(sizes + 2);
    info->layout = PAKMORA_LAYOUT_RAW_TILE_SIZE;
    info->pixels_offset = stored_at + 4;
  }
  return 0;
}

/* The layout of a payload in an untiled pack. */
static int decide_untiled_pack(const pakmora_reader *r, pakmora_entry_info *info,
                               uint64_t stored_at) {
  const uint64_t raw =
      (uint64_t)info->width * (uint32_t)info->height * (uint32_t)info->bytes_per_pixel;
  int lz4 = 0;
  switch (r->priv_form) {
    case PAKMORA_FORM_RAW: /* as compression takes it: the size record decides */
      if (!within(r, stored_at, raw)) return PAKMORA_ERR_MALFORMED;
      break;
    case PAKMORA_FORM_COMPRESSED: lz4 = 1; break;
    default:
      if (compressed_code(info->type) || info->stored != raw) {
        lz4 = 1;
      } else if (!renamed_code(info->type) && raw > 0) {
        lz4 = pakmora_lz4_block_is(fetch, r, stored_at, info->stored, raw);
        if (lz4 < 0) return lz4;
      }
  }
  info->layout = lz4 ? PAKMORA_LAYOUT_LZ4 : PAKMORA_LAYOUT_RAW;
  if (!lz4) info->pixels_offset = stored_at;
  return 0;
}

/* The table facts of entry index. */
static int table_facts(const pakmora_reader *r, int index, pakmora_entry_info *info) {
  uint8_t e[ENTRY_SIZE];
  size_t n;
  memset(info, 0, sizeof *info);
  info->index = index;
  if (index < 0 || (uint32_t)index >= r->priv_count) return PAKMORA_ERR_NO_ENTRY;
  if (fetch(r, HEADER_SIZE + (uint64_t)ENTRY_SIZE * (uint32_t)index, e, ENTRY_SIZE) != 0)
    return PAKMORA_ERR_READ;
  info->offset = pk_u32(e);
  info->entry_length = pk_u16(e + 4) | ((uint32_t)e[15] << 16);
  info->type = e[6];
  for (n = 0; n < 8 && e[7 + n]; ++n) info->name[n] = (char)e[7 + n];
  info->stored = info->entry_length >= 4 ? info->entry_length - 4 : 0;
  info->bytes_per_pixel = pk_type_bytes_per_pixel(info->type);
  return 0;
}

int pakmora_reader_entry(const pakmora_reader *r, int index, pakmora_entry_info *info) {
  uint8_t sizes[4];
  uint64_t stored_at;
  int rc;
  if (!r || !info) return PAKMORA_ERR_ARGUMENT;
  rc = table_facts(r, index, info);
  if (rc != 0) return rc;
  if (!within(r, info->offset, 4)) return PAKMORA_ERR_NOT_PACK;
  if (fetch(r, info->offset, sizes, 4) != 0) return PAKMORA_ERR_READ;
  info->width = (int)pk_u16(sizes);
  info->height = (int)pk_u16(sizes + 2);
  if (info->entry_length < 4) return PAKMORA_ERR_MALFORMED;
  stored_at = (uint64_t)info->offset + 4;
  if (!within(r, stored_at, info->stored)) return PAKMORA_ERR_MALFORMED;
  if (info->type == TYPE_JPEG) {
    info->layout = PAKMORA_LAYOUT_JPEG;
    return 0;
  }
  rc = r->priv_header[13] ? decide_tiled_pack(r, info, stored_at)
                          : decide_untiled_pack(r, info, stored_at);
  if (rc != 0) info->layout = 0;
  return rc;
}

int pakmora_reader_find(const pakmora_reader *r, const char *name) {
  uint32_t i;
  size_t len;
  if (!r || !name) return PAKMORA_ERR_ARGUMENT;
  for (len = 0; len < 9 && name[len]; ++len) {
  }
  if (len > 8) return PAKMORA_ERR_NO_ENTRY;
  for (i = 0; i < r->priv_count; ++i) {
    uint8_t e[ENTRY_SIZE];
    if (fetch(r, HEADER_SIZE + (uint64_t)ENTRY_SIZE * i, e, ENTRY_SIZE) != 0)
      return PAKMORA_ERR_READ;
    size_t k = 0;
    while (k < len && e[7 + k] == (uint8_t)name[k]) ++k;
    if (k == len && (len == 8 || e[7 + len] == 0)) return (int)i;
  }
  return PAKMORA_ERR_NO_ENTRY;
}

int pakmora_reader_payload(const pakmora_reader *r, int index, uint32_t from, void *buffer,
                           size_t length) {
  pakmora_entry_info info;
  int rc;
  if (!r || (!buffer && length > 0)) return PAKMORA_ERR_ARGUMENT;
  rc = table_facts(r, index, &info);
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

/* Reads and checks the record of tile number: its payload lies within the
 * stored picture, and can make the tile (raw tiles are exactly its rows;
 * neither codec makes more than 255 bytes of one). */
static int tile_record(const pakmora_reader *r, const pakmora_entry_info *info, uint32_t number,
                       uint64_t tile_bytes, uint32_t *offset, uint32_t *length) {
  uint8_t rec[TILE_RECORD];
  const uint64_t at = TILED_HEADER + (uint64_t)TILE_RECORD * number;
  if (at + TILE_RECORD > info->stored) return PAKMORA_ERR_MALFORMED;
  if (fetch(r, (uint64_t)info->offset + 4 + at, rec, TILE_RECORD) != 0) return PAKMORA_ERR_READ;
  *offset = pk_u32(rec);
  *length = pk_u32(rec + 4);
  if (*length > MAX_RESULT || (uint64_t)*offset + *length > info->stored)
    return PAKMORA_ERR_MALFORMED;
  if (info->magic == PAKMORA_TILED_RAW ? *length != tile_bytes
                                       : tile_bytes > 255 * (uint64_t)*length)
    return PAKMORA_ERR_MALFORMED;
  return 0;
}

int pakmora_reader_tile(const pakmora_reader *r, int index, uint32_t tile, uint32_t *payload_offset,
                        uint32_t *payload_length) {
  pakmora_entry_info info;
  uint8_t rec[TILE_RECORD];
  uint64_t at;
  int rc;
  if (!r || !payload_offset || !payload_length) return PAKMORA_ERR_ARGUMENT;
  rc = pakmora_reader_entry(r, index, &info);
  if (rc != 0) return rc;
  if (info.layout != PAKMORA_LAYOUT_TILED || tile >= info.tiles) return PAKMORA_ERR_ARGUMENT;
  at = TILED_HEADER + (uint64_t)TILE_RECORD * tile;
  if (at + TILE_RECORD > info.stored) return PAKMORA_ERR_MALFORMED;
  if (fetch(r, (uint64_t)info.offset + 4 + at, rec, TILE_RECORD) != 0) return PAKMORA_ERR_READ;
  /* A record is handed out only when its payload lies within the entry's. */
  if ((uint64_t)pk_u32(rec) + pk_u32(rec + 4) > info.stored) return PAKMORA_ERR_MALFORMED;
  *payload_offset = pk_u32(rec);
  *payload_length = pk_u32(rec + 4);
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
  return (uint64_t)info->width * (uint32_t)info->height * (uint32_t)info->bytes_per_pixel;
}

size_t pakmora_reader_scratch_size(const pakmora_reader *r, int index) {
  pakmora_entry_info info;
  uint64_t need = 0;
  if (!r) return 0;
  if (index < 0) {
    uint32_t i;
    size_t most = 0;
    for (i = 0; i < r->priv_count; ++i) {
      const size_t n = pakmora_reader_scratch_size(r, (int)i);
      if (n > most) most = n;
    }
    return most;
  }
  if (pakmora_reader_entry(r, index, &info) != 0) return 0;
  if (info.layout == PAKMORA_LAYOUT_LZ4) {
    const uint64_t raw = lz4_picture_bytes(&info);
    if (raw > MAX_PAYLOAD || raw > (uint64_t)info.stored * 255) return 0;
    need = raw + (r->priv_data ? 0 : info.stored);
  } else if (info.layout == PAKMORA_LAYOUT_TILED && info.magic != PAKMORA_TILED_RAW) {
    uint64_t largest;
    uint32_t t, longest = 0;
    if (tiled_checks(&info, &largest) != 0) return 0;
    if (!r->priv_data) {
      /* Only records within the payload can be read: a header may claim
       * far more tiles than its payload holds. */
      const uint64_t records = info.stored > TILED_HEADER ? (info.stored - TILED_HEADER) / 8 : 0;
      const uint32_t readable = records < info.tiles ? (uint32_t)records : info.tiles;
      for (t = 0; t < readable; ++t) {
        tile_place place;
        uint32_t off, len;
        place_tile(&info, t, &place);
        if (tile_record(r, &info, t, (uint64_t)place.w * place.h * (uint32_t)info.bytes_per_pixel,
                        &off, &len) == 0 &&
            len > longest)
          longest = len;
      }
    }
    need = largest + PAKMORA_TILE_MARGIN + longest;
  }
  return need > (size_t)-1 ? 0 : (size_t)need;
}

/* ---- cache ------------------------------------------------------------ */

/* A directory slot, kept at the start of the cache memory (read and written
 * with memcpy: the memory has any alignment). */
typedef struct {
  uint32_t index, tile, stamp, valid;
  size_t at, size; /* within the data area */
} cache_slot;

void pakmora_cache_init(pakmora_cache *cache, void *memory, size_t bytes) {
  size_t slots;
  if (!cache) return;
  memset(cache, 0, sizeof *cache);
  cache->priv_last.index = -1;
  if (!memory || bytes < 256) return;
  slots = bytes / 2048;
  if (slots < 4) slots = 4;
  if (slots > 256) slots = 256;
  cache->priv_memory = (uint8_t *)memory;
  cache->priv_bytes = bytes;
  cache->priv_slots = (uint32_t)slots;
  memset(memory, 0, slots * sizeof(cache_slot));
}

static size_t cache_data_start(const pakmora_cache *c) {
  return c->priv_slots * sizeof(cache_slot);
}

static void get_slot(const pakmora_cache *c, uint32_t i, cache_slot *s) {
  memcpy(s, c->priv_memory + (size_t)i * sizeof *s, sizeof *s);
}

static void put_slot(pakmora_cache *c, uint32_t i, const cache_slot *s) {
  memcpy(c->priv_memory + (size_t)i * sizeof *s, s, sizeof *s);
}

/* Empties the cache when it last served another pack (or form). */
static void cache_bind(pakmora_cache *c, const pakmora_reader *r) {
  const void *source = r->priv_data ? (const void *)r->priv_data : r->priv_user;
  if (c->priv_owner_source == source && c->priv_owner_size == r->priv_size &&
      c->priv_owner_form == r->priv_form && (r->priv_data || source))
    return;
  if (c->priv_slots) memset(c->priv_memory, 0, c->priv_slots * sizeof(cache_slot));
  c->priv_head = 0;
  c->priv_last.index = -1;
  c->priv_owner_source = source;
  c->priv_owner_size = r->priv_size;
  c->priv_owner_form = r->priv_form;
}

/* The decoded rows of (index, tile), or NULL. */
static const uint8_t *cache_find(pakmora_cache *c, uint32_t index, uint32_t tile) {
  uint32_t k;
  for (k = 0; k < c->priv_slots; ++k) {
    /* From the slot of the last hit on: neighbouring reads want it, or the
     * tiles filled after it. */
    const uint32_t i = (c->priv_hint + k) % c->priv_slots;
    cache_slot s;
    get_slot(c, i, &s);
    if (s.valid && s.index == index && s.tile == tile) {
      c->priv_hint = i;
      s.stamp = ++c->priv_clock;
      put_slot(c, i, &s);
      ++c->priv_reused;
      return c->priv_memory + cache_data_start(c) + s.at;
    }
  }
  return NULL;
}

/* Room for size bytes of (index, tile), the slot not yet valid; NULL when
 * the data area is smaller.  *slot receives the directory slot. */
static uint8_t *cache_take(pakmora_cache *c, uint32_t index, uint32_t tile, size_t size,
                           uint32_t *slot) {
  const size_t start = cache_data_start(c);
  const size_t room = c->priv_bytes > start ? c->priv_bytes - start : 0;
  uint32_t i, pick = 0, oldest = 0xFFFFFFFFu;
  size_t at;
  cache_slot s;
  if (c->priv_slots == 0 || size == 0 || size > room) return NULL;
  at = c->priv_head;
  if (size > room - at) at = 0;
  for (i = 0; i < c->priv_slots; ++i) {
    get_slot(c, i, &s);
    if (s.valid && s.at < at + size && at < s.at + s.size) {
      s.valid = 0; /* overwritten by the new tile */
      put_slot(c, i, &s);
    }
    if (!s.valid) {
      if (oldest != 0) pick = i, oldest = 0;
    } else if (s.stamp < oldest) {
      pick = i, oldest = s.stamp;
    }
  }
  s.index = index;
  s.tile = tile;
  s.stamp = ++c->priv_clock;
  s.valid = 0;
  s.at = at;
  s.size = size;
  put_slot(c, pick, &s);
  c->priv_head = at + size;
  *slot = pick;
  return c->priv_memory + start + at;
}

static void cache_keep(pakmora_cache *c, uint32_t slot) {
  cache_slot s;
  get_slot(c, slot, &s);
  s.valid = 1;
  put_slot(c, slot, &s);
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

/* Copies rows of the rectangle from a picture (or tile) held at `from`,
 * whose rows are from_row bytes long and which covers [fx, fx + fw) x
 * [fy, fy + fh) of the picture: the overlap only. */
static void copy_overlap(const read_job *j, const uint8_t *from, size_t from_row, uint32_t fx,
                         uint32_t fy, uint32_t fw, uint32_t fh) {
  const uint32_t x0 = fx > j->x ? fx : j->x, y0 = fy > j->y ? fy : j->y;
  const uint32_t x1 = fx + fw < j->x + j->w ? fx + fw : j->x + j->w;
  const uint32_t y1 = fy + fh < j->y + j->h ? fy + fh : j->y + j->h;
  const size_t span = (size_t)(x1 - x0) * j->bpp;
  uint32_t k;
  const uint8_t *s = from + (size_t)(y0 - fy) * from_row + (size_t)(x0 - fx) * j->bpp;
  uint8_t *d = j->dst + (size_t)(y0 - j->y) * j->stride + (size_t)(x0 - j->x) * j->bpp;
  for (k = y0; k < y1; ++k, s += from_row, d += j->stride) memcpy(d, s, span);
}

/* The same from rows stored in the pack at `at` (raw pixels). */
static int copy_stored(const read_job *j, uint64_t at, size_t from_row, uint32_t fx, uint32_t fy,
                       uint32_t fw, uint32_t fh) {
  const uint32_t x0 = fx > j->x ? fx : j->x, y0 = fy > j->y ? fy : j->y;
  const uint32_t x1 = fx + fw < j->x + j->w ? fx + fw : j->x + j->w;
  const uint32_t y1 = fy + fh < j->y + j->h ? fy + fh : j->y + j->h;
  const size_t span = (size_t)(x1 - x0) * j->bpp;
  uint64_t s = at + (uint64_t)(y0 - fy) * from_row + (uint64_t)(x0 - fx) * j->bpp;
  uint8_t *d = j->dst + (size_t)(y0 - j->y) * j->stride + (size_t)(x0 - j->x) * j->bpp;
  uint32_t k;
  if (j->r->priv_data) {
    copy_overlap(j, j->r->priv_data + at, from_row, fx, fy, fw, fh);
    return 0;
  }
  if (span == j->stride && span == from_row) /* contiguous on both sides */
    return fetch(j->r, s, d, span * (y1 - y0));
  for (k = y0; k < y1; ++k, s += from_row, d += j->stride)
    if (fetch(j->r, s, d, span) != 0) return PAKMORA_ERR_READ;
  return 0;
}

/* Scratch from byte `off` on; null when there is none (memory input with a
 * cache slot needs none, and a null pointer takes no offset). */
static uint8_t *scratch_at(const read_job *j, uint64_t off) {
  return j->scratch ? j->scratch + off : NULL;
}

/* The stored bytes [at, at + n): in place for memory input, else read into
 * buf (n bytes of room). */
static const uint8_t *stored_bytes(const read_job *j, uint64_t at, size_t n, uint8_t *buf,
                                   int *rc) {
  if (j->r->priv_data) return j->r->priv_data + at;
  *rc = fetch(j->r, at, buf, n);
  return *rc == 0 ? buf : NULL;
}

static int read_lz4(const read_job *j) {
  const pakmora_entry_info *info = j->info;
  const uint64_t raw = lz4_picture_bytes(info);
  const uint64_t at = (uint64_t)info->offset + 4;
  const size_t row = (size_t)info->width * j->bpp;
  const int from_memory = j->r->priv_data != NULL;
  const uint8_t *pixels = NULL, *src;
  uint8_t *target;
  uint32_t slot = 0;
  size_t need;
  int rc = 0, got;
  if (raw > MAX_PAYLOAD || raw > (uint64_t)info->stored * 255) return PAKMORA_ERR_MALFORMED;
  if (j->cache) pixels = cache_find(j->cache, (uint32_t)info->index, WHOLE_PICTURE);
  if (pixels) {
    copy_overlap(j, pixels, row, 0, 0, (uint32_t)info->width, (uint32_t)info->height);
    return 0;
  }
  if (j->w == (uint32_t)info->width && j->h == (uint32_t)info->height &&
      (j->stride == row || j->h == 1)) {
    /* The whole picture into a contiguous destination: decoded in place. */
    need = from_memory ? 0 : info->stored;
    if (j->scratch_size < need) return PAKMORA_ERR_SCRATCH;
    src = stored_bytes(j, at, info->stored, j->scratch, &rc);
    if (!src) return rc;
    got = LZ4_decompress_safe((const char *)src, (char *)j->dst, (int)info->stored, (int)raw);
    return got >= 0 && (uint64_t)got == raw ? 0 : PAKMORA_ERR_MALFORMED;
  }
  target = j->cache ? cache_take(j->cache, (uint32_t)info->index, WHOLE_PICTURE, (size_t)raw, &slot)
                    : NULL;
  need = (target ? 0 : (size_t)raw) + (from_memory ? 0 : info->stored);
  if (j->scratch_size < need) return PAKMORA_ERR_SCRATCH; /* the slot taken stays empty */
  if (!target) target = j->scratch;
  src = stored_bytes(j, at, info->stored, scratch_at(j, target == j->scratch ? raw : 0), &rc);
  if (!src) return rc;
  got = LZ4_decompress_safe((const char *)src, (char *)target, (int)info->stored, (int)raw);
  if (got < 0 || (uint64_t)got != raw) return PAKMORA_ERR_MALFORMED;
  if (target != j->scratch) cache_keep(j->cache, slot);
  copy_overlap(j, target, row, 0, 0, (uint32_t)info->width, (uint32_t)info->height);
  return 0;
}

/* Decodes one LZ4 or run-length tile into target (tile_bytes +
 * PAKMORA_TILE_MARGIN bytes); 0 when it makes exactly the tile. */
static int decode_tile(const read_job *j, const uint8_t *src, uint32_t length, uint8_t *target,
                       uint64_t tile_bytes) {
  if (j->info->magic == PAKMORA_TILED_LZ4) {
    const int got = LZ4_decompress_safe((const char *)src, (char *)target, (int)length,
                                        (int)(tile_bytes + PAKMORA_TILE_MARGIN));
    return got >= 0 && (uint64_t)got == tile_bytes ? 0 : PAKMORA_ERR_MALFORMED;
  }
  return pakmora_rle_decode(src, length, target, (uint32_t)(tile_bytes / j->bpp), j->bpp) ==
                 tile_bytes / j->bpp
             ? 0
             : PAKMORA_ERR_MALFORMED;
}

static int read_tile(const read_job *j, uint32_t number) {
  const pakmora_entry_info *info = j->info;
  const uint64_t picture_at = (uint64_t)info->offset + 4;
  tile_place t;
  uint64_t tile_bytes;
  uint32_t off, len, slot = 0;
  const uint8_t *rows = NULL, *src;
  uint8_t *target;
  size_t need;
  int rc;
  place_tile(info, number, &t);
  tile_bytes = (uint64_t)t.w * t.h * j->bpp;
  rc = tile_record(j->r, info, number, tile_bytes, &off, &len);
  if (rc != 0) return rc;
  if (info->magic == PAKMORA_TILED_RAW)
    return copy_stored(j, picture_at + off, (size_t)t.w * j->bpp, t.x, t.y, t.w, t.h);
  if (j->cache) rows = cache_find(j->cache, (uint32_t)info->index, number);
  if (!rows) {
    target = j->cache ? cache_take(j->cache, (uint32_t)info->index, number,
                                   (size_t)tile_bytes + PAKMORA_TILE_MARGIN, &slot)
                      : NULL;
    need = (target ? 0 : (size_t)tile_bytes + PAKMORA_TILE_MARGIN) + (j->r->priv_data ? 0 : len);
    if (j->scratch_size < need) return PAKMORA_ERR_SCRATCH;
    if (!target) target = j->scratch;
    src = stored_bytes(j, picture_at + off, len,
                       scratch_at(j, target == j->scratch ? tile_bytes + PAKMORA_TILE_MARGIN : 0),
                       &rc);
    if (!src) return rc;
    rc = decode_tile(j, src, len, target, tile_bytes);
    if (rc != 0) return rc;
    if (target != j->scratch) cache_keep(j->cache, slot);
    rows = target;
  }
  copy_overlap(j, rows, (size_t)t.w * j->bpp, t.x, t.y, t.w, t.h);
  return 0;
}

static int read_tiled(const read_job *j) {
  const pakmora_entry_info *info = j->info;
  uint64_t largest;
  uint32_t i, k, c0, c1, r0, r1, across;
  int rc = tiled_checks(info, &largest);
  if (rc != 0) return rc;
  if (info->whole)
    return copy_stored(j, (uint64_t)info->offset + 4 + TILED_HEADER,
                       (size_t)info->picture_width * j->bpp, 0, 0, (uint32_t)info->picture_width,
                       (uint32_t)info->picture_height);
  across =
      ((uint32_t)info->picture_width + (uint32_t)info->tile_width - 1) / (uint32_t)info->tile_width;
  c0 = j->x / (uint32_t)info->tile_width;
  c1 = (j->x + j->w - 1) / (uint32_t)info->tile_width;
  r0 = j->y / (uint32_t)info->tile_height;
  r1 = (j->y + j->h - 1) / (uint32_t)info->tile_height;
  for (i = r0; i <= r1; ++i)
    for (k = c0; k <= c1; ++k) {
      rc = read_tile(j, i * across + k);
      if (rc != 0) return rc;
    }
  return 0;
}

int pakmora_reader_read(const pakmora_reader *r, pakmora_cache *cache, int index, int x, int y,
                        int width, int height, void *dst, size_t dst_stride, void *scratch,
                        size_t scratch_size) {
  pakmora_entry_info local;
  const pakmora_entry_info *info = &local;
  read_job j;
  uint64_t span, bytes;
  int rc;
  if (!r) return PAKMORA_ERR_ARGUMENT;
  if (cache) {
    cache_bind(cache, r);
    if (cache->priv_last.index == index && index >= 0) {
      info = &cache->priv_last;
    } else {
      rc = pakmora_reader_entry(r, index, &cache->priv_last);
      if (rc != 0) {
        cache->priv_last.index = -1;
        return rc;
      }
      info = &cache->priv_last;
    }
  } else {
    rc = pakmora_reader_entry(r, index, &local);
    if (rc != 0) return rc;
  }
  if (info->layout == PAKMORA_LAYOUT_JPEG) return PAKMORA_ERR_JPEG;
  if (x < 0 || y < 0 || width < 0 || height < 0) return PAKMORA_ERR_REGION;
  if ((int64_t)x + width > info->width || (int64_t)y + height > info->height)
    return PAKMORA_ERR_REGION;
  span = (uint64_t)(uint32_t)width * (uint32_t)info->bytes_per_pixel;
  bytes = span * (uint32_t)height;
  if (bytes > MAX_RESULT) return PAKMORA_ERR_REGION;
  if (bytes == 0) return 0;
  if (!dst) return PAKMORA_ERR_ARGUMENT;
  if (dst_stride < span && height > 1) return PAKMORA_ERR_REGION;
  if (!scratch) scratch_size = 0;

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
    case PAKMORA_LAYOUT_LZ4: rc = read_lz4(&j); break;
    default: rc = read_tiled(&j); break;
  }
  return rc != 0 ? rc : (int)bytes;
}
