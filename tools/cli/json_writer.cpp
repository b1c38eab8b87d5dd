// SPDX-License-Identifier: MIT
#include "json_writer.h"

namespace pakmora_cli {

namespace {

const char kHex[] = "0123456789abcdef";

void append_u_escape(std::string &out, uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 15];
}

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at p (n bytes left) with its code
// point in *cp, or 0 when the bytes there are not one.  The ranges of the
// second byte rule out overlong forms, surrogates and values above U+10FFFF.
size_t utf8_sequence(const uint8_t *p, size_t n, uint32_t *cp) {
  const uint8_t b = p[0];
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, *cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, *cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, *cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 1; i < len; ++i) {
    if (!is_continuation(p[i])) return 0;
    *cp = (*cp << 6) | (p[i] & 0x3F);
  }
  return len;
}

}  // namespace

void json_append_string(std::string &out, const char *s, size_t n) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(s);
  out += '"';
  for (size_t i = 0; i < n;) {
    const uint8_t b = p[i];
    if (b >= 0x20 && b < 0x7F) {
      if (b == '"' || b == '\\') out += '\\';
      out += char(b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      if (b == '\n')
        out += "\\n";
      else if (b == '\r')
        out += "\\r";
      else if (b == '\t')
        out += "\\t";
      else
        append_u_escape(out, b);
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t len = utf8_sequence(p + i, n - i, &cp);
    if (len == 0) {
      append_u_escape(out, 0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_u_escape(out, 0xD800 + (cp >> 10));
      append_u_escape(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
    i += len;
  }
  out += '"';
}

std::string json_string(const std::string &text) {
  std::string out;
  json_append_string(out, text.data(), text.size());
  return out;
}

std::string hex_bytes(const uint8_t *p, size_t n) {
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) s += kHex[p[i] >> 4], s += kHex[p[i] & 15];
  return s;
}

}  // namespace pakmora_cli
