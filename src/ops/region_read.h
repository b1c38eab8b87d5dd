// SPDX-License-Identifier: MIT
// Reading one picture, or a rectangle of it, from a pack file: the C
// extensions pakmora_find_entry and pakmora_read_region, and the pack
// handle (pakmora_pack_*) for hosts that read many rectangles, all over the
// reader (pakmora_reader.h).
//
// They run no job: each opens the file on its own and leaves the
// module-wide pack context, job outcome, messages and tile cache alone, so
// calls may overlap jobs and one another.
#ifndef PAKMORA_OPS_REGION_READ_H
#define PAKMORA_OPS_REGION_READ_H

#include <cstddef>

#include "pakmora.h"

namespace pakmora {

// See pakmora_find_entry.
int find_entry(const char *path, const char *name, int index, pakmora_entry *entry);

// See pakmora_read_region.
int read_region(const char *path, const char *name, int index, int x, int y, int width, int height,
                void *buffer, size_t capacity);

}  // namespace pakmora

#endif
