// SPDX-License-Identifier: MIT
// Arbitrary bytes as a pack file, through res_pic_open (both ways of reading
// lengths) and the listing.  The loader must take exactly the files whose
// header, table and size records are all there, hold what the file holds,
// open the output only then, and allocate nothing the file cannot back; the
// listing must show every entry as the file has it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "internal.h"
#include "pack_oracle.h"

using namespace pakmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Messages messages;
  const std::vector<uint8_t> pack(data, data + size);
  const std::string in = fuzz::scratch().file("in"), out = fuzz::scratch().file("out");
  fuzz::write_all(in, data, size);

  for (bool recompute : {false, true}) {
    std::remove(out.c_str());
    outcome_begin(module_job());
    const int want = fuzz::expected_open_status(pack, recompute);
    fuzz::AllocationWatch watch;
    const int rc = pack_open(module_job(), in.c_str(), out.c_str(), recompute);
    // The header, table and size records, and nothing more than the file
    // could justify (a table of 65,535 entries in a tiny file is no reason).
    FUZZ_CHECK(watch.largest() <= 4096 + 2 * size);
    FUZZ_CHECK(rc == (want == PAKMORA_OK ? 0 : -2));
    FUZZ_CHECK(fuzz::file_exists(out) == (rc == 0));
    if (rc == 0) {
      const uint32_t count = pack_count(module_job());
      FUZZ_CHECK(std::memcmp(module_job().pack.header, data, kHeaderSize) == 0);
      for (uint32_t i = 0; i < count; i++) {
        const uint8_t *stored = data + kHeaderSize + kEntrySize * i;
        const PackEntry e = read_entry(stored),
                        held = read_entry(module_job().pack.entries + kEntrySize * i);
        FUZZ_CHECK(held.offset == e.offset && held.type == e.type);
        FUZZ_CHECK(std::memcmp(held.name, e.name, sizeof e.name) == 0);
        FUZZ_CHECK(std::memcmp(module_job().pack.sizes + kSizeRecord * i, data + e.offset,
                               kSizeRecord) == 0);
        const EntrySize s = read_size(data + e.offset);
        const uint32_t length =
            recompute && e.type != kTypeJpeg
                ? uint32_t(s.width) * s.height * uint32_t(type_bytes_per_pixel(e.type)) + 4
                : e.length;
        FUZZ_CHECK(held.length == length);
      }
    } else {
      FUZZ_CHECK(module_job().outcome.status == want);
      FUZZ_CHECK(module_job().outcome.text[0] != '\0');
      FUZZ_CHECK(!messages.debug.empty());
    }
    pack_close(module_job());
    FUZZ_CHECK(messages.debug.back() == "file size: " + std::to_string(size) + "\n\n");
    messages.debug.clear();
  }

  // The listing: a line per entry as the file has it, or a failed outcome
  // and no listing file at all.
  std::string in_path = in, listing = fuzz::scratch().file("listing");
  std::remove(listing.c_str());
  Pakmora host;
  host.res_pic_dump(&in_path[0], &listing[0]);
  const bool opens = fuzz::expected_open_status(pack, false) == PAKMORA_OK;
  FUZZ_CHECK(pakmora_last_status() == (opens ? PAKMORA_OK : PAKMORA_ERR_NOT_PACK));
  FUZZ_CHECK(fuzz::file_exists(listing) == opens);
  if (opens) {
    const std::vector<uint8_t> text = fuzz::read_all(listing);
    FUZZ_CHECK(fuzz::listing_agrees(pack, std::string(text.begin(), text.end())));
  }
  return 0;
}
