// SPDX-License-Identifier: MIT
/* The consumer firmware: reads every entry the generated header names from
 * the pack in flash, whole, and prints its name and the CRC-32 of its pixels
 * as the host's pakmora-device-sums prints them ("NAME whole crc32 X"). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "assets.h"
#include "assets_hash.h"
#include "entry_sums.h"
#include "pakmora_reader.h"

extern const unsigned char assets_pack[];
extern const uint32_t assets_pack_size;

#define INDEX_OF(constant, index, name, type, width, height, bpp, stored) index,
static const int entries[ASSETS_COUNT] = {ASSETS_ENTRIES(INDEX_OF)};

int main(void) {
  pakmora_reader reader;
  int i, failures = 0;
  if (assets_pack_size != ASSETS_PACK_SIZE ||
      pakmora_reader_open_memory(&reader, assets_pack, assets_pack_size) != 0 ||
      pakmora_reader_count(&reader) != ASSETS_COUNT) {
    printf("FAIL the pack does not open as the header says\n");
    return 1;
  }
  for (i = 0; i < ASSETS_COUNT; ++i) {
    pakmora_entry_info info;
    const size_t scratch_size = pakmora_reader_scratch_size(&reader, entries[i]);
    size_t row;
    unsigned char *pixels, *scratch;
    int got;
    if (pakmora_reader_entry(&reader, entries[i], &info) != 0) {
      printf("FAIL entry %d\n", entries[i]);
      ++failures;
      continue;
    }
    row = (size_t)info.width * (size_t)info.bytes_per_pixel;
    pixels = (unsigned char *)malloc(row * (size_t)info.height + 1);
    scratch = (unsigned char *)malloc(scratch_size + 1);
    if (!pixels || !scratch) {
      printf("FAIL out of memory\n");
      return 1;
    }
    got = pakmora_reader_read(&reader, NULL, entries[i], 0, 0, info.width, info.height, pixels, row,
                              scratch, scratch_size);
    if (got < 0)
      printf("%s whole error %d\n", info.name, got);
    else
      printf("%s whole crc32 %08lx\n", info.name,
             (unsigned long)entry_sums_crc32(0, pixels, (size_t)got));
    free(pixels);
    free(scratch);
  }
  return failures ? 1 : 0;
}
