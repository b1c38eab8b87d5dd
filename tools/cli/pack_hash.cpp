// SPDX-License-Identifier: MIT
#include "pack_hash.h"

#include <xxhash.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "builder.h"

namespace pakmora_cli {

// Computes XXH3-64 hashes, in one call for bytes in memory and in a streaming loop for a file, so
// that a file of any size needs only one 64 KiB buffer. Both ways give the same value for the same
// bytes.
uint64_t pack_hash(const void *data, size_t size) { return XXH3_64bits(data, size); }

bool pack_hash_file(const std::string &path, uint64_t &hash, uint64_t &size, std::string &error) {
  std::error_code ec;
  // Tested first because on some systems fopen accepts a folder and only the read fails.
  if (std::filesystem::is_directory(pakmora_builder::utf8_path(path), ec))
    return error = path + " is a folder", false;
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(pakmora_builder::open_file(path, "rb"),
                                                     std::fclose);
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t *)> state(XXH3_createState(),
                                                                         XXH3_freeState);
  if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) {
    error = "out of memory";
    return false;
  }
  std::vector<unsigned char> buffer(1 << 16);
  size = 0;
  for (;;) {
    size_t got = std::fread(buffer.data(), 1, buffer.size(), f.get());
    if (got > 0) XXH3_64bits_update(state.get(), buffer.data(), got);
    size += got;
    // A short read means end of file or an error; ferror below tells them apart, so a partial hash
    // is not returned.
    if (got < buffer.size()) break;
  }
  if (std::ferror(f.get())) {
    error = "cannot read " + path;
    return false;
  }
  hash = XXH3_64bits_digest(state.get());
  return true;
}

std::string pack_hash_hex(uint64_t hash) {
  // 16 digits and the NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace pakmora_cli
