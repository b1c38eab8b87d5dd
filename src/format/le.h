// SPDX-License-Identifier: MIT
// Little-endian byte access for the C++ layers: the format layer's helpers
// (pakmora_format.h) under short names.
#ifndef PAKMORA_FORMAT_LE_H
#define PAKMORA_FORMAT_LE_H

#include <cstdint>

#include "pakmora_format.h"

namespace pakmora {

inline uint16_t get_u16(const uint8_t *p) { return uint16_t(pakmora_get_u16(p)); }
inline uint32_t get_u32(const uint8_t *p) { return pakmora_get_u32(p); }
inline void put_u16(uint8_t *p, uint32_t v) { pakmora_put_u16(p, v); }
inline void put_u32(uint8_t *p, uint32_t v) { pakmora_put_u32(p, v); }

}  // namespace pakmora

#endif
