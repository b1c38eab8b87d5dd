// Little-endian byte access.  Every stored record (pack header, entry table,
// size records, tiled picture headers and tile records) is read and written
// through these, never by casting a pointer to a wider type.
#ifndef PAKMORA_FORMAT_LE_H
#define PAKMORA_FORMAT_LE_H

#include <cstdint>

namespace pakmora {

inline uint16_t get_u16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

inline uint32_t get_u32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void put_u16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline void put_u32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace pakmora

#endif
