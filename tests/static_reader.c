// SPDX-License-Identifier: MIT
/* A C program linked against the static reader library alone (no shared
 * library, no LZ4 from the host beyond what the reader itself needs): it
 * opens a pack made here in memory, reads its one picture, and asks the
 * JPEG marker reader about a block, so that every kind of call the static
 * library exports is linked.  Exit status 0 when all agree. */
#include <stdio.h>
#include <string.h>

#include "pakmora_jpeg.h"
#include "pakmora_reader.h"

int main(void) {
  /* A raw pack of one 2 x 2 picture of type 30 (1 byte per pixel). */
  static const unsigned char pack[] = {
      'R', 'E', 'S', 0x19, 1, 0, 0,   0,   0,   0, 0, 0, 0, 0, 0, 0, /* header */
      32,  0,   0,   0,    8, 0, 30,  'd', 'o', 't', 0, 0, 0, 0, 0, 0, /* entry */
      2,   0,   2,   0,    1, 2, 3,   4}; /* size record, pixels */
  static const unsigned char not_jpeg[] = {0, 1, 2, 3};
  pakmora_reader reader;
  pakmora_jpeg_info jpeg;
  unsigned char pixels[4];
  if (pakmora_reader_open_memory(&reader, pack, sizeof pack) != 0) return 1;
  if (pakmora_reader_find(&reader, "dot") != 0) return 2;
  if (pakmora_reader_read(&reader, NULL, 0, 0, 0, 2, 2, pixels, 2, NULL, 0) != 4) return 3;
  if (memcmp(pixels, pack + 36, 4) != 0) return 4;
  if (pakmora_jpeg_inspect(not_jpeg, sizeof not_jpeg, &jpeg) != PAKMORA_ERR_MALFORMED) return 5;
  puts("static reader: ok");
  return 0;
}
