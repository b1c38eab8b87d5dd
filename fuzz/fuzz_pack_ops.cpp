// SPDX-License-Identifier: MIT
// Arbitrary bytes as a raw pack through both kinds of compression: they must
// refuse or finish, never crash or read past what they were given, and leave
// the input as it was.  When compression succeeds, decompressing its output
// must succeed and give back every picture byte for byte.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "internal.h"
#include "pakmora.h"

using namespace pakmora;

namespace {

// The raw pixels (or JPEG block) of entry i of a raw pack, as compression
// reads them; false when the pack does not hold them.
bool raw_payload(const std::vector<uint8_t> &pack, uint32_t i, std::vector<uint8_t> &out) {
  const PackEntry e = read_entry(pack.data() + kHeaderSize + kEntrySize * i);
  const bool tiled = read_header(pack.data()).tiled != 0 && e.type != kTypeJpeg;
  if (uint64_t(e.offset) + kSizeRecord > pack.size()) return false;
  const EntrySize s = read_size(pack.data() + e.offset);
  const uint64_t n = e.type == kTypeJpeg
                         ? uint64_t(e.length) - 4
                         : uint64_t(s.width) * s.height * type_bytes_per_pixel(e.type);
  const uint64_t at = uint64_t(e.offset) + (tiled ? 8 : 4);
  if (at + n > pack.size()) return false;
  out.assign(pack.begin() + long(at), pack.begin() + long(at + n));
  return true;
}

int run(bool compress, bool write_pack, const std::string &from, const std::string &to) {
  std::string in = from, out = to;
  Pakmora host;
  if (compress)
    host.res_pic_compress(&in[0], &out[0], write_pack);
  else
    host.res_pic_decompress(&in[0], &out[0]);
  return pakmora_last_status();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Messages quiet;
  const std::vector<uint8_t> pack(data, data + size);
  const std::string in = fuzz::scratch().file("in"), bare = fuzz::scratch().file("bare"),
                    packed = fuzz::scratch().file("packed"), back = fuzz::scratch().file("back");
  fuzz::write_all(in, data, size);
  run(true, false, in, bare);
  const int status = run(true, true, in, packed);
  FUZZ_CHECK(fuzz::read_all(in) == pack);
  if (status != PAKMORA_OK) return 0;

  FUZZ_CHECK(run(false, false, packed, back) == PAKMORA_OK);
  const std::vector<uint8_t> out = fuzz::read_all(back);
  const uint32_t count = get_u16(pack.data() + 4);
  FUZZ_CHECK(out.size() >= kHeaderSize + kEntrySize * size_t(count));
  for (uint32_t i = 0; i < count; i++) {
    std::vector<uint8_t> want;
    FUZZ_CHECK(raw_payload(pack, i, want));  // compression read them all
    const PackEntry e = read_entry(out.data() + kHeaderSize + kEntrySize * i);
    FUZZ_CHECK(e.length == want.size() + 4);
    FUZZ_CHECK(uint64_t(e.offset) + e.length <= out.size());
    FUZZ_CHECK(std::equal(want.begin(), want.end(), out.begin() + long(e.offset) + 4));
  }
  return 0;
}
