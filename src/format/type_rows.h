/* SPDX-License-Identifier: MIT */
/* The rows of the type-code table (pack_layout.c holds the table and says
 * what its columns mean), for the one caller that cannot afford a call per
 * read: the reader's quick path.  Everyone else asks through the calls of
 * include/pakmora_format.h. */
#ifndef PAKMORA_FORMAT_TYPE_ROWS_H
#define PAKMORA_FORMAT_TYPE_ROWS_H

#include <stdint.h>
#include <string.h>

#include "pakmora_format.h"

typedef struct pakmora_type_row {
  uint8_t bpp, partner, pf, flags; /* bpp 0: no named code */
} pakmora_type_row;

/* Hidden where the compiler knows visibility: no export of the library,
 * and in a position-independent build a load relative to the code, not
 * through a global offset table (which a freestanding link may not have). */
#if defined(__GNUC__) && !defined(_WIN32)
#define PAKMORA_TYPE_ROWS_HIDDEN __attribute__((visibility("hidden")))
#else
#define PAKMORA_TYPE_ROWS_HIDDEN
#endif
#define PAKMORA_TYPE_ROWS 40
extern PAKMORA_TYPE_ROWS_HIDDEN const pakmora_type_row pakmora_type_rows[PAKMORA_TYPE_ROWS];

/* A code's bytes per pixel in bits 0 to 7 and its PAKMORA_TYPE_* flags in
 * bits 24 to 31 (the bits between say nothing): in a load or two, the
 * row's four bytes as one word where the compiler knows them to be
 * little-endian. */
#define PAKMORA_FACT_FLAG(flag) ((uint32_t)(flag) << 24)
static inline uint32_t pakmora_type_facts(int type) {
  if ((unsigned)type < PAKMORA_TYPE_ROWS) {
    const pakmora_type_row *t = &pakmora_type_rows[type];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t row;
    memcpy(&row, t, sizeof row);
    if (row & 0xFFu) return row;
#else
    if (t->bpp) return t->bpp | (uint32_t)t->flags << 24;
#endif
  }
  return 2u; /* an unnamed code */
}

#endif
