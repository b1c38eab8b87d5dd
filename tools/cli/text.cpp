// SPDX-License-Identifier: MIT
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "builder.h"

namespace pakmora_cli {

// Makes text fit for a terminal: escapers for bytes that could disturb it, and a builder for a
// progress line cut to a given width. terminal_text escapes all but printable ASCII, tab, CR and
// LF, and shown_message passes its text through it after dropping a doubled line end.
std::string terminal_text(const char *bytes, size_t n) {
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if ((c >= 0x20 && c < 0x7f) || c == '\t' || c == '\r' || c == '\n') {
      s += char(c);
    } else {
      pakmora_builder::append_hex_escape(s, c);
    }
  }
  return s;
}

std::string one_line_text(const std::string &text) {
  std::string s;
  s.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass, so UTF-8 stays readable, while tab, CR and LF are escaped to keep
    // the text on one line.
    if (c < 0x20 || c == 0x7f)
      pakmora_builder::append_hex_escape(s, c);
    else
      s += ch;
  }
  return s;
}

std::string shown_message(const char *text) {
  size_t n = std::strlen(text);
  // The channel adds "\n" to a text that already ends in "\n" or "\r\n".
  if (n >= 2 && text[n - 1] == '\n' && text[n - 2] == '\n') --n;
  return terminal_text(text, n);
}

std::string progress_line(const std::string &label, uint32_t done, uint32_t total, int columns) {
  // Keeps filled at or below bar; otherwise bar - filled would wrap around.
  if (done > total) done = total;
  const unsigned percent = total ? unsigned(uint64_t(done) * 100 / total) : 0;
  char tail[48];
  std::snprintf(tail, sizeof tail, " %3u%% %u/%u", percent, done, total);
  const size_t room = columns > 1 ? size_t(columns - 1) : 0;
  const std::string numbers = tail;
  std::string name = label;
  // " [" + bar + "]" takes 3 more than the bar; a bar under 10 says nothing.
  size_t bar = 0;
  // With 80 columns, label "pack" and 5 of 10 done, room is 79 and the numbers take 10; 62 are
  // left, capped at 30, with 15 filled.
  if (room >= name.size() + numbers.size() + 3 + 10)
    bar = std::min<size_t>(30, room - name.size() - numbers.size() - 3);
  std::string line = name;
  if (bar) {
    const size_t filled = total ? size_t(uint64_t(done) * bar / total) : 0;
    line += " [" + std::string(filled, '#') + std::string(bar - filled, '.') + "]";
  }
  line += numbers;
  if (line.size() > room) line.erase(0, line.size() - room);  // the numbers matter most
  return line;
}

}  // namespace pakmora_cli
