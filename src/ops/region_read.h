// Reading one picture, or a rectangle of it, straight from a pack file: the
// C extensions pakmora_find_entry and pakmora_read_region (pakmora.h).
//
// They run no job.  Each call opens the file on a stream of its own, decodes
// tiles through a slot of its own, and leaves the module-wide pack context,
// job outcome, messages and tile cache alone, so calls may overlap jobs and
// one another.
#ifndef PAKMORA_OPS_REGION_READ_H
#define PAKMORA_OPS_REGION_READ_H

#include <cstddef>

#include "codec/tile_decoder.h"
#include "pakmora.h"

namespace pakmora {

// See pakmora_find_entry.
int find_entry(const char *path, const char *name, int index, pakmora_entry *entry);

// See pakmora_read_region.  counts, when not null, is set on every return:
// the tiles of a tiled picture the rectangle used and decoded (zero for the
// other layouts, which have no tiles).
int read_region(const char *path, const char *name, int index, int x, int y, int width, int height,
                void *buffer, size_t capacity, TileCounts *counts = nullptr);

}  // namespace pakmora

#endif
