// pakmora build SRC -o OUT: a raw pack (or with --compress, the compressed
// pack) from a manifest, or from a folder of pictures.
//
// The pack is built by the pack builder into a temporary file beside its
// target, the pictures made on the -j workers; with --compress each picture
// is compressed by the worker that made it, straight into the compressed
// pack's temporary file (the raw pack is written only for --raw-out).  Outputs are renamed into
// place only when every step succeeded and the pack is within --max-bytes (or --keep-over-budget is
// given), so a failed build leaves nothing behind.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "commands.h"
#include "job.h"
#include "pakmora.h"
#include "terminal.h"

namespace pakmora_cli {

namespace {

int fail(int status, const std::string &message) {
  std::fprintf(stderr, "pakmora: build: %s\n", message.c_str());
  return status;
}

uint64_t size_on_disk(const fs::path &p) {
  std::error_code ec;
  const uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : uint64_t(n);
}

void print_table(const BuildReport &r, const std::vector<uint64_t> &stored) {
  std::printf("%-12s %4s  %-9s %11s %10s%s\n", "name", "type", "layout", "size", "bytes",
              stored.empty() ? "" : "     stored");
  for (size_t i = 0; i < r.pictures.size(); ++i) {
    const BuiltPicture &p = r.pictures[i];
    const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
    std::printf("%-12s %4d  %-9s %11s %10llu", p.name.c_str(), p.type, p.layout.c_str(),
                size.c_str(), (unsigned long long)p.bytes);
    if (i < stored.size()) std::printf(" %10llu", (unsigned long long)stored[i]);
    if (p.mask_colour)  // what a mask is drawn in
      std::printf("  colour #%02x%02x%02x", (*p.mask_colour)[0], (*p.mask_colour)[1],
                  (*p.mask_colour)[2]);
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace

int run_build(const Options &o) {
  const fs::path src = fs::u8path(o.operands[0]);
  if (o.output.empty()) return fail(kExitUsage, "missing -o OUT (see 'pakmora build --help')");
  if (o.output == "-") return fail(kExitUsage, "OUT must be a file, not standard output");
  if (!o.raw_out.empty() && !o.compress)
    return fail(kExitUsage, "--raw-out needs --compress (without it OUT is the raw pack)");
  const fs::path target = fs::u8path(o.output);

  Manifest m;
  std::string error;
  std::error_code ec;
  if (fs::is_directory(src, ec)) {
    const std::string manifest = folder_manifest(src.string());
    const bool ok = manifest.empty() ? folder_as_manifest(src.string(), m, error)
                                     : load_manifest_file(manifest, m, error);
    if (!ok) return fail(kExitUsage, error);
  } else if (fs::exists(src, ec)) {
    if (!load_manifest_file(src.string(), m, error)) return fail(kExitUsage, error);
  } else {
    return fail(kExitUsage, "no manifest or folder " + src.string());
  }
  if (!o.show.empty())
    for (const ShowRule &r : o.show)
      if (std::none_of(m.layouts.begin(), m.layouts.end(),
                       [&](const ShowRule &x) { return x.type == r.type; }))
        m.layouts.push_back(r);

  // The outputs: OUT (raw, or compressed), and --raw-out.
  const fs::path raw_target = o.compress ? fs::u8path(o.raw_out) : target;
  for (const fs::path &t : {target, raw_target}) {
    if (t.empty()) continue;
    if (!output_allowed(src, t, o.force, error)) return fail(kExitFailed, error);
  }
  OutputFile raw, packed;
  auto discard = [&] {
    output_discard(raw);
    output_discard(packed);
  };
  // With --compress the pictures are compressed as they are made: no raw
  // pack is written unless --raw-out asks for it.
  if (!raw_target.empty() && !output_begin(raw, raw_target, o.force, OutputNeeds::kSeek, error))
    return fail(kExitFailed, error);
  if (o.compress && !output_begin(packed, target, o.force, OutputNeeds::kSeek, error)) {
    discard();
    return fail(kExitFailed, error);
  }

  Monitor mon;
  mon.verbose = o.verbose;
  mon.progress = !o.verbose && !o.quiet && stderr_is_terminal();
  mon.label = "build";
  mon.workers = o.jobs == 0 ? -1 : o.jobs;  // of --compress; -j 0: one per core
  BuildSettings settings;
  settings.defaults = o.defaults;
  settings.tile_method = o.tile_method;
  // The pictures go on the same workers as the library's jobs: -j N, or
  // one per core for -j 0, at most 256.
  const unsigned cores = std::thread::hardware_concurrency();
  settings.workers = std::min(256, o.jobs > 0 ? o.jobs : cores ? int(cores) : 1);
  if (o.compress) settings.compressed_path = packed.temp.string();
  settings.progress = [&](size_t done, size_t total) {
    mon.total = uint32_t(total);
    monitor_step(mon, uint32_t(done));
  };
  monitor_begin(mon);
  BuildReport report;
  const int status = build_pack(m, settings, raw.temp.string(), report);
  if (status != kBuildOk) {
    monitor_end(mon);
    discard();
    return fail(status == kBuildManifestError ? kExitUsage : kExitFailed, report.error);
  }
  std::vector<uint64_t> stored;
  const fs::path final_file = o.compress ? packed.temp : raw.temp;
  monitor_end(mon);
  for (const auto &said : report.compress_messages)
    monitor_say(mon, said.first, said.second.c_str());
  const double seconds = monitor_seconds(mon);
  if (o.compress)
    for (const BuiltPicture &p : report.pictures) stored.push_back(p.stored_bytes);
  const uint64_t size = size_on_disk(final_file);
  const bool over = o.max_bytes && size > *o.max_bytes;
  if (over && !o.keep_over_budget) {
    discard();
    return fail(kExitFailed, target.string() + " would be " + std::to_string(size) +
                                 " bytes, over the budget of " + std::to_string(*o.max_bytes) +
                                 " (nothing written; --keep-over-budget keeps it)");
  }
  // Commit: the raw pack where it is wanted, then the compressed one.
  if (o.compress && raw_target.empty()) {
    output_discard(raw);
  } else if (!output_commit(raw, error)) {
    discard();
    return fail(kExitFailed, error);
  }
  if (o.compress && !output_commit(packed, error)) return fail(kExitFailed, error);
  if (!o.header_out.empty()) {
    Options h = o;  // the build knows what it wrote
    h.form = o.compress ? PAKMORA_FORM_COMPRESSED : PAKMORA_FORM_RAW;
    HeaderSummary summary;
    std::vector<HeaderExtra> extra;
    for (const BuiltPicture &p : report.pictures) {
      extra.emplace_back();
      if (p.mask_colour) {
        char colour[32];
        std::snprintf(colour, sizeof colour, "UINT32_C(0x%02x%02x%02x)", (*p.mask_colour)[0],
                      (*p.mask_colour)[1], (*p.mask_colour)[2]);
        extra.back().emplace_back("COLOUR", colour);
      }
      if (p.palette >= 0) extra.back().emplace_back("PALETTE", std::to_string(p.palette));
    }
    if (!write_pack_header(target.string(), o.header_out, h, summary, error, extra))
      return fail(kExitFailed, "--header: " + error);
  }
  if (!o.depfile.empty() && !write_depfile(o.depfile, target.string(), report, error))
    return fail(kExitFailed, error);

  if (!o.quiet) {
    print_table(report, stored);
    std::fprintf(stderr, "build: %s, %s%s\n",
                 entries_text(uint32_t(report.pictures.size())).c_str(),
                 sizes_text(report.pack_bytes, size, seconds).c_str(),
                 o.compress ? " (raw -> compressed)" : "");
  }
  if (over)
    return fail(kExitFailed, target.string() + " is " + std::to_string(size) +
                                 " bytes, over the budget of " + std::to_string(*o.max_bytes) +
                                 " (kept: --keep-over-budget)");
  return kExitOk;
}

}  // namespace pakmora_cli
