// SPDX-License-Identifier: MIT
// The content hash of a pack: XXH3-64 (Debian's libxxhash) with seed 0 over
// every byte of the file, header included.  The generated C header carries it
// so that a device can tell whether the pack in its flash is the one it was
// built against; `list --json` and `verify --hash` show and check it.
#ifndef PAKMORA_CLI_PACK_HASH_H
#define PAKMORA_CLI_PACK_HASH_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pakmora_cli {

// The hash of size bytes at data.
uint64_t pack_hash(const void *data, size_t size);

// Hashes the file at path, read in pieces.  Returns true with hash and size
// set; false with error set when the file cannot be opened or read.
bool pack_hash_file(const std::string &path, uint64_t &hash, uint64_t &size, std::string &error);

// 16 lowercase hex digits, as the header and the JSON listing write it.
std::string pack_hash_hex(uint64_t hash);

}  // namespace pakmora_cli

#endif
