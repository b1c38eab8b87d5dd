// The one open pack: input stream, output stream, and the input's header,
// entry table and size records, loaded by res_pic_open and released by
// res_pic_close.  Every Pakmora object shares it; one job at a time.
#ifndef PAKMORA_PACK_CONTEXT_H
#define PAKMORA_PACK_CONTEXT_H

#include <cstdint>
#include <cstdio>

namespace pakmora {

struct PackContext {
  std::FILE *in_file;
  std::FILE *out_file;
  int32_t in_size;   // bytes in the input pack
  int32_t out_size;  // bytes an operation wrote; 0 means none
  uint8_t *header;   // 16 bytes as read
  uint8_t *entries;  // count * 16 bytes as read; lengths recomputed on request
  uint8_t *sizes;    // count * 4 bytes: each entry's EntrySize, table order
};

extern PackContext g_pack;

// Number of entries of the loaded pack (0 when no header is held).
uint16_t pack_count();

// Loads in_path and opens out_path; see Pakmora::res_pic_open.
// Returns 0, -1 (a file cannot be opened) or -2 (not a pack).  The context is
// left partly filled on failure; res_pic_close releases it.
int res_pic_open(const char *in_path, const char *out_path, bool recompute);

// Reports the sizes, frees the buffers, closes both files.  Returns 0.
int res_pic_close();

}  // namespace pakmora

#endif
