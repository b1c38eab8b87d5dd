// SPDX-License-Identifier: MIT
// Text from a pack on the tool's own streams.  Entry names and paths inside
// the library's messages and listings are bytes of any value; on a terminal
// an escape sequence among them would be obeyed, so they are shown escaped.
#ifndef PAKMORA_CLI_TEXT_H
#define PAKMORA_CLI_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pakmora_cli {

// bytes as printable text: printable ASCII, tab, CR and LF as they stand,
// every other byte (control bytes, DEL, bytes from 0x80) as \xNN.
std::string terminal_text(const char *bytes, size_t n);

// text on one line: control bytes (line breaks, tab, escape) and DEL as
// \xNN, every other byte as it stands (UTF-8 kept), for a message that
// quotes what the user typed.
std::string one_line_text(const std::string &text);

// A library message as -v shows it: once, escaped, without the newline the
// library's debug channel appends to every message that already ends a line.
std::string shown_message(const char *text);

// One progress line that fits a terminal of columns columns without
// wrapping (it takes at most columns - 1): "LABEL [####....]  45% 12/34",
// the bar narrowed, then dropped, then the label cut as room runs out.
std::string progress_line(const std::string &label, uint32_t done, uint32_t total, int columns);

}  // namespace pakmora_cli

#endif
