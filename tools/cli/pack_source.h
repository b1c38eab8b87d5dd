// SPDX-License-Identifier: MIT
// A pack as the inspecting commands see it: opened once through the
// library's pack handle (pakmora.h, pakmora_reader.h), with its header and
// every entry's facts as the reader tells them.  The byte layout and the
// type codes are the format layer's (pakmora_format.h).
#ifndef PAKMORA_CLI_PACK_SOURCE_H
#define PAKMORA_CLI_PACK_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "pakmora.h"

namespace pakmora_cli {

struct PackSource {
  std::string path;
  pakmora_pack *handle = nullptr;
  uint64_t size = 0;
  uint8_t header[16] = {};
  pakmora_pack_header fields = {};          // header, parsed
  std::vector<pakmora_entry_info> entries;  // table facts at least, for every entry
  std::vector<int> status;                  // pakmora_reader_entry's result per entry

  PackSource() = default;
  PackSource(const PackSource &) = delete;
  PackSource &operator=(const PackSource &) = delete;
  ~PackSource() { close(); }
  void close() {
    pakmora_pack_close(handle);
    handle = nullptr;
  }
  const pakmora_reader *reader() const { return pakmora_pack_reader(handle); }
  uint32_t count() const { return uint32_t(entries.size()); }
};

// Opens path with the form a host option gave (enum pakmora_form) and loads
// every entry's facts.  Returns false with error set when path is a folder,
// cannot be opened or read, is no pack, or has an entry whose size record
// lies beyond its end.
bool open_pack(PackSource &pack, const std::string &path, int form, std::string &error);

// Another view of an open pack for another thread: a handle of its own (a
// handle serves one thread at a time) with the facts copied, not read again.
bool reopen_pack(const PackSource &pack, int form, PackSource &copy, std::string &error);

// The entry count of the pack at path, 0 when it is none.
uint32_t pack_entry_count(const std::string &path);

// Reads rows [y, y + rows) of entry index's picture into out (resized to
// fit).  Returns false with error set to the status's name.
bool read_picture_rows(PackSource &pack, int index, uint32_t y, uint32_t rows,
                       std::vector<uint8_t> &out, std::string &error);

// The stored payload of entry index, length bytes from byte `from`.
bool read_stored(const PackSource &pack, int index, uint32_t from, uint32_t length,
                 std::vector<uint8_t> &out, std::string &error);

}  // namespace pakmora_cli

#endif
