// SPDX-License-Identifier: MIT
// The stored name a picture gets when the manifest gives it none: made from
// its file name alone, so that adding or removing other files never changes
// it.
//
//   file stem          stored name
//   -----------------  --------------------------------------------------
//   fits 8 bytes       the stem as it is ("logo.png" -> "logo")
//   longer             its first 4 bytes, cut back to a UTF-8 character
//                      boundary, then characters of a 64-bit FNV-1a hash
//                      of the whole stem up to 8 bytes, 5 bits each, from
//                      "0123456789abcdefghjkmnpqrstvwxyz" (low bits first):
//                      "settings-dark.png" -> "sett" + 4 hash characters
//
// Stems over 8 bytes meet only when their hashes' first 20 bits (or more)
// agree and their prefixes do; the builder reports such a pair as it does
// any two pictures of one name.
#ifndef PAKMORA_BUILDER_SHORT_NAME_H
#define PAKMORA_BUILDER_SHORT_NAME_H

#include <cstddef>
#include <string>

namespace pakmora_builder {

// The stored name of a file whose name without folders and last extension
// is stem (table above); at most 8 bytes.
std::string short_name(const std::string &stem);

// The longest start of text of at most max bytes that does not end inside a
// UTF-8 character (a byte sequence that is no UTF-8 is cut by bytes).
std::string utf8_prefix(const std::string &text, size_t max);

}  // namespace pakmora_builder

#endif
