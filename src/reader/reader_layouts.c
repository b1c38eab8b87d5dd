// SPDX-License-Identifier: MIT
/* pakmora_reader_pixel_layout: an entry's layout from the pack's note. */
#include "pakmora_layouts.h"
#include "pakmora_reader.h"

// Picks the entry's layout from four codes in the pack header's note by its pixel size alone, so
// non-JPEG entries of equal pixel size share one answer.
int pakmora_reader_pixel_layout(const pakmora_reader *r, int index) {
  pakmora_entry_info info;
  uint8_t header[16], layouts[4];
  int status = pakmora_reader_entry(r, index, &info);
  if (status != PAKMORA_OK) return status;
  if (info.layout == PAKMORA_LAYOUT_JPEG) return PAKMORA_PIXELS_UNKNOWN;
  if (pakmora_reader_header(r, header) != PAKMORA_OK) return PAKMORA_ERR_ARGUMENT;
  if (!pakmora_layout_note_read(header, layouts)) return PAKMORA_PIXELS_UNKNOWN;
  // Keeps the index below inside layouts: sizes 1 to 4 map to slots 0 to 3.
  if (info.bytes_per_pixel < 1 || info.bytes_per_pixel > 4) return PAKMORA_PIXELS_UNKNOWN;
  return layouts[info.bytes_per_pixel - 1];
}
