// Whole-pack operations on arbitrary files: listing, decompression and both
// kinds of compression must refuse or finish, never crash or read past what
// they were given.  When compression succeeds, decompressing its output must
// succeed and give back every picture byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "pack/format.h"
#include "pakmora.h"

using namespace pakmora;

namespace {

void drop(int, const char *, void *) {}

std::vector<uint8_t> read_all(const std::string &path) {
  std::vector<uint8_t> bytes;
  if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

struct Paths {
  std::string in, packed, bare, back, listing;
  Paths() {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string tag = "pakmora-fuzz-" + std::to_string(std::rand());
    in = (dir / (tag + ".in")).string();
    packed = (dir / (tag + ".z")).string();
    bare = (dir / (tag + ".bare")).string();
    back = (dir / (tag + ".back")).string();
    listing = (dir / (tag + ".txt")).string();
  }
  ~Paths() {
    for (const auto *p : {&in, &packed, &bare, &back, &listing}) std::remove(p->c_str());
  }
};

// The raw pixels (or JPEG block) of entry i of a raw pack, as compression
// reads them; false when the pack does not hold them.
bool raw_payload(const std::vector<uint8_t> &pack, uint32_t i, std::vector<uint8_t> &out) {
  const PackEntry e = read_entry(pack.data() + 16 + 16 * i);
  const bool tiled = pack[13] != 0 && e.type != kTypeJpeg;
  if (uint64_t(e.offset) + 4 > pack.size()) return false;
  const EntrySize s = read_size(pack.data() + e.offset);
  const uint64_t n = e.type == kTypeJpeg
                         ? uint64_t(e.length) - 4
                         : uint64_t(s.width) * s.height * type_bytes_per_pixel(e.type);
  const uint64_t at = uint64_t(e.offset) + (tiled ? 8 : 4);
  if (at + n > pack.size()) return false;
  out.assign(pack.begin() + long(at), pack.begin() + long(at + n));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  pakmora_set_log_sink(drop, nullptr);
  Paths paths;
  const std::vector<uint8_t> pack(data, data + size);
  if (std::FILE *f = std::fopen(paths.in.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  Pakmora host;
  host.res_pic_dump(&paths.in[0], &paths.listing[0]);
  host.res_pic_decompress(&paths.in[0], &paths.back[0]);
  host.res_pic_compress(&paths.in[0], &paths.bare[0], false);
  host.res_pic_compress(&paths.in[0], &paths.packed[0], true);
  if (pakmora_last_status() != PAKMORA_OK) return 0;

  host.res_pic_decompress(&paths.packed[0], &paths.back[0]);
  check(pakmora_last_status() == PAKMORA_OK);
  const std::vector<uint8_t> back = read_all(paths.back);
  const uint32_t count = get_u16(pack.data() + 4);
  check(back.size() >= 16 + 16 * size_t(count));
  for (uint32_t i = 0; i < count; i++) {
    std::vector<uint8_t> want;
    check(raw_payload(pack, i, want));  // compression read them all
    const PackEntry e = read_entry(back.data() + 16 + 16 * i);
    check(e.length == want.size() + 4);
    check(uint64_t(e.offset) + e.length <= back.size());
    check(std::equal(want.begin(), want.end(), back.begin() + long(e.offset) + 4));
  }
  return 0;
}
