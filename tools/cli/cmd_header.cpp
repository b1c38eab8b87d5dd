// SPDX-License-Identifier: MIT
// pakmora header PACK -o FILE.h: the C header a firmware names a pack's
// entries with (c_header.h), read through the library's pack reader.
// pakmora verify --hash FILE.h PACK: whether PACK is the pack FILE.h was made
// from (same size, same content hash).
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "builder.h"
#include "c_header.h"
#include "commands.h"
#include "output_file.h"
#include "pack_hash.h"
#include "pakmora.h"
#include "pakmora_layouts.h"

namespace pakmora_cli {

using namespace pakmora_builder;

namespace {

// Returns the failing exit status, so a caller can print the message and leave in one return
// statement. The command is passed in because header and verify both report through here.
int fail(const char *command, const std::string &message) {
  std::fprintf(stderr, "pakmora: %s: %s\n", command, message.c_str());
  return kExitFailed;
}

// Reads the file at path whole.
bool read_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error) {
  // Tells a file that never opened from one that failed while being read, since the error number
  // alone does not.
  bool opened = false;
  const int err = pakmora_builder::read_whole_file(path, bytes, &opened);
  // Tested before the opened flag, so a folder gets its own message whichever step noticed it.
  if (err == EISDIR) return error = path + " is a folder", false;
  if (err && !opened) return error = "cannot open " + path, false;
  if (err) return error = "cannot read " + path, false;
  return true;
}

// Cuts after the last slash of either kind, so "out/icons.pack" gives "icons.pack"; a path ending
// in a slash gives an empty name.
std::string base_name(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The header's facts of every entry, through the reader.
bool header_entries(const std::string &path, const std::vector<uint8_t> &bytes, int form,
                    std::vector<HeaderEntry> &entries, std::string &error) {
  pakmora_reader reader;
  // The reader works on the caller's bytes, and the form is set before any entry is asked for.
  int status = pakmora_reader_open_memory(&reader, bytes.data(), bytes.size());
  if (status == PAKMORA_OK) status = pakmora_reader_set_form(&reader, form);
  if (status != PAKMORA_OK) {
    error = path + ": " + pakmora_status_name(status);
    return false;
  }
  const int count = pakmora_reader_count(&reader);
  for (int i = 0; i < count; ++i) {
    pakmora_entry_info info;
    status = pakmora_reader_entry(&reader, i, &info);
    // The first bad entry fails the whole call; entries gathered before it stay in the vector, so
    // callers must drop them on false.
    if (status != PAKMORA_OK) {
      error = path + ": entry " + std::to_string(i) + ": " + pakmora_status_name(status);
      return false;
    }
    HeaderEntry e;
    e.name = info.name;
    e.type = info.type;
    e.width = info.width;
    e.height = info.height;
    e.bytes_per_pixel = info.bytes_per_pixel;
    e.stored = info.stored;
    const int layout = pakmora_reader_pixel_layout(&reader, i);
    // Zero or a negative result both become 0, the value for no known layout.
    e.layout = layout > 0 ? layout : 0;
    entries.push_back(e);
  }
  return true;
}

}  // namespace

// Accepts a power of two from 1 to 65536 and leaves align untouched on failure. The limit of five
// characters keeps n at 99999 or less, so the sum cannot overflow.
bool parse_align(const std::string &text, unsigned &align) {
  if (text.empty() || text.size() > 5) return false;
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + unsigned(c - '0');
  }
  // A power of two shares no bit with the number below it: 64 & 63 is 0, while 48 & 47 is 32 and
  // is refused.
  if (n == 0 || n > 65536 || (n & (n - 1)) != 0) return false;
  align = n;
  return true;
}

bool is_section_name(const std::string &text) {
  if (text.empty() || text.size() > 64) return false;
  for (unsigned char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '.' || c == '$'))
      return false;
  return true;
}

// The bytes come from file, while pack only supplies the name used in messages, the default prefix
// and the label, so the two paths may differ. A null built means there is no build information to
// add.
bool pack_header_text(const std::string &file, const std::string &pack, const std::string &target,
                      const Options &o, HeaderSummary &summary, std::string &text,
                      std::string &error, const std::vector<BuiltPicture> *built,
                      std::string *hash_text) {
  std::vector<uint8_t> bytes;
  if (!read_file(file, bytes, error)) return false;
  HeaderRequest r;
  if (!header_entries(pack, bytes, o.form, r.entries, error)) return false;
  // Built pictures match entries by position, so their order must be that of the pack.
  for (size_t i = 0; built && i < built->size() && i < r.entries.size(); ++i) {
    const BuiltPicture &b = (*built)[i];
    HeaderEntry &e = r.entries[i];
    if (!b.named) e.source = fs::u8path(b.file).stem().u8string();
    PixelLayout layout;
    // A layout name that is recognised replaces what the reader found; otherwise the reader's
    // value stays.
    if (layout_from_name(b.layout, layout)) e.layout = pixels_code(layout);
  }
  // The lines the build adds per entry: a mask's colour, an i8 picture's
  // palette entry.
  if (built) r.extra.resize(std::min(built->size(), r.entries.size()));
  // Without built, extra was not resized and is empty, so the pointer is not dereferenced here.
  for (size_t i = 0; i < r.extra.size(); ++i) {
    const BuiltPicture &b = (*built)[i];
    if (b.mask_colour) {
      char colour[32];
      std::snprintf(colour, sizeof colour, "UINT32_C(0x%02x%02x%02x)", (*b.mask_colour)[0],
                    (*b.mask_colour)[1], (*b.mask_colour)[2]);
      r.extra[i].emplace_back("COLOUR", colour);
    }
    // Entry 0 is a valid palette; only a negative number means none.
    if (b.palette >= 0) r.extra[i].emplace_back("PALETTE", std::to_string(b.palette));
  }
  r.prefix = o.prefix.empty() ? default_prefix(pack) : o.prefix;
  r.pack_label = base_name(pack);
  r.header_name = target.empty() || target == "-" ? "header" : base_name(target);
  r.pack_size = bytes.size();
  r.hash = pack_hash(bytes.data(), bytes.size());
  // Points at the local vector, so the text must be made before this function returns.
  if (o.embed) r.embed = &bytes;
  r.align = o.align;
  r.section = o.section;
  if (!o.hash_out.empty()) {
    // Set before the main header's text is made below, as both texts come from this one request.
    r.hash_header = base_name(o.hash_out);
    if (hash_text) *hash_text = c_hash_header_text(r);
  }
  text = c_header_text(r);
  summary.entries = r.entries.size();
  summary.pack_size = r.pack_size;
  summary.hash = r.hash;
  return true;
}

bool write_pack_header(const std::string &pack, const std::string &target, const Options &o,
                       HeaderSummary &summary, std::string &error,
                       const std::vector<BuiltPicture> *built) {
  std::string text, hash_text;
  // Both texts are complete before either file is written, so an unreadable pack leaves no output
  // behind.
  if (!pack_header_text(pack, pack, target, o, summary, text, error, built, &hash_text))
    return false;
  // The hash header goes first: if it fails the main header is not written, but if the main one
  // fails the hash header remains.
  if (!o.hash_out.empty() &&
      !write_text_output(fs::u8path(pack), o.hash_out, o.force, hash_text, error))
    return false;
  return write_text_output(fs::u8path(pack), target, o.force, text, error);
}

int run_header(const Options &o) {
  HeaderSummary summary;
  std::string error;
  if (!write_pack_header(o.operands[0], o.output, o, summary, error)) return fail("header", error);
  if (!o.quiet)
    std::fprintf(stderr, "header: %zu %s of a %" PRIu64 "-byte pack, hash %s%s\n", summary.entries,
                 summary.entries == 1 ? "entry" : "entries", summary.pack_size,
                 pack_hash_hex(summary.hash).c_str(), o.embed ? ", the pack embedded" : "");
  return kExitOk;
}

int run_verify_hash(const Options &o) {
  const std::string header_path = o.hash_header, in = o.operands[0];
  std::vector<uint8_t> text;
  std::string error;
  if (!read_file(header_path, text, error)) return fail("verify", error);
  uint64_t want_size = 0, want_hash = 0;
  if (!parse_header_hash(std::string(text.begin(), text.end()), want_size, want_hash))
    return fail("verify",
                header_path + " states no pack size and hash (a header of 'pakmora header')");
  uint64_t size = 0, hash = 0;
  if (!pack_hash_file(in, hash, size, error)) return fail("verify", error);
  if (size != want_size || hash != want_hash) {
    // Printed even with quiet, which silences only the matching case.
    std::printf("MISMATCH %s: %" PRIu64 " bytes, hash %s; %s: %" PRIu64 " bytes, hash %s\n",
                in.c_str(), size, pack_hash_hex(hash).c_str(), header_path.c_str(), want_size,
                pack_hash_hex(want_hash).c_str());
    std::fflush(stdout);
    return kExitFailed;
  }
  if (!o.quiet) {
    std::printf("verify: %s matches %s (%" PRIu64 " bytes, hash %s)\n", in.c_str(),
                header_path.c_str(), size, pack_hash_hex(hash).c_str());
  }
  // A match whose line could not be flushed to standard output still ends as a failure.
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

}  // namespace pakmora_cli
