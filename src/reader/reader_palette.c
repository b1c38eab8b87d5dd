// SPDX-License-Identifier: MIT
/* pakmora_reader_palette: the palette entry of an i8 picture, by the rule
 * of docs/format.md ("Palettes of indexed pictures"), from the reader's
 * public calls and the pack's layout note alone.
 *
 *   palette: 4-byte pixels whose note layout is bgra8888 (or none: the
 *            default), height 1, width 1 to 256
 *   own:     the entry right after the picture, named as its first 7 name
 *            bytes and '~'
 *   shared:  else the nearest palette before it whose name does not end
 *            in '~' */
#include "pakmora_layouts.h"
#include "pakmora_reader.h"

enum { kMaxColours = 256 };

/* Whether e is a palette, its 4-byte pixels shown as noted4 (0: default). */
static int is_palette(const pakmora_entry_info *e, uint8_t noted4) {
  return e->layout != PAKMORA_LAYOUT_JPEG && e->bytes_per_pixel == 4 &&
         (noted4 == PAKMORA_PIXELS_UNKNOWN || noted4 == PAKMORA_PIXELS_BGRA8888) &&
         e->height == 1 && e->width >= 1 && e->width <= kMaxColours;
}

/* Whether name (NUL-ended, at most 8 bytes) is picture's own palette's. */
static int own_name(const char *name, const char *picture) {
  int k = 0;
  for (; k < 7 && picture[k] != '\0'; ++k)
    if (name[k] != picture[k]) return 0;
  return name[k] == '~' && name[k + 1] == '\0';
}

static int ends_in_tilde(const char *name) {
  int n = 0;
  while (n < 8 && name[n] != '\0') ++n;
  return n > 0 && name[n - 1] == '~';
}

int pakmora_reader_palette(const pakmora_reader *r, int index) {
  pakmora_entry_info picture, e;
  uint8_t header[16], noted[4];
  int status = pakmora_reader_entry(r, index, &picture);
  if (status != PAKMORA_OK) return status;
  if (pakmora_reader_header(r, header) != PAKMORA_OK) return PAKMORA_ERR_ARGUMENT;
  if (!pakmora_layout_note_read(header, noted) || noted[0] != PAKMORA_PIXELS_I8 ||
      picture.layout == PAKMORA_LAYOUT_JPEG || picture.bytes_per_pixel != 1)
    return PAKMORA_ERR_ARGUMENT; /* no i8 picture */
  if (index + 1 < pakmora_reader_count(r)) {
    e.name[0] = '\0'; /* named also when it fails, unless the table cannot be read */
    status = pakmora_reader_entry(r, index + 1, &e);
    if (own_name(e.name, picture.name)) {
      if (status != PAKMORA_OK) return PAKMORA_ERR_NO_ENTRY; /* its own, unreadable */
      if (is_palette(&e, noted[3])) return index + 1;
    }
  }
  for (int i = index - 1; i >= 0; --i)
    if (pakmora_reader_entry(r, i, &e) == PAKMORA_OK && is_palette(&e, noted[3]) &&
        !ends_in_tilde(e.name))
      return i;
  return PAKMORA_ERR_NO_ENTRY;
}
