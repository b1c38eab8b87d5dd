// SPDX-License-Identifier: MIT
// pakmora build SRC -o OUT: a raw pack (or with --compress, the compressed
// pack) from a manifest, or from a folder of pictures.
//
// The pack is built by the pack builder into a temporary file beside its
// target; with --compress the builder compresses each picture as it is
// made, into the compressed pack's temporary file (and the raw pack's, for
// --raw-out).  Outputs are renamed into place only when every step
// succeeded and the pack is within --max-bytes (or --keep-over-budget is
// given), so a failed build leaves nothing behind.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "builder.h"
#include "commands.h"
#include "job.h"
#include "pakmora.h"
#include "terminal.h"

namespace pakmora_cli {

using namespace pakmora_builder;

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

// A file name on the terminal: control bytes escaped (a terminal would obey
// them), UTF-8 and the rest as they stand.
std::string file_text(const std::string &path) {
  std::string s;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(c));
      s += hex;
    } else {
      s += char(c);
    }
  }
  return s;
}

// text left-aligned in a column of width characters: cut with "…" as its
// last character, unless wide (then a longer text overflows the column).
// Names grow past 8 bytes when escaped, layouts are a manifest's words.
std::string column(const std::string &text, size_t width, bool wide) {
  if (text.size() <= width) return text + std::string(width - text.size(), ' ');
  if (wide) return text;
  return text.substr(0, width - 1) + "\u2026";
}

void print_table(const BuildReport &r, const std::vector<uint64_t> &stored, bool wide) {
  // The source file last: it is the one column of any width.
  std::printf("%-12s %4s  %-9s %11s %10s%s  %s\n", "name", "type", "layout", "size", "bytes",
              stored.empty() ? "" : "     stored", "file");
  for (size_t i = 0; i < r.pictures.size(); ++i) {
    const BuiltPicture &p = r.pictures[i];
    const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
    std::printf("%s %4d  %s %11s %10llu", column(p.name, 12, wide).c_str(), p.type,
                column(p.layout, 9, wide).c_str(), size.c_str(), (unsigned long long)p.bytes);
    if (i < stored.size()) std::printf(" %10llu", (unsigned long long)stored[i]);
    if (p.mask_colour)  // what a mask is drawn in
      std::printf("  colour #%02x%02x%02x", (*p.mask_colour)[0], (*p.mask_colour)[1],
                  (*p.mask_colour)[2]);
    if (p.copy_of >= 0)  // a shared palette again, for the pictures after it
      std::printf("  copy of entry %d", p.copy_of);
    std::printf("  %s\n", file_text(p.file).c_str());
  }
  std::fflush(stdout);
}

// ---- outputs: distinct, not inputs, committed together --------------------

// One output of a build, by the option that names it.
struct NamedOutput {
  const char *option;  // "-o", "--raw-out", "--header", "--depfile"
  fs::path path;
};

std::vector<NamedOutput> build_outputs(const Options &o) {
  std::vector<NamedOutput> outs = {{"-o", fs::u8path(o.output)}};
  if (!o.raw_out.empty()) outs.push_back({"--raw-out", fs::u8path(o.raw_out)});
  if (!o.header_out.empty() && o.header_out != "-")
    outs.push_back({"--header", fs::u8path(o.header_out)});
  if (!o.hash_out.empty()) outs.push_back({"--hash-header", fs::u8path(o.hash_out)});
  if (!o.depfile.empty()) outs.push_back({"--depfile", fs::u8path(o.depfile)});
  return outs;
}

// Whether a and b name one file: the same file when both exist (device and
// inode, so also through links), else the same place once links are followed.
bool same_file(const fs::path &a, const fs::path &b) {
  std::error_code ec;
  const fs::path ra = follow_links(a), rb = follow_links(b);
  if (fs::exists(ra, ec) && fs::exists(rb, ec)) return fs::equivalent(ra, rb, ec);
  const fs::path ca = fs::weakly_canonical(fs::absolute(ra, ec), ec);
  const fs::path cb = fs::weakly_canonical(fs::absolute(rb, ec), ec);
  return ca == cb;
}

// No two outputs are one file, and none is the manifest.  Checked before
// anything is built.  Returns false with error set.
bool outputs_distinct(const std::vector<NamedOutput> &outs, const fs::path &manifest,
                      std::string &error) {
  for (size_t i = 0; i < outs.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      if (same_file(outs[i].path, outs[j].path))
        return error = std::string(outs[i].option) + " " + outs[i].path.string() + " is " +
                       outs[j].option + " " + outs[j].path.string() +
                       ": each output needs a file of its own",
               false;
    std::error_code ec;
    if (!manifest.empty() && fs::exists(follow_links(outs[i].path), ec) &&
        fs::equivalent(follow_links(outs[i].path), manifest, ec))
      return error = std::string(outs[i].option) + " " + outs[i].path.string() +
                     " is the manifest; refusing to overwrite it",
             false;
  }
  return true;
}

// No output is a file the build read (a picture, the manifest), by file
// identity: as the build saw each input (a look now where it did not say).
// Returns false with error set.
bool outputs_not_inputs(const std::vector<NamedOutput> &outs, const BuildReport &report,
                        std::string &error) {
  const std::vector<std::string> &inputs = report.inputs;
  std::vector<std::pair<const NamedOutput *, fs::path>> existing;
  std::error_code ec;
  for (const NamedOutput &out : outs) {
    const fs::path r = follow_links(out.path);
    if (fs::exists(r, ec)) existing.emplace_back(&out, r);
  }
  if (existing.empty()) return true;  // a new file is no input
#ifndef _WIN32
  std::map<std::pair<dev_t, ino_t>, const NamedOutput *> ids;
  for (const auto &e : existing) {
    struct stat st;
    if (stat(e.second.c_str(), &st) == 0)
      ids.emplace(std::make_pair(st.st_dev, st.st_ino), e.first);
  }
#endif
  for (size_t k = 0; k < inputs.size(); ++k) {
    const std::string &in = inputs[k];
    const NamedOutput *hit = nullptr;
#ifndef _WIN32
    // The identity the build saw when it read the file, else a look now.
    struct stat st;
    const std::pair<uint64_t, uint64_t> seen =
        k < report.input_ids.size() ? report.input_ids[k] : std::pair<uint64_t, uint64_t>();
    if (seen.first || seen.second) {
      st.st_dev = dev_t(seen.first), st.st_ino = ino_t(seen.second);
    } else if (stat(fs::u8path(in).c_str(), &st) != 0) {
      continue;
    }
    auto it = ids.find(std::make_pair(st.st_dev, st.st_ino));
    if (it != ids.end()) hit = it->second;
#else
    for (const auto &e : existing)
      if (fs::equivalent(fs::u8path(in), e.second, ec)) hit = e.first;
#endif
    if (hit)
      return error = std::string(hit->option) + " " + hit->path.string() + " is the input " + in +
                     "; refusing to overwrite it",
             false;
  }
  return true;
}

// Writes text to a new temporary for target (standard output: nothing yet).
bool stage_text(OutputFile &out, const fs::path &target, bool replace, const std::string &text,
                std::string &error) {
  if (!output_begin(out, target, replace, OutputNeeds::kSequence, error)) return false;
  if (out.direct) return true;  // a device: written at commit
  errno = 0;
  std::FILE *f = pakmora_builder::open_file(out.temp.string(), "wb");
  bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    error = "cannot write " + target.string() + ": " + std::strerror(errno ? errno : EIO);
    output_discard(out);
  }
  return ok;
}

// Puts every staged output in place, in order.  The outputs are all written
// by then, so only a rename can fail; the ones not yet in place are then
// removed.  Returns false with error set.
bool commit_all(const std::vector<OutputFile *> &outs, std::string &error) {
  for (size_t i = 0; i < outs.size(); ++i) {
    if (outs[i]->temp.empty()) continue;
    if (!output_commit(*outs[i], error)) {
      for (size_t j = i + 1; j < outs.size(); ++j) output_discard(*outs[j]);
      return false;
    }
  }
  return true;
}

// A device output (--header /dev/stdout) gets its text only at the end.
bool write_direct(const OutputFile &out, const std::string &text, std::string &error) {
  if (!out.direct) return true;
  std::FILE *f = pakmora_builder::open_file(out.target.string(), "wb");
  bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) error = "cannot write " + out.target.string();
  return ok;
}

}  // namespace

int run_build(const Options &o) {
  timeline_mark("start");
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
  // --tile is the tile size of a tiled pack's pictures: without one it
  // would do nothing.
  if (o.tile_given && !(m.tiled_given ? m.header.tiled != 0 : o.tile_method.has_value()))
    return fail(kExitUsage,
                "--tile needs a tiled pack: --tiled METHOD (see 'pakmora build --help')");
  if (!o.show.empty())
    for (const ShowRule &r : o.show)
      if (std::none_of(m.layouts.begin(), m.layouts.end(),
                       [&](const ShowRule &x) { return x.type == r.type; }))
        m.layouts.push_back(r);

  // The outputs: OUT (raw, or compressed), --raw-out, --header, --hash-header,
  // --depfile.
  const fs::path raw_target = o.compress ? fs::u8path(o.raw_out) : target;
  for (const fs::path &t : {target, raw_target}) {
    if (t.empty()) continue;
    if (!output_allowed(src, t, o.force, error)) return fail(kExitFailed, error);
  }
  const std::vector<NamedOutput> outputs = build_outputs(o);
  if (!outputs_distinct(outputs, m.source.empty() ? fs::path() : fs::u8path(m.source), error))
    return fail(kExitFailed, error);
  if (!o.header_out.empty() && o.header_out != "-" &&
      !output_allowed(src, fs::u8path(o.header_out), o.force, error))
    return fail(kExitFailed, "--header: " + error);
  if (!o.hash_out.empty() && !output_allowed(src, fs::u8path(o.hash_out), o.force, error))
    return fail(kExitFailed, "--hash-header: " + error);
  OutputFile raw, packed;
  auto discard = [&] {
    output_discard(raw);
    output_discard(packed);
  };
  // With --compress the pictures are compressed as they are made, on the
  // workers that made them (with --tiled auto each by its smallest method):
  // no raw pack is written unless --raw-out asks for it.
  // With --compress the pictures are compressed as they are made, on the
  // workers that made them (with --tiled auto each by its smallest method):
  // no raw pack is written unless --raw-out asks for it.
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
  BuildSettings settings;
  settings.defaults = o.defaults;
  settings.tile_method = o.tile_method;
  // The pictures go on the same workers as the library's jobs: -j N, or
  // one per core for -j 0, at most 256.
  const unsigned cores = std::thread::hardware_concurrency();
  settings.workers = std::min(256, o.jobs > 0 ? o.jobs : cores ? int(cores) : 1);
  if (o.compress) settings.compressed_path = packed.temp.string();
  settings.tiles_auto = o.tiles_auto;
  // The pack that is replaced (the raw pack's too, with --raw-out).
  if (fs::is_regular_file(packed.temp.empty() ? raw.resolved : packed.resolved, ec))
    settings.replaces = (packed.temp.empty() ? raw.resolved : packed.resolved).string();
  settings.progress = [&](size_t done, size_t total) {
    mon.total = uint32_t(total);
    monitor_step(mon, uint32_t(done));
  };
  monitor_begin(mon);
  BuildReport report;
  const int status = build_pack(m, settings, raw.temp.string(), report);
  timeline_mark("returned");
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
  // A --dither that met only 8-bit layouts (the manifest's, or the default).
  const bool dither_unused =
      o.defaults.dither && *o.defaults.dither != Dither::kNone &&
      std::none_of(report.pictures.begin(), report.pictures.end(),
                   [](const BuiltPicture &p) { return p.layout.find("565") != std::string::npos; });
  // What the pack's tiles could not keep, as compress says it.
  std::string note;
  if (o.compress && !o.quiet) {
    std::vector<RequestedTile> asked;
    for (const BuiltPicture &p : report.pictures)
      asked.push_back(
          {p.width, p.height, p.tile_width, p.tile_height, pakmora_type_bytes_per_pixel(p.type)});
    // Told by the raw pack's tile method, as compress tells it.
    const int method = m.tiled_given ? m.header.tile_method : o.tile_method ? *o.tile_method : -1;
    note = uncompressed_note_for(method, asked, packed.temp);
  }
  const uint64_t size = size_on_disk(final_file);
  const bool over = o.max_bytes && size > *o.max_bytes;
  if (over && !o.keep_over_budget) {
    discard();
    return fail(kExitFailed, target.string() + " would be " + std::to_string(size) +
                                 " bytes, over the budget of " + std::to_string(*o.max_bytes) +
                                 " (nothing written; --keep-over-budget keeps it)");
  }
  timeline_mark("sized");
  if (!outputs_not_inputs(outputs, report, error)) {
    discard();
    return fail(kExitFailed, error);
  }
  // Every output written to its temporary, then all put in place: the raw
  // pack where it is wanted, the compressed one, the header, the depfile.
  OutputFile header, hash_header, dep;
  auto discard_all = [&] {
    discard();
    output_discard(header);
    output_discard(hash_header);
    output_discard(dep);
  };
  std::string header_text, hash_text;
  if (!o.header_out.empty()) {
    Options h = o;  // the build knows what it wrote
    h.form = o.compress ? PAKMORA_FORM_COMPRESSED : PAKMORA_FORM_RAW;
    HeaderSummary summary;
    if (!pack_header_text(final_file.string(), target.string(), o.header_out, h, summary,
                          header_text, error, &report.pictures, &hash_text) ||
        (o.header_out != "-" &&
         !stage_text(header, fs::u8path(o.header_out), o.force, header_text, error)) ||
        (!o.hash_out.empty() &&
         !stage_text(hash_header, fs::u8path(o.hash_out), o.force, hash_text, error))) {
      discard_all();
      return fail(kExitFailed, "--header: " + error);
    }
  }
  if (!o.depfile.empty()) {
    if (!output_begin(dep, fs::u8path(o.depfile), true, OutputNeeds::kSequence, error) ||
        !write_depfile(dep.temp.string(), target.string(), report, error)) {
      discard_all();
      return fail(kExitFailed, error);
    }
  }
  timeline_mark("commit");
  if (!commit_all({&raw, &packed, &hash_header, &header, &dep}, error))
    return fail(kExitFailed, error);
  timeline_mark("committed");
  if (!write_direct(hash_header, hash_text, error))
    return fail(kExitFailed, "--hash-header: " + error);
  if (o.header_out == "-"
          ? std::fwrite(header_text.data(), 1, header_text.size(), stdout) != header_text.size() ||
                std::fflush(stdout) != 0
          : !write_direct(header, header_text, error))
    return fail(kExitFailed,
                "--header: " +
                    (o.header_out == "-" ? std::string("write to standard output failed") : error));

  if (!o.quiet) {
    print_table(report, stored, o.wide);
    // A raw pack is no compression of anything: no ratio.
    std::string sizes = sizes_text(report.pack_bytes, size, seconds);
    const size_t ratio = sizes.find(" bytes (");
    if (!o.compress && ratio != std::string::npos)
      sizes.replace(ratio, sizes.find(')', ratio) + 1 - ratio, " bytes (raw)");
    std::fprintf(stderr, "build: %s, %s%s\n",
                 entries_text(uint32_t(report.pictures.size())).c_str(), sizes.c_str(),
                 o.compress ? " (raw -> compressed)" : "");
    if (!note.empty()) std::fprintf(stderr, "build: %s\n", note.c_str());
    if (dither_unused)
      std::fprintf(stderr, "build: --dither did nothing: no picture has a 565 layout\n");
  }
  if (over)
    return fail(kExitFailed, target.string() + " is " + std::to_string(size) +
                                 " bytes, over the budget of " + std::to_string(*o.max_bytes) +
                                 " (kept: --keep-over-budget)");
  return kExitOk;
}

}  // namespace pakmora_cli
