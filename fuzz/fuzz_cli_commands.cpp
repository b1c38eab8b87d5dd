// SPDX-License-Identifier: MIT
// Any bytes as a pack through the tool's commands, called in-process as
// main calls them: unpack, preview, diff (against the pack with one byte
// changed), info, list --json, header (with and without the pack embedded)
// and the JPEG facts of every JPEG block.
//
// Input:
//   +0  u8  the commands: bit 0 unpack, 1 preview, 2 diff, 3 info,
//               4 list --json, 5 header, 6 header --embed, 7 JPEG facts
//   +1  u8  bits 0-1 the form (0 guessed, 1 raw, 2 compressed), bit 2 a
//               --show rule per pixel size, bit 3 verbose
//   +2  u16 the byte diff changes (modulo the pack's size), +4 u8 its xor
//   +5  the pack
//
// Whatever the bytes: each command ends with exit status 0, 1 or 2 and
// writes only under its output; list --json writes JSON; a header states
// the pack's size and hash; an unpack that succeeds leaves a folder whose
// manifest loads; diff of a pack with itself says equal (or cannot read
// it), and with a byte "changed" by a zero xor says the same.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builder.h"
#include "c_header.h"
#include "commands.h"
#include "fuzz_support.h"
#include "jpeg_facts.h"
#include "pack_hash.h"
#include "pack_source.h"

using namespace pakmora_cli;
using namespace pakmora_builder;
namespace fs = std::filesystem;

namespace {

constexpr size_t kPrefix = 5;

bool exit_status(int rc) { return rc == kExitOk || rc == kExitFailed || rc == kExitUsage; }

Options options_for(const char *command, const std::string &pack, uint8_t settings) {
  Options o;
  o.command = command;
  o.operands = {pack};
  o.form = settings & 3;
  if (o.form == 3) o.form = 0;
  o.verbose = settings & 8;
  o.quiet = !o.verbose;
  o.force = true;
  o.jobs = 1;
  if (settings & 4) {
    std::string error;
    FUZZ_CHECK(parse_show("1=bgr565,30=a8,32=bgr888,11=argb8888", o.show, error));
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kPrefix) return 0;
  const uint8_t commands = data[0], settings = data[1];
  const size_t n = size - kPrefix;
  const std::string pack = fuzz::scratch().file("cmd.pack");
  fuzz::write_all(pack, data + kPrefix, n);
  const fs::path out = fuzz::scratch().file("out");
  std::error_code ec;

  if (commands & 1) {  // unpack
    fs::remove_all(out, ec);
    Options o = options_for("unpack", pack, settings);
    o.output = out.string();
    const int rc = run_unpack(o);
    FUZZ_CHECK(exit_status(rc));
    if (rc == kExitOk) {
      pakmora_builder::Manifest m;
      std::string error;
      FUZZ_CHECK(pakmora_builder::load_manifest_file((out / "pakmora.toml").string(), m, error));
    }
  }
  if (commands & 2) {  // preview
    fs::remove_all(out, ec);
    Options o = options_for("preview", pack, settings);
    o.output = out.string();
    FUZZ_CHECK(exit_status(run_preview(o)));
  }
  if ((commands & 4) && n > 0) {  // diff: with itself, then with one byte changed
    Options o = options_for("diff", pack, settings);
    o.operands = {pack, pack};
    const int same = run_diff(o);
    FUZZ_CHECK(same == kExitOk || same == kExitUsage);
    std::vector<uint8_t> other(data + kPrefix, data + size);
    other[(data[2] | (data[3] << 8)) % n] ^= data[4];
    const std::string changed = fuzz::scratch().file("cmd2.pack");
    fuzz::write_all(changed, other.data(), other.size());
    o.operands = {pack, changed};
    const int rc = run_diff(o);
    FUZZ_CHECK(exit_status(rc));
    if (data[4] == 0) FUZZ_CHECK(rc == same);
  }
  if (commands & 8) {  // info
    Options o = options_for("info", pack, settings);
    FUZZ_CHECK(exit_status(run_info(o)));
  }
  if (commands & 16) {  // list --json
    Options o = options_for("list", pack, settings);
    o.json = true;
    const std::string json = fuzz::scratch().file("list.json");
    std::remove(json.c_str());
    o.output = json;
    const int rc = run_list_json(o);
    FUZZ_CHECK(exit_status(rc));
    if (rc == kExitOk) {
      const std::vector<uint8_t> text = fuzz::read_all(json);
      FUZZ_CHECK(nlohmann::json::accept(text.begin(), text.end()));
    }
  }
  if (commands & (32 | 64)) {  // header
    Options o = options_for("header", pack, settings);
    o.embed = commands & 64;
    o.prefix = "P";
    const std::string h = fuzz::scratch().file("pack.h");
    std::remove(h.c_str());
    o.output = h;
    const int rc = run_header(o);
    FUZZ_CHECK(exit_status(rc));
    if (rc == kExitOk) {
      const std::vector<uint8_t> text = fuzz::read_all(h);
      uint64_t stated_size = 0, stated_hash = 0;
      FUZZ_CHECK(
          parse_header_hash(std::string(text.begin(), text.end()), stated_size, stated_hash));
      FUZZ_CHECK(stated_size == n && stated_hash == pack_hash(data + kPrefix, n));
    }
  }
  if (commands & 128) {  // the JPEG facts of every block
    PackSource source;
    std::string error;
    if (open_pack(source, pack, settings & 3 ? (settings & 3) % 3 : 0, error)) {
      std::vector<uint8_t> payload;
      for (uint32_t i = 0; i < source.count(); ++i) {
        if (source.entries[i].type != PAKMORA_TYPE_JPEG || source.status[i] < 0) continue;
        JpegFacts facts;
        if (!read_jpeg_facts(source, int(i), facts, payload, error)) continue;
        FUZZ_CHECK(jpeg_kind(facts) != nullptr);
        const std::string json = jpeg_json(facts);
        FUZZ_CHECK(nlohmann::json::accept(json));
        (void)jpeg_summary(facts);
      }
    } else {
      FUZZ_CHECK(!error.empty());
    }
  }
  return 0;
}
