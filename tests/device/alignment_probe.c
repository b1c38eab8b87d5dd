// SPDX-License-Identifier: MIT
/* A word load from p, wherever p points: compiled with the reader's
 * alignment check (startup_flash.c calls it once, misaligned, to see the
 * check trap).  Alone in its file, so that nothing else carries the check. */
#include <stdint.h>

uint32_t alignment_probe_load(const void *p);

__attribute__((noinline)) uint32_t alignment_probe_load(const void *p) {
  return *(const volatile uint32_t *)p;
}
