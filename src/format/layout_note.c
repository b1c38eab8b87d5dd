// SPDX-License-Identifier: MIT
/* The layout note in a pack's maker bytes (pakmora_layouts.h). */
#include "pakmora_layouts.h"

/* Name and pixel size of each layout, by value. */
static const struct {
  const char *name;
  uint8_t bytes;
} kLayouts[PAKMORA_PIXELS_COUNT] = {
    {"unknown", 0},  {"gray8", 1},    {"a8", 1},       {"rgb565", 2}, {"rgb565be", 2},
    {"bgr565", 2},   {"rgb565a8", 3}, {"rgb888", 3},   {"bgr888", 3}, {"argb8888", 4},
    {"rgba8888", 4}, {"bgra8888", 4}, {"abgr8888", 4}, {"i8", 1},
};

enum { kMarker0 = 'L', kMarker1 = 'Y', kVersion = 1 };

int pakmora_pixels_bytes(int layout) {
  return layout > 0 && layout < PAKMORA_PIXELS_COUNT ? kLayouts[layout].bytes : 0;
}

const char *pakmora_pixels_name(int layout) {
  return layout > 0 && layout < PAKMORA_PIXELS_COUNT ? kLayouts[layout].name : kLayouts[0].name;
}

/* CRC-8, polynomial x^8 + x^2 + x + 1, start 0, no final xor. */
static uint8_t crc8(const uint8_t *p, int n) {
  uint8_t c = 0;
  int i, k;
  for (i = 0; i < n; ++i) {
    c = (uint8_t)(c ^ p[i]);
    for (k = 0; k < 8; ++k) c = (uint8_t)(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
  }
  return c;
}

/* A layout byte fits slot k (pixels of k + 1 bytes) when it is 0 or of that size. */
static int fits(uint8_t layout, int k) {
  return layout == 0 || pakmora_pixels_bytes(layout) == k + 1;
}

int pakmora_layout_note_read(const uint8_t header[16], uint8_t layouts[4]) {
  int k;
  for (k = 0; k < 4; ++k) layouts[k] = 0;
  if (header[6] != kMarker0 || header[7] != kMarker1 || header[8] != kVersion) return 0;
  if (crc8(header + 6, 7) != header[15]) return 0;
  for (k = 0; k < 4; ++k)
    if (!fits(header[9 + k], k)) return 0;
  for (k = 0; k < 4; ++k) layouts[k] = header[9 + k];
  return 1;
}

int pakmora_layout_note_write(uint8_t header[16], const uint8_t layouts[4]) {
  int k;
  for (k = 0; k < 4; ++k)
    if (!fits(layouts[k], k)) return -1;
  header[6] = kMarker0;
  header[7] = kMarker1;
  header[8] = kVersion;
  for (k = 0; k < 4; ++k) header[9 + k] = layouts[k];
  header[15] = crc8(header + 6, 7);
  return 0;
}
