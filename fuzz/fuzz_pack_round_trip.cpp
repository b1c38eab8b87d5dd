// SPDX-License-Identifier: MIT
// A raw pack shaped by the input, through both whole-pack operations: its
// compression, then the decompression of that, must give back every picture
// byte for byte under the type code the format fixes; the payload stream
// (compression without a pack) must be the compressed pack's payloads; the
// listings must show every pack as its bytes say; and several workers must
// write exactly the bytes and messages of one.
//
// Input: [tiled] [tile method] [workers: below 64 also compared with one;
//        below 64 or with bit 3 also the payload stream]
//        [header bytes x8] [count]
//        then per picture: [type] [name x8] [size kind] sides... [tile sides]
//        [pixel kind] [seed]; the rest feeds the pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "internal.h"
#include "pack_oracle.h"
#include "packmaker.h"

using namespace pakmora;

namespace {

// Codes with a size of their own, their compressed forms, JPEG, tiled, and
// a few the tables do not name.
const uint8_t kTypes[] = {1,  5,  8,  10, 11, 12, 13, 14, 15, 30, 31, 32,
                          33, 34, 35, 36, 37, 38, 38, 39, 0,  2,  6,  200};

struct Run {
  int status;
  std::vector<uint8_t> output;
  std::vector<std::string> debug, console;
};

Run run(int workers, bool compress, bool write_pack, const std::string &from, const char *to) {
  std::string in = from, out = fuzz::scratch().file(to);
  std::remove(out.c_str());
  pakmora_set_workers(workers);
  pakmora::module_job().settings.every_worker = true;  // however small the pack
  fuzz::Messages messages;
  Pakmora host;
  if (compress)
    host.res_pic_compress(&in[0], &out[0], write_pack);
  else
    host.res_pic_decompress(&in[0], &out[0]);
  pakmora_set_workers(1);
  pakmora::module_job().settings.every_worker = false;
  return Run{pakmora_last_status(), fuzz::read_all(out), messages.debug, messages.console};
}

bool same(const Run &a, const Run &b) {
  return a.status == b.status && a.output == b.output && a.debug == b.debug &&
         a.console == b.console;
}

std::vector<uint8_t> pixels(fuzz::Reader &r, size_t n) {
  const uint8_t kind = r.u8() % 4;
  uint32_t seed = r.u32();
  const size_t run = size_t(seed % 200) + 1;
  const std::vector<uint8_t> chunk = r.rest();
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    if (kind == 3 || chunk.empty()) {  // noise
      seed = seed * 1664525u + 1013904223u;
      out[i] = uint8_t(seed >> 24);
    } else {
      out[i] = chunk[(kind == 0 ? i : kind == 1 ? i / run : i % run) % chunk.size()];
    }
  }
  return out;
}

packmaker::SamplePicture picture(fuzz::Reader &r, bool *large_taken) {
  packmaker::SamplePicture p;
  p.type = kTypes[r.u8() % sizeof kTypes];
  for (int i = 0; i < 8; ++i) p.name.push_back(char(r.u8() % 4 == 0 ? 0 : 'a' + r.u8() % 26));
  const uint8_t kind = r.u8();
  if (kind >= 250 && !*large_taken) {
    // One picture just large enough to be split over the workers.
    *large_taken = true;
    const uint32_t bpp = uint32_t(packmaker::bytes_per_pixel(p.type));
    p.width = uint16_t(256 + r.u8() % 64);
    p.height = uint16_t((kSplitBytes / bpp + p.width - 1) / p.width + r.u8() % 8);
  } else {
    p.width = r.u8() % (kind % 2 ? 70 : 12);
    p.height = r.u8() % (kind % 3 ? 70 : 12);
  }
  // At most 8 x 8 tiles a picture: every tile costs the encoder its set-up,
  // and more of them find nothing fewer do not (1 x 1 tiles stay possible
  // on pictures up to 8 pixels a side).
  p.tile_width = uint16_t(std::max<uint32_t>(r.u8(), (p.width + 7u) / 8u));
  p.tile_height = uint16_t(std::max<uint32_t>(r.u8(), (p.height + 7u) / 8u));
  if (p.type == kTypeJpeg) {
    p.payload = pixels(r, r.u8());
    if (kind & 4) {
      const uint8_t tag[8] = {'J', 'P', 'E', 'G', uint8_t(p.width), 0, uint8_t(p.height), 0};
      for (size_t i = 0; i < p.payload.size() && i < 8; ++i) p.payload[i] = tag[i];
    }
  } else {
    p.payload = pixels(r, size_t(p.width) * p.height * size_t(packmaker::bytes_per_pixel(p.type)));
  }
  return p;
}

// Bytes of entry i's payload in a pack that `expected_open_status` took.
std::vector<uint8_t> payload(const std::vector<uint8_t> &pack, uint32_t i) {
  const PackEntry e = read_entry(pack.data() + kHeaderSize + kEntrySize * i);
  FUZZ_CHECK(e.length >= 4 && uint64_t(e.offset) + e.length <= pack.size());
  return std::vector<uint8_t>(pack.begin() + long(e.offset) + 4,
                              pack.begin() + long(e.offset) + long(e.length));
}

void check_listing(const std::string &pack_path, const std::vector<uint8_t> &pack) {
  std::string in = pack_path, out = fuzz::scratch().file("listing");
  fuzz::Messages quiet;
  Pakmora host;
  host.res_pic_dump(&in[0], &out[0]);
  FUZZ_CHECK(pakmora_last_status() == PAKMORA_OK);
  const std::vector<uint8_t> text = fuzz::read_all(out);
  FUZZ_CHECK(fuzz::listing_agrees(pack, std::string(text.begin(), text.end())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Reader r{data, size};
  const uint8_t tiled = r.bit() ? uint8_t(1 + r.u8() % 255) : 0;
  const uint8_t method_byte = r.u8();
  // Mostly the three methods; now and then any byte (the encoder refuses
  // those and the picture is kept raw).
  const uint8_t method = method_byte < 240 ? uint8_t(method_byte % 3 + 1) : method_byte;
  // Several workers against one, for a quarter of the inputs (and every
  // seed): their threads and per-worker space are most of a run's cost.
  const uint8_t workers_byte = r.u8();
  const int workers = 2 + workers_byte % 3;
  const bool against_workers = workers_byte < 64;
  // The payload stream, a third compression, likewise for half of them.
  const bool with_stream = against_workers || (workers_byte & 8);
  uint8_t extra[8];
  for (uint8_t &b : extra) b = r.u8();
  const uint32_t count = r.u8() % 6;
  std::vector<packmaker::SamplePicture> pictures;
  // The large picture serves the workers' comparison only: without it, it
  // is not made (it is most of the encoder's work where it comes).
  bool large = !against_workers;
  for (uint32_t i = 0; i < count; ++i) pictures.push_back(picture(r, &large));
  const std::vector<uint8_t> raw = packmaker::build_pack(pictures, tiled, method, extra);
  FUZZ_CHECK(!raw.empty());

  const std::string raw_path = fuzz::scratch().file("raw");
  fuzz::write_all(raw_path, raw.data(), raw.size());
  FUZZ_CHECK(fuzz::expected_open_status(raw, true) == PAKMORA_OK);
  check_listing(raw_path, raw);

  const Run packed = run(1, true, true, raw_path, "packed");
  FUZZ_CHECK(packed.status == PAKMORA_OK);
  if (against_workers) FUZZ_CHECK(same(run(workers, true, true, raw_path, "packed2"), packed));
  const Run stream = with_stream ? run(1, true, false, raw_path, "stream") : Run{};
  FUZZ_CHECK(!with_stream || stream.status == PAKMORA_OK);
  FUZZ_CHECK(fuzz::read_all(raw_path) == raw);

  const std::vector<uint8_t> &z = packed.output;
  FUZZ_CHECK(fuzz::expected_open_status(z, false) == PAKMORA_OK);
  FUZZ_CHECK(std::memcmp(z.data(), raw.data(), kHeaderSize) == 0);
  const std::string z_path = fuzz::scratch().file("packed");
  check_listing(z_path, z);

  const Run back = run(1, false, false, z_path, "back");
  FUZZ_CHECK(back.status == PAKMORA_OK);
  if (against_workers) FUZZ_CHECK(same(run(workers, false, false, z_path, "back2"), back));
  const std::vector<uint8_t> &b = back.output;
  FUZZ_CHECK(fuzz::expected_open_status(b, false) == PAKMORA_OK);
  FUZZ_CHECK(std::memcmp(b.data(), raw.data(), kHeaderSize) == 0);
  check_listing(fuzz::scratch().file("back"), b);

  std::vector<uint8_t> payloads;
  for (uint32_t i = 0; i < count; ++i) {
    const packmaker::SamplePicture &p = pictures[i];
    const PackEntry ez = read_entry(z.data() + kHeaderSize + kEntrySize * i);
    const PackEntry eb = read_entry(b.data() + kHeaderSize + kEntrySize * i);
    FUZZ_CHECK(std::memcmp(ez.name, eb.name, sizeof ez.name) == 0);
    FUZZ_CHECK(std::string(ez.name) == std::string(p.name.c_str()));
    const uint8_t want_type = p.type == kTypeJpeg ? uint8_t(kTypeJpeg)
                              : tiled             ? uint8_t(kTypeTiled)
                                                  : uint8_t(compress_type(p.type));
    FUZZ_CHECK(ez.type == want_type);
    FUZZ_CHECK(eb.type == (tiled || p.type == kTypeJpeg ? want_type : decompress_type(want_type)));
    for (const uint8_t *record : {z.data() + ez.offset, b.data() + eb.offset})
      FUZZ_CHECK(read_size(record).width == p.width && read_size(record).height == p.height);
    FUZZ_CHECK(payload(b, i) == p.payload);
    const std::vector<uint8_t> zp = payload(z, i);
    payloads.insert(payloads.end(), zp.begin(), zp.end());
    payloads.resize(payloads.size() + padding_for(uint32_t(zp.size())));
  }
  if (with_stream) FUZZ_CHECK(stream.output == payloads);
  return 0;
}
