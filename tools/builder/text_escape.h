// SPDX-License-Identifier: MIT
// Bytes of a name as text a person can read: every tool that shows pack
// names writes the same "\xNN" for a byte outside printable ASCII.
#ifndef PAKMORA_BUILDER_TEXT_ESCAPE_H
#define PAKMORA_BUILDER_TEXT_ESCAPE_H

#include <string>

namespace pakmora_builder {

// Appends "\xNN", two lower-case hex digits.
inline void append_hex_escape(std::string &out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += '\\';
  out += 'x';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace pakmora_builder

#endif
