// SPDX-License-Identifier: MIT
// Arbitrary bytes as a compressed pack through res_pic_decompress.  It must
// refuse what is no pack, and otherwise write a pack entry for entry: each
// picture decoded to exactly its width x height pixels, or kept as stored
// with a failed outcome; never a crash, a read past the input, an
// allocation the input cannot back, or an output that differs with the
// number of workers.
#include <lz4.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "internal.h"
#include "pack_oracle.h"

using namespace pakmora;

namespace {

struct Run {
  int status;
  std::vector<uint8_t> output;
  std::vector<std::string> messages;
  bool output_exists;
};

Run decompress(const std::string &in, int workers) {
  std::string from = in, to = fuzz::scratch().file("out");
  std::remove(to.c_str());
  pakmora_set_workers(workers);
  pakmora::module_job().settings.every_worker = true;  // however small the pack
  fuzz::Messages messages;
  Pakmora host;
  host.res_pic_decompress(&from[0], &to[0]);
  pakmora_set_workers(1);
  pakmora::module_job().settings.every_worker = false;
  return Run{pakmora_last_status(), fuzz::read_all(to), messages.debug, fuzz::file_exists(to)};
}

// One entry of the output against the same entry of the input.  Returns
// true when the entry must have been kept as stored: a picture that did not
// decode to exactly its width x height pixels.
bool check_entry(const std::vector<uint8_t> &in, const std::vector<uint8_t> &out, uint32_t i) {
  const PackEntry a = read_entry(in.data() + kHeaderSize + kEntrySize * i);
  const PackEntry b = read_entry(out.data() + kHeaderSize + kEntrySize * i);
  FUZZ_CHECK(std::memcmp(a.name, b.name, sizeof a.name) == 0);
  FUZZ_CHECK(b.offset % 4 == 0 && b.length >= 4 && uint64_t(b.offset) + b.length <= out.size());
  FUZZ_CHECK(std::memcmp(in.data() + a.offset, out.data() + b.offset, kSizeRecord) == 0);
  const EntrySize s = read_size(in.data() + a.offset);
  const uint8_t *stored = in.data() + a.offset + 4, *written = out.data() + b.offset + 4;
  const uint32_t p = a.length - 4, r = b.length - 4;
  const bool as_stored = b.type == a.type && r == p && std::memcmp(stored, written, p) == 0;
  if (a.type == kTypeJpeg) {
    FUZZ_CHECK(as_stored);
    return false;
  }
  const uint64_t pixels = uint64_t(s.width) * s.height;
  bool decoded;
  if (read_header(in.data()).tiled != 0) {
    // A tiled picture: its own pixel size, 1 to 4 bytes.
    const uint32_t bpp = p >= 14 ? stored[13] : 0;  // the header's bytes_per_pixel, if there
    decoded =
        b.type == kTypeTiled && (pixels == 0 ? r == 0 : bpp >= 1 && bpp <= 4 && r == pixels * bpp);
  } else {
    // An LZ4 block: whatever it decodes to, up to 4 bytes per pixel.
    std::vector<uint8_t> again(r + 1);
    // An empty payload stays empty when the picture is.
    decoded = b.type == decompress_type(a.type) && r <= pixels * 4 &&
              (p == 0 ? r == 0 && pixels == 0
                      : LZ4_decompress_safe(reinterpret_cast<const char *>(stored),
                                            reinterpret_cast<char *>(again.data()), int(p),
                                            int(r)) == int(r) &&
                            std::memcmp(again.data(), written, r) == 0);
  }
  FUZZ_CHECK(decoded || as_stored);
  return !decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> pack(data, data + size);
  const std::string in = fuzz::scratch().file("in");
  fuzz::write_all(in, data, size);

  Run one;
  {
    fuzz::AllocationWatch watch;
    one = decompress(in, 1);
    // A payload of P bytes decodes to at most 255 * P bytes per tile, and a
    // tiled picture needs 8 bytes of table per tile.
    FUZZ_CHECK(watch.largest() <= 65536 + 255 * uint64_t(size) * (size / 8 + 1));
  }
  FUZZ_CHECK(one.messages.back().rfind("file size: ", 0) == 0);
  FUZZ_CHECK((one.status == PAKMORA_OK) == (pakmora_last_error()[0] == '\0'));
  FUZZ_CHECK(fuzz::read_all(in) == pack);

  if (fuzz::expected_open_status(pack, false) != PAKMORA_OK) {
    FUZZ_CHECK(one.status == PAKMORA_ERR_NOT_PACK && !one.output_exists);
    return 0;
  }
  // A job that walked every entry ends with its summary line; one that
  // stopped (a payload beyond the end, a length below 4) does not.
  bool walked = false;
  for (const std::string &m : one.messages) walked = walked || m.rfind("decompress: ", 0) == 0;
  if (one.status == PAKMORA_OK) FUZZ_CHECK(walked);
  if (walked) {
    const uint32_t count = get_u16(data + 4);
    FUZZ_CHECK(one.output.size() >= kHeaderSize + size_t(kEntrySize) * count);
    FUZZ_CHECK(std::memcmp(one.output.data(), data, kHeaderSize) == 0);
    // Each entry kept as stored says so; a stored form can also pass for a
    // decoded one, so the entries that must have been kept are a floor.
    const std::string kKept = "; kept as stored\r\n\n";
    uint32_t must_keep = 0, said = 0;
    for (uint32_t i = 0; i < count; i++) must_keep += check_entry(pack, one.output, i);
    for (const std::string &m : one.messages)
      said +=
          m.size() >= kKept.size() && m.compare(m.size() - kKept.size(), kKept.size(), kKept) == 0;
    FUZZ_CHECK(must_keep <= said && said <= count);
    FUZZ_CHECK((said > 0) == (one.status != PAKMORA_OK));
  }

  // Several workers: the same bytes, the same messages in the same order.
  const Run many = decompress(in, 3);
  FUZZ_CHECK(many.status == one.status && many.output == one.output &&
             many.messages == one.messages);
  return 0;
}
