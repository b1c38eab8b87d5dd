#include "text.h"

#include <cstdio>
#include <cstring>

namespace pakmora_cli {

std::string terminal_text(const char *bytes, size_t n) {
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if ((c >= 0x20 && c < 0x7f) || c == '\t' || c == '\r' || c == '\n') {
      s += char(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  return s;
}

std::string shown_message(const char *text) {
  size_t n = std::strlen(text);
  // The channel adds "\n" to a text that already ends in "\n" or "\r\n".
  if (n >= 2 && text[n - 1] == '\n' && text[n - 2] == '\n') --n;
  return terminal_text(text, n);
}

}  // namespace pakmora_cli
