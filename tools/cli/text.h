// Text from a pack on the tool's own streams.  Entry names and paths inside
// the library's messages and listings are bytes of any value; on a terminal
// an escape sequence among them would be obeyed, so they are shown escaped.
#ifndef PAKMORA_CLI_TEXT_H
#define PAKMORA_CLI_TEXT_H

#include <cstddef>
#include <string>

namespace pakmora_cli {

// bytes as printable text: printable ASCII, tab, CR and LF as they stand,
// every other byte (control bytes, DEL, bytes from 0x80) as \xNN.
std::string terminal_text(const char *bytes, size_t n);

// A library message as -v shows it: once, escaped, without the newline the
// library's debug channel appends to every message that already ends a line.
std::string shown_message(const char *text);

}  // namespace pakmora_cli

#endif
