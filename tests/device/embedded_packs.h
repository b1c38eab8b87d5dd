// SPDX-License-Identifier: MIT
/* The packs a device firmware carries, from packs.S (made by the Makefile
 * from the pack folder): the test firmware's and the benchmark's. */
#ifndef PAKMORA_DEVICE_EMBEDDED_PACKS_H
#define PAKMORA_DEVICE_EMBEDDED_PACKS_H

#include <stdint.h>

typedef struct embedded_pack {
  const char *name;
  const unsigned char *data;
  uint32_t size;
} embedded_pack;
extern const embedded_pack embedded_packs[];
extern const uint32_t embedded_pack_count;

#endif
