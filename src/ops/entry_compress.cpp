// SPDX-License-Identifier: MIT
// pakmora_compress_entry: the per-entry step of compression, for hosts that
// lay out the compressed pack themselves (the builder compresses each
// picture as soon as it is made).  The entry's bytes are the caller's; the
// coder owns the scratch and the output.
//
// What compression reads of a raw entry, from its offset:
//
//   +0  u16 width, u16 height          the size record
//   +4  u16 tile_width, u16 tile_height only in a tiled pack, not for type 38
//   ..  payload: length - 4 bytes
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "format/pack_format.h"
#include "ops/operations.h"
#include "pakmora.h"
#include "runtime/entry_pipeline.h"
#include "runtime/job_io.h"
#include "runtime/worker_pool.h"

struct pakmora_entry_coder {
  pakmora::WorkerSpace space;
  uint8_t *out = nullptr;  // the last result, freed on the next call
  char error[256] = "";
  std::vector<pakmora::HeldEffect> said;  // the last entry's messages
  bool auto_tiles = false;                // PAKMORA_TILES_AUTO
};

extern "C" {

pakmora_entry_coder *pakmora_entry_coder_new(void) {
  pakmora_entry_coder *c = new (std::nothrow) pakmora_entry_coder;
  if (!c) return nullptr;
  c->space.lz4.ready = false;
  pakmora::tile_cache_clear(c->space.cache);
  return c;
}

void pakmora_entry_coder_free(pakmora_entry_coder *coder) {
  if (!coder) return;
  std::free(coder->out);
  delete coder;
}

int pakmora_entry_coder_set_tiles(pakmora_entry_coder *coder, int tiles) {
  if (!coder || (tiles != PAKMORA_TILES_HEADER && tiles != PAKMORA_TILES_AUTO))
    return PAKMORA_ERR_ARGUMENT;
  coder->auto_tiles = tiles == PAKMORA_TILES_AUTO;
  return PAKMORA_OK;
}

const char *pakmora_entry_coder_error(const pakmora_entry_coder *coder) {
  return coder ? coder->error : "no coder";
}

int pakmora_entry_coder_message(const pakmora_entry_coder *coder, int index, int *channel,
                                const char **text) {
  if (!coder || !channel || !text || index < 0 || size_t(index) >= coder->said.size()) return 0;
  *channel = coder->said[size_t(index)].code;
  *text = coder->said[size_t(index)].text.c_str();
  return 1;
}

int pakmora_compress_entry(pakmora_entry_coder *coder, int tiled, int tile_method,
                           const uint8_t *record, const uint8_t *block, size_t block_size,
                           const uint8_t **payload, uint32_t *payload_size, int *stored_type) {
  using namespace pakmora;
  if (!coder || !record || !block || !payload || !payload_size || !stored_type) {
    if (coder) std::snprintf(coder->error, sizeof coder->error, "a null argument");
    return PAKMORA_ERR_ARGUMENT;
  }
  const PackEntry e = read_entry(record);
  const uint32_t length = e.length;
  const int type = e.type;
  if (length < 4) {
    std::snprintf(coder->error, sizeof coder->error, "entry %s: stored length %u is below 4",
                  e.name, length);
    return PAKMORA_ERR_NOT_PACK;
  }
  coder->error[0] = '\0';
  coder->said.clear();
  std::free(coder->out);
  coder->out = nullptr;
  const bool fields = tiled != 0 && type != kTypeJpeg;
  const size_t head = kSizeRecord + (fields ? 4 : 0);
  if (block_size < head || block_size - head < length - 4) {
    std::snprintf(coder->error, sizeof coder->error, "entry %s: %u bytes, %llu given", e.name,
                  length, static_cast<unsigned long long>(block_size));
    return PAKMORA_ERR_ARGUMENT;
  }
  EntryTask t{};
  t.entry = e;
  t.size_record = block;
  if (fields) std::memcpy(t.head, block, 8);
  t.read = length - 4;
  // The task reads the caller's bytes in place: its input buffer is handed
  // back before the task frees its buffers.
  t.buf.in = const_cast<uint8_t *>(block + head);
  HeldEffects held{};
  const ConvertSpace space{
      CodecSpace{&coder->space.scratch, &coder->space.lz4, &coder->space.cache}, nullptr};
  const int rc = compress_one_entry(uint8_t(tiled), uint8_t(tile_method), coder->auto_tiles,
                                    Report{nullptr, &held}, t, space);
  t.buf.in = nullptr;
  coder->out = t.buf.out;
  t.buf.out = nullptr;
  if (rc) {
    for (const HeldEffect &e : held.effects)
      if (e.kind == HeldEffect::kFailure)
        std::snprintf(coder->error, sizeof coder->error, "%s", e.text.c_str());
    return rc;
  }
  if (uint64_t(t.length) + 4 > kMaxEntryLength) {
    std::snprintf(coder->error, sizeof coder->error,
                  "entry %s: new length %llu does not fit in 24 bits", e.name,
                  static_cast<unsigned long long>(t.length) + 4);
    return PAKMORA_ERR_TOO_LONG;
  }
  // What compression says of the entry, then its line (as say() sends it,
  // with its added newline).
  for (HeldEffect &m : held.effects)
    if (m.kind == HeldEffect::kMessage) coder->said.push_back(std::move(m));
  char line[64];
  std::snprintf(line, sizeof line, "%s %d -> %d (%d%%)\r\n\n", e.name, int32_t(t.read),
                int32_t(t.length), ratio(t.length, t.read));
  coder->said.push_back(HeldEffect{HeldEffect::kMessage, PAKMORA_CHANNEL_DEBUG, line});
  *payload = t.read == 0 && t.length == 0 ? block + head : t.payload;
  *payload_size = t.length;
  *stored_type = t.type;
  return PAKMORA_OK;
}

}  // extern "C"
