// SPDX-License-Identifier: MIT
// The C header `pakmora header` writes for a firmware: one index constant per
// entry, each entry's type code, size in pixels and stored bytes (and pixel
// layout, where known), the entry count, the pack's size and content hash
// (pack_hash.h) and, when asked, the pack's bytes as an array with a chosen
// alignment and linker section.
#ifndef PAKMORA_CLI_C_HEADER_H
#define PAKMORA_CLI_C_HEADER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pakmora_cli {

// What the header says of one entry.
struct HeaderEntry {
  std::string name;  // the stored name up to its first NUL, at most 8 bytes
  int type = 0;
  int width = 0, height = 0;
  int bytes_per_pixel = 0;  // of the pixels a read gives (2 for a JPEG block)
  uint32_t stored = 0;      // payload bytes as stored (entry length - 4)
  // What the build knows and the pack does not: the file the entry was made
  // from, without folders and extension ("" when unknown), which names the
  // constant in place of the stored name.
  std::string source;
  int layout = 0;  // PAKMORA_PIXELS_* of its pixels (0: unknown, no _LAYOUT line)
};

struct HeaderRequest {
  std::string prefix;       // of every name the header defines; a C identifier
  std::string pack_label;   // the pack's file name, for the opening comment
  std::string header_name;  // the header's file name, for the opening comment
  uint64_t pack_size = 0;
  uint64_t hash = 0;
  std::vector<HeaderEntry> entries;
  // Per entry, what the builder adds (a mask's COLOUR, an indexed picture's
  // PALETTE): one "#define CONSTANT_SUFFIX value" each.
  std::vector<std::vector<std::pair<std::string, std::string>>> extra;
  // The pack's bytes as an array (empty: none), its alignment in bytes and
  // its section (empty: the compiler's choice).
  const std::vector<uint8_t> *embed = nullptr;
  // The file name of a header of its own that holds the pack's size and
  // hash (c_hash_header_text); empty: this header defines them.  Code that
  // includes only this header then builds again only when the entries
  // change, not with every changed pixel.
  std::string hash_header;
  unsigned align = 4;
  std::string section;
};

// True when text is a C identifier: a letter or '_', then letters, digits
// and '_'.
bool is_c_identifier(const std::string &text);

// The prefix a pack's file name gives: its name without folders and last
// extension, upper case, every byte but letters and digits made '_', and
// "PACK_" in front when it does not start with a letter ("PACK" when empty).
std::string default_prefix(const std::string &pack_path);

// The index constant of each entry, in table order: prefix + '_' + the
// source name (the stored name where there is none) in upper case with every
// byte but letters and digits made '_' ("UNNAMED" for an empty name).
// Constants are unique among themselves, with the names derived from them
// (_TYPE, _WIDTH, ..., and _LAYOUT when an entry has a layout) and with the
// header's own names; a constant already taken gets "_2", "_3", ... until it
// is free.
std::vector<std::string> entry_constants(const std::string &prefix,
                                         const std::vector<HeaderEntry> &entries);

// A C string literal of bytes: printable ASCII as it is, '"', '\\' and '?'
// escaped, any other byte as a three-digit octal escape, and '/' after '*'
// as well, so that it can stand in a comment.
std::string c_string_literal(const std::string &bytes);

// The whole header.
std::string c_header_text(const HeaderRequest &request);

// The pack's size and hash alone, for HeaderRequest::hash_header: its
// _PACK_SIZE and _PACK_HASH as c_header_text would define them.
std::string c_hash_header_text(const HeaderRequest &request);

// Reads the pack size and hash a header of c_header_text states.  Returns
// false when text holds none.
bool parse_header_hash(const std::string &text, uint64_t &pack_size, uint64_t &hash);

}  // namespace pakmora_cli

#endif
