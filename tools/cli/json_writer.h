// SPDX-License-Identifier: MIT
// The few JSON pieces the tool writes: strings from arbitrary bytes, and hex.
//
// Entry names and paths are bytes with no declared encoding.  A string is
// written as pure ASCII: printable ASCII stands as it is (a quote or a
// backslash escaped by a backslash), control bytes and DEL as \n, \r, \t or \u00XX, a well-formed
// UTF-8 sequence as the \u escape of its code point (a surrogate pair above
// U+FFFF), and every byte that is not part of well-formed UTF-8 (a stray
// continuation byte, a cut sequence, an overlong form, a surrogate, a value
// above U+10FFFF) as \ufffd.  The document is thus valid in any reader;
// where a name must be known byte for byte, its hex form is written beside it.
#ifndef PAKMORA_CLI_JSON_WRITER_H
#define PAKMORA_CLI_JSON_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pakmora_cli {

// Appends the n bytes at s to out as a quoted JSON string (rules above).
void json_append_string(std::string &out, const char *s, size_t n);

// The bytes of text as a quoted JSON string.
std::string json_string(const std::string &text);

// Two lowercase hex digits per byte, nothing between them.
std::string hex_bytes(const uint8_t *p, size_t n);

}  // namespace pakmora_cli

#endif
