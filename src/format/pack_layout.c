// SPDX-License-Identifier: MIT
/* Pack records and the type-code table (pakmora_format.h). */
#include "type_rows.h"
#include "pakmora_format.h"

void pakmora_write_header(uint8_t *p, const pakmora_pack_header *h) {
  int i;
  pakmora_put_u32(p, PAKMORA_PACK_MAGIC);
  pakmora_put_u16(p + 4, h->count);
  for (i = 0; i < 7; ++i) p[6 + i] = h->carried[i];
  p[13] = h->tiled;
  p[14] = h->tile_method;
  p[15] = h->carried[7];
}

int pakmora_set_entry(uint8_t *p, uint32_t offset, uint32_t length, uint8_t type) {
  if (length > PAKMORA_MAX_ENTRY_LENGTH) return 0;
  pakmora_put_u32(p, offset);
  pakmora_put_u16(p + 4, length & 0xFFFFu);
  p[6] = type;
  p[15] = (uint8_t)(length >> 16);
  return 1;
}

int pakmora_write_entry(uint8_t *p, const pakmora_entry_record *e) {
  int i;
  if (!pakmora_set_entry(p, e->offset, e->length, e->type)) return 0;
  for (i = 0; i < 8; ++i) p[7 + i] = (uint8_t)e->name[i];
  return 1;
}

void pakmora_write_size(uint8_t *p, const pakmora_size_record *s) {
  pakmora_put_u16(p, s->width);
  pakmora_put_u16(p + 2, s->height);
}

/* ---- the type codes --------------------------------------------------- */

/* Every named code and all its facts, at the row of its code (a row of
 * bpp 0 is no named code: one load finds a code's row, on a device's every
 * read); an unnamed code has 2 bytes per pixel, no flag, and maps to
 * itself.  `partner` is the code a renamed code compresses to, and the
 * origin of a compressed form (decompression maps back only the forms
 * flagged O).  `pf` is the pixel-format code a tiled picture of the type
 * gets (0: the code of its size, see pakmora_type_pixel_format).
 *
 *   code   bpp  partner  pf  flags */
#define R PAKMORA_TYPE_RENAMED
#define C PAKMORA_TYPE_COMPRESSED_FORM
#define O PAKMORA_TYPE_ONLY_COMPRESSED
const pakmora_type_row pakmora_type_rows[PAKMORA_TYPE_ROWS] = {
    [1] = {2, 14, 1, R},
    [5] = {3, 0, 0, 0},
    [6] = {2, 0, 6, 0},
    [8] = {3, 0, 0, 0},
    [10] = {3, 0, 7, 0},
    [11] = {4, 15, 4, R},
    [12] = {3, 0, 0, 0},
    [13] = {4, 0, 0, 0},
    [14] = {2, 1, 0, C | O},
    [15] = {4, 11, 0, C | O},
    [30] = {1, 31, 5, R},
    [31] = {1, 30, 0, C | O},
    [32] = {3, 33, 3, R},
    [33] = {3, 32, 0, C | O},
    [34] = {2, 35, 0, R},
    [35] = {2, 34, 0, C},
    [36] = {2, 37, 6, R},
    [37] = {2, 36, 0, C},
    [38] = {2, 0, 0, PAKMORA_TYPE_JPEG_BLOCK},
    [39] = {2, 0, 0, PAKMORA_TYPE_TILED_PICTURE},
};
#undef R
#undef C
#undef O

static const struct pakmora_type_row *type_row(int type) {
  const struct pakmora_type_row *t =
      type >= 0 && type < PAKMORA_TYPE_ROWS ? &pakmora_type_rows[type] : 0;
  return t && t->bpp ? t : 0;
}

int pakmora_type_bytes_per_pixel(int type) {
  const struct pakmora_type_row *t = type_row(type);
  return t ? t->bpp : 2;
}

int pakmora_type_flags(int type) {
  const struct pakmora_type_row *t = type_row(type);
  return t ? t->flags : 0;
}

/* The partner when the row has one of the flags in `when`, else type. */
static int partner(int type, int when) {
  const struct pakmora_type_row *t = type_row(type);
  return t && (t->flags & when) ? t->partner : type;
}

int pakmora_type_compressed(int type) { return partner(type, PAKMORA_TYPE_RENAMED); }
int pakmora_type_decompressed(int type) { return partner(type, PAKMORA_TYPE_ONLY_COMPRESSED); }
int pakmora_type_origin(int type) { return partner(type, PAKMORA_TYPE_COMPRESSED_FORM); }

/* ---- pixel formats ---------------------------------------------------- */

/* code 1..7: its bytes per pixel, and the type code it stands for. */
static const uint8_t format_bytes[8] = {0, 2, 3, 3, 4, 1, 2, 3};
static const uint8_t format_type[8] = {0, 1, 34, 32, 11, 30, 36, 10};
/* bytes per pixel 1..4: the code of that size */
static const uint8_t format_of_size[5] = {0, 5, 1, 2, 4};

int pakmora_pixel_format_bytes(int code) { return code >= 1 && code <= 7 ? format_bytes[code] : 0; }

int pakmora_pixel_format_type(int code) {
  return code >= 1 && code <= 7 ? format_type[code] : code;
}

int pakmora_type_pixel_format(int type) {
  const struct pakmora_type_row *t = type_row(type);
  return t && t->pf ? t->pf : format_of_size[t ? t->bpp : 2];
}
