// SPDX-License-Identifier: MIT
/* Reads the entry ASSETS_LOGO of the pack the build made, through the reader
 * alone, and checks it against what the generated header says. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "assets.h"
#include "assets_hash.h"
#include "pakmora_reader.h"

// Keeps only the name of each row, in the order ASSETS_ENTRIES lists them. The index is dropped,
// so names[ASSETS_LOGO] is right only while the rows stand in index order.
#define NAME_OF(constant, index, name, type, width, height, bpp, stored) name,
static const char *const names[ASSETS_COUNT] = {ASSETS_ENTRIES(NAME_OF)};

// Returns 1 so that main can report and exit with failure in one statement.
static int fail(const char *what) {
  fprintf(stderr, "show_entry: %s\n", what);
  return 1;
}

int main(void) {
  // The spare byte exposes a file that is too long: it reads as ASSETS_PACK_SIZE + 1 and fails the
  // size check, where an exact buffer would cut it off unnoticed.
  static unsigned char pack[ASSETS_PACK_SIZE + 1];
  FILE *f = fopen(PACK_PATH, "rb");
  if (!f) return fail("cannot open the pack");
  size_t size = fread(pack, 1, sizeof pack, f);
  fclose(f);
  if (size != ASSETS_PACK_SIZE) return fail("the pack's size is not the header's");

  pakmora_reader reader;
  if (pakmora_reader_open_memory(&reader, pack, size) != 0) return fail("not a pack");
  if (pakmora_reader_count(&reader) != ASSETS_COUNT) return fail("entry count");
  pakmora_entry_info info;
  if (pakmora_reader_entry(&reader, ASSETS_LOGO, &info) != 0) return fail("entry");
  if (strcmp(info.name, names[ASSETS_LOGO]) != 0 || strcmp(info.name, "logo") != 0)
    return fail("the constant names another entry");
  if (info.type != ASSETS_LOGO_TYPE || info.width != ASSETS_LOGO_WIDTH ||
      info.height != ASSETS_LOGO_HEIGHT || info.stored != ASSETS_LOGO_STORED ||
      info.bytes_per_pixel != ASSETS_LOGO_BPP)
    return fail("the entry's facts differ from the header's");

  // Sized from the header's constants, which the checks above have matched to the entry; rows are
  // packed, with no padding between them.
  static unsigned char pixels[ASSETS_LOGO_WIDTH * ASSETS_LOGO_HEIGHT * ASSETS_LOGO_BPP];
  size_t scratch_size = pakmora_reader_scratch_size(&reader, ASSETS_LOGO);
  // malloc(0) may return NULL, so at least one byte is requested; the reader is still told the
  // real size.
  void *scratch = malloc(scratch_size ? scratch_size : 1);
  int got =
      pakmora_reader_read(&reader, NULL, ASSETS_LOGO, 0, 0, ASSETS_LOGO_WIDTH, ASSETS_LOGO_HEIGHT,
                          pixels, ASSETS_LOGO_WIDTH * ASSETS_LOGO_BPP, scratch, scratch_size);
  free(scratch);
  if (got != (int)sizeof pixels) return fail("the picture does not read");
  unsigned long sum = 0;
  for (size_t i = 0; i < sizeof pixels; ++i) sum += pixels[i];
  printf("%s: %dx%d, %d bytes stored, %d read, byte sum %lu, hash %016llx\n", names[ASSETS_LOGO],
         info.width, info.height, (int)info.stored, got, sum, (unsigned long long)ASSETS_PACK_HASH);
  // The sum is 0 when every pixel byte is 0.
  return sum == 0 ? fail("the picture is empty") : 0;
}
