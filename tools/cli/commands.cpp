#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "job.h"
#include "output_file.h"
#include "pack_compare.h"
#include "pack_reader.h"
#include "pakmora.h"
#include "terminal.h"

namespace pakmora_cli {

namespace {

enum class Job { kCompress, kCompressPayloads, kDecompress, kDump };

int fail(const std::string &message) {
  std::fprintf(stderr, "pakmora: %s\n", message.c_str());
  return kExitFailed;
}

// Runs one library job from in to out and returns its outcome.
int run_job(Job job, const fs::path &in, const fs::path &out) {
  std::string a = library_path(in), b = library_path(out);
  Pakmora lib;
  switch (job) {
    case Job::kCompress: lib.res_pic_compress(a.data(), b.data(), true); break;
    case Job::kCompressPayloads: lib.res_pic_compress(a.data(), b.data(), false); break;
    case Job::kDecompress: lib.res_pic_decompress(a.data(), b.data()); break;
    case Job::kDump: lib.res_pic_dump(a.data(), b.data()); break;
  }
  return pakmora_last_status();
}

// The library's text for the last job's failure, on one line, naming the
// target where the library saw only the temporary file, and the input as the
// user spelled it where the library was given another spelling.
std::string job_error(int status, const fs::path &in, const fs::path &temp,
                      const fs::path &target) {
  std::string text = pakmora_last_error();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  for (char &c : text)
    if (c == '\n' || c == '\r') c = ' ';
  auto name = [&text](const std::string &from, const std::string &to) {
    if (from.empty() || from == to) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  if (!temp.empty()) {
    name(temp.string(), target.string());
    name(library_path(temp), target.string());
  }
  if (!in.empty()) name(library_path(in), in.string());
  if (text.empty()) text = pakmora_status_name(status);
  return text;
}

// A folder given as input would open on some systems and fail on reading;
// say what is wrong before any job runs.
bool input_usable(const fs::path &in, std::string &error) {
  std::error_code ec;
  if (fs::is_directory(in, ec)) return error = in.string() + " is a folder", false;
  return true;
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
  return m;
}

// Runs job from in into a temporary file beside target and renames it into
// place on success.  Returns the exit status; prints the summary unless -q.
int run_to_file(const Options &o, Job job, const char *label, const fs::path &in,
                const fs::path &target) {
  std::string error;
  if (!input_usable(in, error)) return fail(std::string(label) + ": " + error);
  if (!output_allowed(in, target, o.force, error)) return fail(std::string(label) + ": " + error);
  OutputFile out;
  out.replace = o.force;
  if (!output_begin(out, target, error)) return fail(std::string(label) + ": " + error);

  uint32_t entries = pack_peek_count(in.string());
  Monitor m = make_monitor(o, label, job == Job::kDump ? 0 : entries);
  monitor_begin(m);
  int status = run_job(job, in, out.temp);
  monitor_end(m);
  double seconds = monitor_seconds(m);
  if (status != PAKMORA_OK) {
    std::string text = job_error(status, in, out.temp, target);
    output_discard(out);
    return fail(std::string(label) + ": " + text);
  }
  uint64_t out_size = size_of(out.temp);
  if (!output_commit(out, error)) return fail(std::string(label) + ": " + error);
  if (!o.quiet)
    std::fprintf(stderr, "%s: %s, %s\n", label, entries_text(entries).c_str(),
                 sizes_text(size_of(in), out_size, seconds).c_str());
  return kExitOk;
}

// Copies the file at p to standard output.  Returns false with error set
// when it cannot be read or standard output does not take it.
bool copy_to_stdout(const fs::path &p, std::string &error) {
  std::FILE *f = open_file(p.u8string(), "rb");
  if (!f) return error = "cannot read the listing back", false;
  set_stdout_binary();
  char buffer[1 << 15];
  bool ok = true;
  size_t n;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    ok = std::fwrite(buffer, 1, n, stdout) == n;
  if (std::ferror(f)) ok = false, error = "cannot read the listing back";
  std::fclose(f);
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || !ok) {
    if (error.empty()) {
      error = "write to standard output failed";
      if (errno) error += std::string(": ") + std::strerror(errno);
    }
    return false;
  }
  return true;
}

// A name as printable text: bytes outside printable ASCII become '?'.
std::string printable(const char *name) {
  std::string s(name);
  for (char &c : s)
    if (c < 0x20 || c > 0x7e) c = '?';
  return s;
}

// Compares entry i of the original pack with the same entry of the restored
// one.  Returns true when the picture came back byte for byte; otherwise
// false with why set.
bool same_picture(PackFile &original, PackFile &restored, uint32_t i, uint64_t &bytes,
                  std::string &why) {
  if (i >= restored.entries.size()) return why = "missing from the restored pack", false;
  const PackFileEntry &a = original.entries[i], &b = restored.entries[i];
  if (std::memcmp(a.name, b.name, sizeof a.name) != 0)
    return why = "came back named \"" + printable(b.name) + "\"", false;
  if (a.width != b.width || a.height != b.height)
    return why = "came back as " + std::to_string(b.width) + "x" + std::to_string(b.height) +
                 " instead of " + std::to_string(a.width) + "x" + std::to_string(a.height),
           false;
  // A restored pack keeps the tiled flag but holds no tile-size fields.
  PictureSpan sa, sb;
  std::string error;
  if (!raw_picture_span(a, original.tiled != 0 && a.type != kTypeJpeg, sa, error))
    return why = "original unreadable: " + error, false;
  if (!stored_payload_span(b, sb, error)) return why = "restored entry unreadable: " + error, false;
  bytes = sa.size;
  if (sa.size != sb.size)
    return why = std::to_string(sa.size) + " bytes came back as " + std::to_string(sb.size), false;
  if (a.type == kTypeJpeg) {
    std::vector<uint8_t> pa, pb;
    if (!pack_read(original, sa, pa, error)) return why = "original unreadable: " + error, false;
    if (!pack_read(restored, sb, pb, error))
      return why = "restored entry unreadable: " + error, false;
    const size_t k = first_difference(pa, pb);
    if (k != SIZE_MAX) return why = "first difference at byte " + std::to_string(k), false;
    return true;
  }
  // Both sides hold raw pixels in the file; they compare band by band, as
  // diff compares pictures.
  PictureRef ra, rb;
  ra.from = rb.from = PictureRef::From::kFile;
  ra.file = &original, ra.at = sa.at;
  rb.file = &restored, rb.at = sb.at;
  ra.width = rb.width = a.width;
  ra.height = rb.height = a.height;
  ra.bytes_per_pixel = rb.bytes_per_pixel = type_bytes_per_pixel(a.type);
  PixelMatch m;
  if (!compare_pixels(ra, rb, m, error, "original unreadable", "restored entry unreadable"))
    return why = error, false;
  if (!m.same)
    return why = "first differing pixel at (" + std::to_string(m.x) + ", " + std::to_string(m.y) +
                 ")",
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

int run_list(const Options &o) {
  const fs::path in = fs::u8path(o.operands[0]);
  if (!o.output.empty() && o.output != "-")
    return run_to_file(o, Job::kDump, "list", in, fs::u8path(o.output));

  // The library writes listings only to a file: dump into a temporary one and
  // copy it out, so that nothing but the listing reaches standard output.
  std::string error;
  if (!input_usable(in, error)) return fail("list: " + error);
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail("list: no temporary folder: " + ec.message());
  fs::path temp = create_unique_file(base, "pakmora-list-", error);
  if (temp.empty()) return fail("list: " + error);
  cleanup_register(temp);
  Monitor m = make_monitor(o, "list", 0);
  monitor_begin(m);
  int status = run_job(Job::kDump, in, temp);
  monitor_end(m);
  double seconds = monitor_seconds(m);
  bool copied = status == PAKMORA_OK && copy_to_stdout(temp, error);
  fs::remove(temp, ec);
  cleanup_unregister(temp);
  if (status != PAKMORA_OK) return fail("list: " + job_error(status, in, fs::path(), fs::path()));
  if (!copied) return fail("list: " + error);
  if (!o.quiet) {
    uint32_t entries = pack_peek_count(in.string());
    std::fprintf(stderr, "list: %s of a %llu-byte pack in %.2f s\n", entries_text(entries).c_str(),
                 (unsigned long long)size_of(in), seconds);
  }
  return kExitOk;
}

int run_compress(const Options &o) {
  return run_to_file(o, o.payloads_only ? Job::kCompressPayloads : Job::kCompress, "compress",
                     fs::u8path(o.operands[0]), fs::u8path(o.operands[1]));
}

int run_decompress(const Options &o) {
  return run_to_file(o, Job::kDecompress, "decompress", fs::u8path(o.operands[0]),
                     fs::u8path(o.operands[1]));
}

int run_verify(const Options &o) {
  const fs::path in = fs::u8path(o.operands[0]);
  std::string error;
  if (!input_usable(in, error)) return fail("verify: " + error);
  fs::path dir = create_unique_folder("pakmora-verify-", error);
  if (dir.empty()) return fail("verify: " + error);
  const fs::path packed = dir / "packed.pack", restored = dir / "restored.pack";
  cleanup_register(dir);
  cleanup_register(packed);
  cleanup_register(restored);

  uint32_t entries = pack_peek_count(in.string());
  Monitor m = make_monitor(o, "verify", 2 * entries);
  monitor_begin(m);
  int status = run_job(Job::kCompress, in, packed);
  std::string decompress_error;
  if (status == PAKMORA_OK) {
    int back = run_job(Job::kDecompress, packed, restored);
    if (back != PAKMORA_OK) decompress_error = job_error(back, fs::path(), fs::path(), fs::path());
  }
  monitor_end(m);
  double seconds = monitor_seconds(m);
  if (status != PAKMORA_OK) {
    std::string text = job_error(status, in, fs::path(), fs::path());
    remove_work_folder(dir, packed, restored);
    return fail("verify: compress failed: " + text);
  }
  uint64_t in_size = size_of(in), packed_size = size_of(packed);

  // A failed decompression may still have written every entry (a picture
  // that cannot be decoded is kept as it was read), so compare what is there.
  PackFile original, back;
  if (!pack_open(original, in.string(), error) || !pack_open(back, restored.string(), error)) {
    remove_work_folder(dir, packed, restored);
    if (!decompress_error.empty()) return fail("verify: decompress failed: " + decompress_error);
    return fail("verify: " + error);
  }
  uint32_t bad = 0;
  for (uint32_t i = 0; i < original.entries.size(); ++i) {
    std::string why;
    uint64_t bytes = 0;
    bool ok = same_picture(original, back, i, bytes, why);
    std::string name = printable(original.entries[i].name);
    if (!ok) {
      ++bad;
      std::printf("entry %u \"%s\": MISMATCH (%s)\n", i, name.c_str(), why.c_str());
    } else if (o.verbose) {
      std::printf("entry %u \"%s\": ok (%llu bytes)\n", i, name.c_str(), (unsigned long long)bytes);
    }
  }
  uint32_t count = uint32_t(original.entries.size());
  original.stream.close();
  back.stream.close();
  uint32_t extra = back.count > original.count ? uint32_t(back.count - original.count) : 0;
  remove_work_folder(dir, packed, restored);

  if (bad == 0 && extra == 0 && decompress_error.empty()) {
    if (!o.quiet)
      std::printf("verify: %s, all back byte for byte; compressed %s\n",
                  entries_text(count).c_str(), sizes_text(in_size, packed_size, seconds).c_str());
    std::fflush(stdout);
    return kExitOk;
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
  std::printf("verify: %s\n", what.c_str());
  std::fflush(stdout);
  return fail("verify: " + in.string() + ": " + what);
}

}  // namespace pakmora_cli
