// SPDX-License-Identifier: MIT
// The whole-pack operations.  Each runs one job on the Job it is given:
// pack_open, the entries in table order, pack_close, and records its outcome
// in job.outcome.  Paths may be null: the job then reports it and does
// nothing but close.
#ifndef PAKMORA_OPS_OPERATIONS_H
#define PAKMORA_OPS_OPERATIONS_H

#include "runtime/job.h"

namespace pakmora {

// auto_tiles: in a tiled pack each picture takes the tile method that stores
// it smallest, and the output header's tile method the most used one.
void compress_pack(Job &job, const char *in_path, const char *out_path, bool write_pack,
                   bool auto_tiles = false);
void decompress_pack(Job &job, const char *in_path, const char *out_path);
// One entry's compression, its bytes read (t.read payload bytes at
// t.buf.in; t.head its size and tile size in a tiled pack): sets t.payload,
// t.length and t.type.  What compress_pack does per entry (auto_tiles: a
// tiled picture by its smallest method, as with PAKMORA_TILES_AUTO).
struct EntryTask;
struct ConvertSpace;
int compress_one_entry(uint8_t tiled, uint8_t tile_method, bool auto_tiles, Report to, EntryTask &t,
                       const ConvertSpace &space);

void list_pack(Job &job, const char *in_path, const char *out_path);

// The listing's lines handed to a host's receiver instead of a file (no
// output is opened); a receiver that fails fails the job.
struct ListReceiver {
  pakmora_write_fn write;
  void *user;
};
void list_pack_to(Job &job, const char *in_path, const ListReceiver &to);

}  // namespace pakmora

#endif
