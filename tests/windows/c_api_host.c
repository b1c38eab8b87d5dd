// SPDX-License-Identifier: MIT
/* A C program of the kind an MSVC project builds against pakmora.dll: the
 * C API alone, linked through an import library made from the DLL's .def
 * (scripts/windows-test.sh makes one with dlltool and links this against it,
 * not against the MinGW build's own libpakmora.dll.a).
 *
 *   c_api_host IN.pack OUT_DIR
 *
 * Compresses IN into OUT_DIR/compressed.pack, decompresses that into
 * OUT_DIR/restored.pack, writes the listing OUT_DIR/listing.txt, and prints
 * the version, the first entry's facts and a sum of its top-left pixels, so
 * that the native run of the same calls can be compared line for line. */
#include <stdio.h>
#include <string.h>

#include "pakmora.h"

/* The jobs' messages are not what is compared. */
static void quiet(int channel, const char *text, void *user) {
  (void)channel, (void)text, (void)user;
}

static int fail(const char *what, int status) {
  fprintf(stderr, "c_api_host: %s: %s (%s)\n", what, pakmora_status_name(status),
          pakmora_job_error());
  return 1;
}

int main(int argc, char **argv) {
  char compressed[1024], restored[1024], listing[1024];
  pakmora_options options;
  pakmora_entry entry;
  unsigned char pixels[8 * 8 * 4];
  unsigned long sum = 0;
  int rc, w, h, i;
  if (argc != 3) {
    fprintf(stderr, "usage: c_api_host IN.pack OUT_DIR\n");
    return 2;
  }
  snprintf(compressed, sizeof compressed, "%s/compressed.pack", argv[2]);
  snprintf(restored, sizeof restored, "%s/restored.pack", argv[2]);
  snprintf(listing, sizeof listing, "%s/listing.txt", argv[2]);
  memset(&options, 0, sizeof options);
  options.workers = 2;
  options.sink = quiet;

  printf("version %s\n", pakmora_version());
  printf("type 1: %d bytes a pixel, pixel format %d\n", pakmora_type_bytes_per_pixel(1),
         pakmora_type_pixel_format(1));
  if ((rc = pakmora_compress_file(argv[1], compressed, &options)) != PAKMORA_OK)
    return fail("compress", rc);
  if ((rc = pakmora_decompress_file(compressed, restored, &options)) != PAKMORA_OK)
    return fail("decompress", rc);
  if ((rc = pakmora_list_file(compressed, listing, &options)) != PAKMORA_OK)
    return fail("list", rc);
  if ((rc = pakmora_find_entry(compressed, NULL, 0, &entry)) != PAKMORA_OK)
    return fail("find entry 0", rc);
  w = entry.width < 8 ? entry.width : 8;
  h = entry.height < 8 ? entry.height : 8;
  rc = pakmora_read_region(compressed, NULL, 0, 0, 0, w, h, pixels, sizeof pixels);
  if (rc < 0) return fail("read region", rc);
  for (i = 0; i < rc; ++i) sum += pixels[i];
  printf("entry 0 \"%s\": type %d, %dx%d, %d bytes a pixel; top-left %dx%d sums to %lu\n",
         entry.name, entry.type, entry.width, entry.height, entry.bytes_per_pixel, w, h, sum);
  printf("unknown status: %s\n", pakmora_status_name(12345));
  return 0;
}
