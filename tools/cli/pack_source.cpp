// SPDX-License-Identifier: MIT
#include "pack_source.h"

#include <algorithm>
#include <filesystem>

namespace pakmora_cli {

// Loads a pack's header and entry facts through the library, then reads pixels or stored bytes on
// demand. open_pack or reopen_pack must succeed first: the reads use the handle, and
// read_picture_rows also takes its row size from the loaded entries. The PackSource owns the
// handle, so a failure after opening leaves it for the destructor to close.
bool open_pack(PackSource &pack, const std::string &path, int form, std::string &error) {
  pack.path = path;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return error = path + " is a folder", false;
  int rc = 0;
  pack.handle = pakmora_pack_open(path.c_str(), 256u << 10, &rc);
  switch (rc) {
    case 0: break;
    case PAKMORA_ERR_OPEN: return error = "cannot open " + path, false;
    case PAKMORA_ERR_NOT_PACK: return error = path + " is no pack, or is cut short", false;
    case PAKMORA_ERR_MEMORY: return error = "out of memory", false;
    default: return error = "cannot read " + path, false;
  }
  if (pakmora_pack_set_form(pack.handle, form) != 0) return error = "unknown pack form", false;
  const pakmora_reader *r = pack.reader();
  pack.size = pakmora_reader_size(r);
  pakmora_reader_header(r, pack.header);
  pakmora_read_header(pack.header, &pack.fields);
  const int count = pakmora_reader_count(r);
  pack.entries.resize(size_t(count));
  pack.status.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    rc = pakmora_reader_entry(r, i, &pack.entries[size_t(i)]);
    // Only these two results fail the whole pack. Any other is kept in status, so one bad entry
    // leaves the rest usable, and callers check status[i] before relying on an entry's picture
    // facts.
    if (rc == PAKMORA_ERR_NOT_PACK)
      return error = path + ": entry " + std::to_string(i) + " lies beyond the end of the file",
             false;
    if (rc == PAKMORA_ERR_READ) return error = "cannot read " + path, false;
    pack.status[size_t(i)] = rc;
  }
  return true;
}

// The file is opened again by its path, so it must still be the one pack was loaded from for the
// copied facts to fit the new handle.
bool reopen_pack(const PackSource &pack, int form, PackSource &copy, std::string &error) {
  int rc = 0;
  copy.path = pack.path;
  copy.handle = pakmora_pack_open(pack.path.c_str(), 256u << 10, &rc);
  if (!copy.handle) return error = "cannot open " + pack.path + " again", false;
  if (pakmora_pack_set_form(copy.handle, form) != 0) return error = "unknown pack form", false;
  copy.size = pack.size;
  std::copy(pack.header, pack.header + 16, copy.header);
  copy.fields = pack.fields;
  copy.entries = pack.entries;
  copy.status = pack.status;
  return true;
}

uint32_t pack_entry_count(const std::string &path) {
  pakmora_pack *pack = pakmora_pack_open(path.c_str(), 0, nullptr);
  const uint32_t n = uint32_t(pakmora_reader_count(pakmora_pack_reader(pack)));
  pakmora_pack_close(pack);
  return n;
}

bool read_picture_rows(PackSource &pack, int index, uint32_t y, uint32_t rows,
                       std::vector<uint8_t> &out, std::string &error) {
  const pakmora_entry_info &e = pack.entries[size_t(index)];
  // Rows are packed without padding: width 100 at 2 bytes per pixel gives a stride of 200, and 8
  // rows take 1600 bytes.
  const size_t row = size_t(e.width) * uint32_t(e.bytes_per_pixel);
  out.resize(row * rows);
  const int rc =
      pakmora_pack_read(pack.handle, index, 0, int(y), e.width, int(rows), out.data(), row);
  // Negative results are errors; out has been resized by then, so its content counts only when
  // true is returned.
  if (rc < 0) return error = pakmora_status_name(rc), false;
  return true;
}

bool read_stored(const PackSource &pack, int index, uint32_t from, uint32_t length,
                 std::vector<uint8_t> &out, std::string &error) {
  out.resize(length);
  const int rc = pakmora_reader_payload(pack.reader(), index, from, out.data(), length);
  if (rc < 0) return error = pakmora_status_name(rc), false;
  return true;
}

}  // namespace pakmora_cli
