/*
 * Unpacks and patches the 16-byte entry records of a pack, and maps type codes to their paired
 * codes and back.
 */
#include "format/pack_format.h"

#include <cstring>

namespace pakmora {

PackEntry read_entry(const uint8_t *p) {
  PackEntry e;
  e.offset = get_u32(p);
  // Byte 15 holds length bits 16..23: a low half of 0x2345 with 1 there gives 0x12345.
  e.length = get_u16(p + 4) | (uint32_t(p[15]) << 16);
  e.type = p[6];
  std::memcpy(e.name, p + 7, 8);
  e.name[8] = '\0';
  return e;
}

void write_entry(uint8_t *p, uint32_t offset, uint32_t length, uint8_t type) {
  put_u32(p, offset);
  put_u16(p + 4, length & 0xFFFF);
  p[6] = type;
  p[15] = uint8_t(length >> 16);
}

// Codes without a pair pass through, so a second call changes nothing: 1 gives 14, and 14 stays
// 14.
int compress_type(int type) {
  switch (type) {
    case 1: return 14;
    case 11: return 15;
    case 30: return 31;
    case 32: return 33;
    case 34: return 35;
    case 36: return 37;
    default: return type;
  }
}

// 35 and 37 are not mapped back: packs rely on them staying as they are.
int decompress_type(int type) {
  switch (type) {
    case 14: return 1;
    case 15: return 11;
    case 31: return 30;
    case 33: return 32;
    default: return type;
  }
}

}  // namespace pakmora
