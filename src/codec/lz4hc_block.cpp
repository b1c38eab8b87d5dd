// SPDX-License-Identifier: MIT
#include "codec/lz4hc_block.h"

namespace pakmora {

int lz4hc_compress_block(Lz4State &state, const uint8_t *source, int n, uint8_t *destination,
                         int capacity) {
  if (n <= 0 || capacity <= 0) return 0;
  // A zero-filled state has ready false, so its first block pays for the full setup and later ones
  // only for the reset.
  if (!state.ready) {
    LZ4_initStreamHC(&state.stream, sizeof state.stream);
    state.ready = true;
  }
  LZ4_resetStreamHC_fast(&state.stream, kLz4Level);
  const int r = LZ4_compress_HC_continue(&state.stream, reinterpret_cast<const char *>(source),
                                         reinterpret_cast<char *>(destination), n, capacity);
  // Folds the library's failure results into 0.
  return r > 0 ? r : 0;
}

}  // namespace pakmora
