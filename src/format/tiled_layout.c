// SPDX-License-Identifier: MIT
/* Tiled-picture records (pakmora_format.h). */
#include "pakmora_format.h"

// Fields are put one by one in little-endian order, so struct padding and host byte order never
// reach the 16 bytes.
void pakmora_write_tiled_header(uint8_t *p, const pakmora_tiled_header *h) {
  pakmora_put_u32(p, h->magic);
  pakmora_put_u16(p + 4, h->width);
  pakmora_put_u16(p + 6, h->height);
  pakmora_put_u16(p + 8, h->tile_width);
  pakmora_put_u16(p + 10, h->tile_height);
  p[12] = h->pixel_format;
  p[13] = h->bytes_per_pixel;
  pakmora_put_u16(p + 14, h->tile_count);
}

// Two 32-bit fields fill the 8 bytes, leaving no gap.
void pakmora_write_tile_record(uint8_t *p, const pakmora_tile_record *t) {
  pakmora_put_u32(p, t->payload_offset);
  pakmora_put_u32(p + 4, t->payload_length);
}
