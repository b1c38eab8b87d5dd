// SPDX-License-Identifier: MIT
#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "job.h"
#include "jpeg_facts.h"
#include "output_file.h"
#include "pack_compare.h"
#include "pack_facts.h"
#include "pack_source.h"
#include "pakmora.h"
#include "terminal.h"
#include "text.h"

namespace pakmora_cli {

using namespace pakmora_builder;

namespace {

using Job = JobKind;

int fail(const std::string &message) {
  std::fprintf(stderr, "pakmora: %s\n", message.c_str());
  return kExitFailed;
}

// The library's text for the last job's failure, on one line, naming the
// target where the library saw only the temporary file.
std::string job_error(int status, const fs::path &temp, const fs::path &target) {
  std::string text = pakmora_job_error();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  for (char &c : text)
    if (c == '\n' || c == '\r') c = ' ';
  if (!temp.empty()) {
    const std::string from = temp.string(), to = target.string();
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  if (text.empty()) text = pakmora_status_name(status);
  return text;
}

uint64_t size_of(const fs::path &p) {
  std::error_code ec;
  uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : uint64_t(n);
}

Monitor make_monitor(const Options &o, const char *label, uint32_t total) {
  Monitor m;
  m.verbose = o.verbose;
  m.progress = !o.verbose && !o.quiet && stderr_is_terminal();
  m.label = label;
  m.total = total;
  m.workers = o.jobs;  // the job API's rule: 0 one per core
  m.tiles = o.tiles_auto ? PAKMORA_TILES_AUTO : PAKMORA_TILES_HEADER;
  return m;
}

// "1024 -> 4096 bytes (raw 4.0x the stored size) in 0.12 s": a
// decompression's sizes, its growth as a factor rather than a percentage
// above 100.
std::string growth_text(uint64_t in_size, uint64_t out_size, double seconds) {
  char line[160];
  if (in_size == 0)
    std::snprintf(line, sizeof line, "%llu -> %llu bytes in %.2f s", (unsigned long long)in_size,
                  (unsigned long long)out_size, seconds);
  else
    std::snprintf(line, sizeof line, "%llu -> %llu bytes (raw %.1fx the stored size) in %.2f s",
                  (unsigned long long)in_size, (unsigned long long)out_size,
                  double(out_size) / double(in_size), seconds);
  return line;
}

// "type codes 14, 39 come" or "type code 1 comes": the codes with the verb
// that agrees with them.
std::string codes_text(const std::vector<uint8_t> &types, const char *one, const char *many) {
  std::string s = types.size() == 1 ? "type code " : "type codes ";
  for (size_t i = 0; i < types.size(); ++i) s += (i ? ", " : "") + std::to_string(types[i]);
  return s + " " + (types.size() == 1 ? one : many);
}

// A pack given to the wrong job: a compressed pack to compress or verify, a
// raw one to decompress, or a decompressed tiled pack (tile sizes and type
// codes gone) to compress.  Told from the type codes only where they are
// sure (pack_facts.h); otherwise the job runs and says what it finds.
// Returns false with error set when the pack is the wrong way round.
enum class Takes { kRawPack, kCompressedPack };

bool right_direction(Takes takes, bool verify, const fs::path &in, std::string &error) {
  PackSource pack;
  std::string ignored;
  if (!open_pack(pack, in.string(), PAKMORA_FORM_AUTO, ignored)) return true;  // the job says why
  const PackVerdict v = judge_pack(pack, entry_facts(pack));
  const std::string name = in.string();
  if (takes == Takes::kCompressedPack) {
    if (v.look != PackLook::kRaw) return true;
    error = name + " looks raw (" + codes_text(v.raw_marks, "stands", "stand") +
            " only in raw packs); did you mean compress?";
    return false;
  }
  if (v.look == PackLook::kCompressed) {
    error = name + " looks compressed (" + codes_text(v.compressed_marks, "comes", "come") +
            " only from compression); " +
            (verify ? "verify takes the raw pack it was made from" : "did you mean decompress?");
    return false;
  }
  // Decompression leaves a tiled pack with every picture of type 39 and no
  // tile-size fields: what compression needs is gone.
  size_t pictures = 0, plain_39 = 0;
  for (const pakmora_entry_info &e : pack.entries) {
    if (e.type == PAKMORA_TYPE_JPEG) continue;
    ++pictures;
    if (e.type == PAKMORA_TYPE_TILED && e.layout == PAKMORA_LAYOUT_RAW) ++plain_39;
  }
  if (pack.fields.tiled != 0 && pictures > 0 && plain_39 == pictures) {
    error = name +
            " is a decompressed tiled pack: its pictures lost their tile sizes and type codes "
            "(all are type 39), so it cannot be compressed again; compress the raw pack it came "
            "from, or make one with pakmora unpack and pakmora build";
    return false;
  }
  return true;
}

// Runs job from in into a temporary file beside target and renames it into
// place on success.  Returns the exit status; prints the summary unless -q.
int run_to_file(const Options &o, Job job, const char *label, const fs::path &in,
                const fs::path &target) {
  std::string error;
  if (!input_usable(in, error)) return fail(std::string(label) + ": " + error);
  if (job != Job::kList &&
      !right_direction(job == Job::kDecompress ? Takes::kCompressedPack : Takes::kRawPack, false,
                       in, error))
    return fail(std::string(label) + ": " + error);
  if (!output_allowed(in, target, o.force, error)) return fail(std::string(label) + ": " + error);
  OutputFile out;
  const OutputNeeds needs = job == Job::kList ? OutputNeeds::kSequence : OutputNeeds::kSeek;
  if (!output_begin(out, target, o.force, needs, error))
    return fail(std::string(label) + ": " + error);

  Monitor m = make_monitor(o, label, job == Job::kList ? 0 : pack_entry_count(in.string()));
  monitor_begin(m);
  int status = monitor_run(m, job, in.string(), out.temp.string());
  monitor_end(m);
  const uint32_t entries = m.count;
  double seconds = monitor_seconds(m);
  if (status != PAKMORA_OK) {
    std::string text = job_error(status, out.temp, target);
    output_discard(out);
    return fail(std::string(label) + ": " + text);
  }
  uint64_t out_size = size_of(out.temp);
  // Read back before it moves: a device written in place gives nothing.
  const std::string note =
      job == Job::kCompress && !o.quiet ? uncompressed_note(in, out.temp) : std::string();
  if (!output_commit(out, error)) return fail(std::string(label) + ": " + error);
  if (o.quiet) return kExitOk;
  if (job == Job::kList)  // a listing's size says nothing against the pack's
    std::fprintf(stderr, "list: %s of a %llu-byte pack in %.2f s\n", entries_text(entries).c_str(),
                 (unsigned long long)size_of(in), seconds);
  else if (job == Job::kDecompress)
    std::fprintf(stderr, "%s: %s, %s\n", label, entries_text(entries).c_str(),
                 growth_text(size_of(in), out_size, seconds).c_str());
  else
    std::fprintf(stderr, "%s: %s, %s\n", label, entries_text(entries).c_str(),
                 sizes_text(size_of(in), out_size, seconds).c_str());
  if (!note.empty()) std::fprintf(stderr, "%s: %s\n", label, note.c_str());
  return kExitOk;
}

// True when everything printed on standard output has reached it.
bool stdout_flushed() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

// A name as printable text: bytes outside printable ASCII become '?'.
std::string printable(const char *name) {
  std::string s(name);
  for (char &c : s)
    if (c < 0x20 || c > 0x7e) c = '?';
  return s;
}

// Compares entry i of the original pack (read as raw) with the same entry of
// the restored one (whose payloads are the pixels as decompression wrote
// them).  Returns true when the picture came back byte for byte; otherwise
// false with why set.
bool same_picture(PackSource &original, PackSource &restored, uint32_t i, uint64_t &bytes,
                  std::string &why) {
  if (i >= restored.count()) return why = "missing from the restored pack", false;
  const pakmora_entry_info &a = original.entries[i], &b = restored.entries[i];
  if (std::memcmp(a.name, b.name, sizeof a.name) != 0)
    return why = "came back named \"" + printable(b.name) + "\"", false;
  if (a.width != b.width || a.height != b.height)
    return why = "came back as " + std::to_string(b.width) + "x" + std::to_string(b.height) +
                 " instead of " + std::to_string(a.width) + "x" + std::to_string(a.height),
           false;
  if (original.status[i] != 0)
    return why = std::string("original unreadable: ") + pakmora_status_name(original.status[i]),
           false;
  if (b.entry_length < 4) return why = "restored entry unreadable: stored length below 4", false;
  const bool jpeg = a.layout == PAKMORA_LAYOUT_JPEG;
  bytes = jpeg ? a.stored : uint64_t(a.width) * uint32_t(a.height) * uint32_t(a.bytes_per_pixel);
  if (bytes != b.stored)
    return why = std::to_string(bytes) + " bytes came back as " + std::to_string(b.stored), false;
  PictureRef ra, rb;
  ra.pack = &original, ra.index = int(i);
  rb.pack = &restored, rb.index = int(i);
  rb.from = PictureRef::From::kStored;
  ra.width = rb.width = uint32_t(a.width);
  ra.height = rb.height = uint32_t(a.height);
  ra.bytes_per_pixel = rb.bytes_per_pixel = uint32_t(a.bytes_per_pixel);
  if (jpeg) {
    // The stored bytes on both sides, as one row.
    ra.from = PictureRef::From::kStored;
    ra.width = rb.width = a.stored;
    ra.height = rb.height = 1;
    ra.bytes_per_pixel = rb.bytes_per_pixel = 1;
  }
  // Both compare band by band, as diff compares pictures.
  PixelMatch m;
  std::string error;
  if (!compare_pixels(ra, rb, m, error, "original unreadable", "restored entry unreadable"))
    return why = error, false;
  if (!m.same)
    return why = jpeg ? "first difference at byte " + std::to_string(m.x)
                      : "first differing pixel at (" + std::to_string(m.x) + ", " +
                            std::to_string(m.y) + ")",
           false;
  return true;
}

// Removes verify's temporary folder and takes its paths off the cleanup list.
void remove_work_folder(const fs::path &dir, const fs::path &packed, const fs::path &restored) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  cleanup_unregister(restored);
  cleanup_unregister(packed);
  cleanup_unregister(dir);
}

}  // namespace

// What a tiled compression by tile method `method` stored uncompressed, and
// why, told from what the raw pictures asked (their sides, requested tiles
// and pixel sizes, in table order) and the pack they became: "3 pictures stored uncompressed (tiles
// no smaller than the pixels: 2; tile larger than 1 MiB: 1)"; empty when every picture was stored
// as asked.  Raw tiles (method 3) are uncompressed as asked and not counted.
std::string uncompressed_note_for(int method, const std::vector<RequestedTile> &raw,
                                  const fs::path &out) {
  PackSource packed;
  std::string ignored;
  if (!open_pack(packed, out.string(), PAKMORA_FORM_COMPRESSED, ignored) ||
      packed.fields.tiled == 0 || raw.size() != packed.count())
    return "";
  if (method < 0) method = packed.fields.tile_method;  // the header passed through
  if (method == PAKMORA_METHOD_RAW) return "";
  std::vector<std::pair<std::string, size_t>> why;  // in the order first met
  size_t total = 0;
  for (size_t i = 0; i < packed.entries.size(); ++i) {
    const pakmora_entry_info &e = packed.entries[i];
    const RequestedTile &r = raw[i];
    if (e.type == PAKMORA_TYPE_JPEG || e.layout != PAKMORA_LAYOUT_TILED || !e.whole) continue;
    if (uint64_t(e.width) * uint32_t(e.height) == 0) continue;  // nothing to compress
    std::string reason;
    int fw = 0, fh = 0;
    if (method != 1 && method != 2) {
      reason = "unknown tile method " + std::to_string(method);
    } else if (pakmora_fit_tile(r.width, r.height, r.tile_width, r.tile_height, &fw, &fh) != 0 ||
               fw == 0 || fh == 0) {
      reason = "tile size 0";
    } else if (uint64_t(std::min(fw, r.width)) * uint32_t(std::min(fh, r.height)) *
                   uint32_t(r.bytes_per_pixel) >
               (1u << 20)) {
      reason = "tile larger than 1 MiB";
    } else {
      reason = "tiles no smaller than the pixels";
    }
    ++total;
    auto at =
        std::find_if(why.begin(), why.end(), [&](const auto &w) { return w.first == reason; });
    if (at == why.end())
      why.emplace_back(reason, 1);
    else
      ++at->second;
  }
  if (total == 0) return "";
  std::string s =
      std::to_string(total) + (total == 1 ? " picture" : " pictures") + " stored uncompressed (";
  for (size_t k = 0; k < why.size(); ++k)
    s += (k ? "; " : "") + why[k].first +
         (why.size() > 1 ? ": " + std::to_string(why[k].second) : std::string());
  return s + ")";
}

std::string uncompressed_note(const fs::path &in, const fs::path &out) {
  PackSource raw;
  std::string ignored;
  // The header passes through compression: the raw pack's says tiled too.
  if (!open_pack(raw, in.string(), PAKMORA_FORM_RAW, ignored) || raw.fields.tiled == 0) return "";
  std::vector<RequestedTile> asked;
  for (const pakmora_entry_info &r : raw.entries)
    asked.push_back(
        {r.width, r.height, int(r.tile_size_width), int(r.tile_size_height), r.bytes_per_pixel});
  return uncompressed_note_for(raw.fields.tile_method, asked, out);
}

// Where run_list's receiver puts the listing: standard output, names
// escaped, and why it stopped taking it.
struct StdoutListing {
  bool failed = false;
  int error = 0;
};

extern "C" int listing_to_stdout(void *user, const void *bytes, size_t length) {
  auto &to = *static_cast<StdoutListing *>(user);
  // Names are escaped on the way: no byte of a pack reaches a terminal as a
  // control sequence.  -o FILE keeps the library's bytes.
  const std::string text = terminal_text(static_cast<const char *>(bytes), length);
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    to.failed = true;
    to.error = errno;
    return 1;
  }
  return 0;
}

int run_list(const Options &o) {
  const fs::path in = fs::u8path(o.operands[0]);
  if (!o.output.empty() && o.output != "-")
    return run_to_file(o, Job::kList, "list", in, fs::u8path(o.output));

  // The lines come straight from the job to standard output: no temporary
  // file, nothing to leave behind.
  std::string error;
  if (!input_usable(in, error)) return fail("list: " + error);
  set_stdout_binary();
  StdoutListing to;
  Monitor m = make_monitor(o, "list", 0);
  monitor_begin(m);
  int status = monitor_list_to(m, in.string(), listing_to_stdout, &to);
  monitor_end(m);
  double seconds = monitor_seconds(m);
  errno = 0;
  if (!to.failed && !stdout_flushed()) to.failed = true, to.error = errno;
  if (to.failed)
    return fail(std::string("list: write to standard output failed") +
                (to.error ? std::string(": ") + std::strerror(to.error) : std::string()));
  if (status != PAKMORA_OK) return fail("list: " + job_error(status, fs::path(), fs::path()));
  if (!o.quiet) {
    std::fprintf(stderr, "list: %s of a %llu-byte pack in %.2f s\n", entries_text(m.count).c_str(),
                 (unsigned long long)size_of(in), seconds);
  }
  return kExitOk;
}

int compress_file(Monitor &m, const fs::path &in, const fs::path &out, const fs::path &target,
                  std::string &error) {
  m.base = m.done;
  const int status = monitor_run(m, Job::kCompress, in.string(), out.string());
  if (status != PAKMORA_OK) error = job_error(status, out, target);
  return status;
}

int run_compress(const Options &o) {
  const Job job = o.payloads_only ? Job::kCompressPayloads : Job::kCompress;
  if (!o.tile_given)  // also --method auto alone, for a pack tiled already
    return run_to_file(o, job, "compress", fs::u8path(o.operands[0]), fs::u8path(o.operands[1]));
  // --tile: a tiled copy of the raw pack beside the output, compressed and
  // removed; the input is not changed.
  const fs::path in = fs::u8path(o.operands[0]), target = fs::u8path(o.operands[1]);
  std::string error;
  if (!input_usable(in, error)) return fail("compress: " + error);
  if (!output_allowed(in, target, o.force, error)) return fail("compress: " + error);
  OutputFile tiled;  // a scratch file beside the output, never put in place
  tiled.temp =
      create_unique_file(follow_links(target).parent_path(),
                         "." + target.filename().string().substr(0, 200) + ".tiled-", error);
  if (tiled.temp.empty()) return fail("compress: " + error);
  const uint16_t tw = o.defaults.tile->first, th = o.defaults.tile->second;
  if (!tile_raw_pack(in.string(), tiled.temp.string(), *o.tile_method, tw, th, error)) {
    output_discard(tiled);
    return fail("compress: " + error);
  }
  const int rc = run_to_file(o, job, "compress", tiled.temp, target);
  output_discard(tiled);
  return rc;
}

int run_decompress(const Options &o) {
  return run_to_file(o, Job::kDecompress, "decompress", fs::u8path(o.operands[0]),
                     fs::u8path(o.operands[1]));
}

int run_verify(const Options &o) {
  const fs::path in = fs::u8path(o.operands[0]);
  std::string error;
  if (!input_usable(in, error)) return fail("verify: " + error);
  if (!right_direction(Takes::kRawPack, true, in, error)) return fail("verify: " + error);
  fs::path dir = create_unique_folder("pakmora-verify-", error);
  if (dir.empty()) return fail("verify: " + error);
  const fs::path packed = dir / "packed.pack", restored = dir / "restored.pack";
  cleanup_register(packed);
  cleanup_register(restored);

  uint32_t entries = pack_entry_count(in.string());
  // Two jobs, each counting the entries once under a label of its own.
  Monitor m = make_monitor(o, "verify: compress", entries);
  monitor_begin(m);
  int status = monitor_run(m, Job::kCompress, in.string(), packed.string());
  std::string decompress_error;
  if (status == PAKMORA_OK) {
    monitor_next_phase(m, "verify: decompress");
    int back = monitor_run(m, Job::kDecompress, packed.string(), restored.string());
    if (back != PAKMORA_OK) decompress_error = job_error(back, fs::path(), fs::path());
  }
  monitor_end(m);
  double seconds = monitor_seconds(m);
  if (status != PAKMORA_OK) {
    std::string text = job_error(status, fs::path(), fs::path());
    remove_work_folder(dir, packed, restored);
    return fail("verify: compress failed: " + text);
  }
  uint64_t in_size = size_of(in), packed_size = size_of(packed);

  // A failed decompression may still have written every entry (a picture
  // that cannot be decoded is kept as it was read), so compare what is there.
  PackSource original, back;
  if (!open_pack(original, in.string(), PAKMORA_FORM_RAW, error) ||
      !open_pack(back, restored.string(), PAKMORA_FORM_AUTO, error)) {
    remove_work_folder(dir, packed, restored);
    if (!decompress_error.empty()) return fail("verify: decompress failed: " + decompress_error);
    return fail("verify: " + error);
  }
  uint32_t bad = 0, jpeg_failed = 0, jpeg_warned = 0;
  std::vector<uint8_t> payload;
  for (uint32_t i = 0; i < original.count(); ++i) {
    std::string why;
    uint64_t bytes = 0;
    bool ok = same_picture(original, back, i, bytes, why);
    std::string name = printable(original.entries[i].name);
    if (!ok) {
      ++bad;
      std::printf("entry %u \"%s\": MISMATCH (%s)\n", i, name.c_str(), why.c_str());
    }
    bool jpeg_ok = true;
    std::string note;
    if (original.entries[i].type == PAKMORA_TYPE_JPEG) {
      JpegFacts f;
      if (!read_jpeg_facts(original, int(i), f, payload, error)) {
        remove_work_folder(dir, packed, restored);
        return fail("verify: " + error);
      }
      const JpegCheck check = check_jpeg(f, o.strict);
      for (const std::string &line : check.lines)
        std::printf("entry %u \"%s\": %s\n", i, name.c_str(), line.c_str());
      jpeg_ok = !check.failed;
      jpeg_failed += check.failed;
      jpeg_warned += check.warned;
      note = check.note;
    }
    if (ok && jpeg_ok && o.verbose)
      std::printf("entry %u \"%s\": ok (%llu bytes%s%s)\n", i, name.c_str(),
                  (unsigned long long)bytes, note.empty() ? "" : "; ", note.c_str());
  }
  const uint32_t count = original.count();
  const uint32_t extra = back.count() > count ? back.count() - count : 0;
  original.close();  // before the files go
  back.close();
  remove_work_folder(dir, packed, restored);

  const std::string warnings = jpeg_warned ? "; " + std::to_string(jpeg_warned) + " JPEG block" +
                                                 (jpeg_warned == 1 ? " is" : "s are") +
                                                 " not baseline (warning)"
                                           : std::string();
  if (bad == 0 && extra == 0 && decompress_error.empty() && jpeg_failed == 0) {
    if (!o.quiet)
      std::printf("verify: %s, all back byte for byte; compressed %s%s\n",
                  entries_text(count).c_str(), sizes_text(in_size, packed_size, seconds).c_str(),
                  warnings.c_str());
    return stdout_flushed() ? kExitOk : fail("verify: write to standard output failed");
  }
  std::string what;
  if (bad)
    what = std::to_string(bad) + " of " + std::to_string(count) +
           " entries did not come back byte for byte";
  if (extra)
    what += (what.empty() ? "" : "; ") + std::string("the restored pack has ") +
            std::to_string(extra) + " entries more";
  if (!decompress_error.empty())
    what += (what.empty() ? "" : "; ") + std::string("decompress failed: ") + decompress_error;
  if (jpeg_failed)
    what += (what.empty() ? "" : "; ") + std::to_string(jpeg_failed) + " of " +
            std::to_string(count) + " entries failed the JPEG check";
  what += warnings;
  std::printf("verify: %s\n", what.c_str());
  stdout_flushed();  // failing either way
  return fail("verify: " + in.string() + ": " + what);
}

}  // namespace pakmora_cli
