// SPDX-License-Identifier: MIT
// Opening and closing a job's pack: the input's header, entry table and
// size records loaded, the output opened; everything released at the end.
#ifndef PAKMORA_RUNTIME_PACK_OPEN_H
#define PAKMORA_RUNTIME_PACK_OPEN_H

#include <cstdint>

#include "runtime/job.h"

namespace pakmora {

// Number of entries of the loaded pack (0 when no header is held).
uint16_t pack_count(const Job &job);

// Loads in_path and opens out_path into job.pack; see Pakmora::res_pic_open.
// Returns 0, -1 (a file cannot be opened) or -2 (not a pack).  The context is
// left partly filled on failure; pack_close releases it.
int pack_open(Job &job, const char *in_path, const char *out_path, bool recompute);

// Reports the sizes, frees the buffers, closes both files.  Returns 0.
int pack_close(Job &job);

}  // namespace pakmora

#endif
