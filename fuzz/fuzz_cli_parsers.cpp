// SPDX-License-Identifier: MIT
// Any text through the tool's parsers: the command line (main's own
// reading of argv), --region, --show, --align and --section values, the
// pack size and hash a C header states, and the names the tool makes from
// entry names (C constants, file names, manifest escapes, terminal text).
//
// Input: byte 0 picks the parser (modulo 6); the rest is its text (for the
// command line, arguments split at NUL bytes, --layouts left out; for
// names, 8-byte names).
//
// Whatever the text: every parser returns a value or one line of error,
// and what it accepts it gives back the same when written out again; every
// made name is what its rules allow (a C identifier, unique; a file name of
// safe bytes; an escape that reads back as the bytes).
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "arguments.h"
#include "builder.h"
#include "c_header.h"
#include "commands.h"
#include "fuzz_support.h"
#include "pack_hash.h"
#include "text.h"

using namespace pakmora_cli;
using namespace pakmora_builder;

namespace {

bool one_line(const std::string &error) {
  return !error.empty() && error.find('\n') == std::string::npos;
}

void command_line(const std::string &text) {
  std::vector<std::string> args = {"pakmora"};
  size_t start = 0;
  for (size_t i = 0; i <= text.size() && args.size() < 40; ++i)
    if (i == text.size() || text[i] == '\0') {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  // No --layouts: it reads a file, which the manifest targets cover; here
  // it could name a device or a folder of the run.
  for (std::string &a : args)
    if (a.find("layouts") != std::string::npos) a = "-q";
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const Request r = parse_arguments(int(args.size()), argv.data());
  if (!r.error.empty()) {
    // Errors quote the arguments as they are; the tool prints them on one
    // line, control bytes escaped.
    const std::string shown = one_line_text(r.error);
    FUZZ_CHECK(one_line(shown));
    for (char ch : shown) FUZZ_CHECK(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f);
    return;
  }
  const Options &o = r.options;
  if (o.has_region) FUZZ_CHECK(o.region.w >= 1 && o.region.h >= 1);
  FUZZ_CHECK(o.jobs >= 0 && o.jobs <= 256);
  FUZZ_CHECK(o.align >= 1 && o.align <= 65536 && (o.align & (o.align - 1)) == 0);
  if (!o.prefix.empty()) FUZZ_CHECK(is_c_identifier(o.prefix));
  for (const ShowRule &rule : o.show) FUZZ_CHECK(rule.type != 38);
  for (size_t i = 0; i < o.show.size(); ++i)
    for (size_t k = i + 1; k < o.show.size(); ++k) FUZZ_CHECK(o.show[i].type != o.show[k].type);
}

void region(const std::string &text) {
  Region q;
  std::string error;
  if (!parse_region(text, q, error)) {
    FUZZ_CHECK(one_line(one_line_text(error)));
    return;
  }
  FUZZ_CHECK(q.w >= 1 && q.h >= 1 && q.x <= 65535 && q.y <= 65535 && q.w <= 65535 && q.h <= 65535);
  Region back;
  const std::string written = std::to_string(q.x) + "," + std::to_string(q.y) + "," +
                              std::to_string(q.w) + "," + std::to_string(q.h);
  FUZZ_CHECK(parse_region(written, back, error));
  FUZZ_CHECK(back.x == q.x && back.y == q.y && back.w == q.w && back.h == q.h);
}

void show(const std::string &text) {
  ShowMap map = {{7, PixelLayout::kRgb565}};
  std::string error;
  if (!parse_show(text, map, error)) {
    FUZZ_CHECK(one_line(one_line_text(error)) && error.rfind("--show: ", 0) == 0);
    FUZZ_CHECK(map.size() == 1 && map[0].type == 7);  // unchanged
    return;
  }
  std::string written;
  for (size_t i = 1; i < map.size(); ++i) {
    const ShowRule &rule = map[i];
    FUZZ_CHECK(rule.type != 38 && rule.type != 7);
    FUZZ_CHECK(rule.type == kTypeTiled || layout_bytes(rule.layout) == type_bytes(rule.type));
    written +=
        (written.empty() ? "" : ",") + std::to_string(rule.type) + "=" + layout_name(rule.layout);
  }
  ShowMap again;
  if (!written.empty()) {
    FUZZ_CHECK(parse_show(written, again, error));
    FUZZ_CHECK(again.size() + 1 == map.size());
    for (size_t i = 0; i < again.size(); ++i)
      FUZZ_CHECK(again[i].type == map[i + 1].type && again[i].layout == map[i + 1].layout);
  }
}

void values(const std::string &text) {
  unsigned align = 0;
  if (parse_align(text, align)) {
    FUZZ_CHECK(align >= 1 && align <= 65536 && (align & (align - 1)) == 0);
    unsigned again = 0;
    FUZZ_CHECK(parse_align(std::to_string(align), again) && again == align);
  }
  if (is_section_name(text)) {
    FUZZ_CHECK(!text.empty() && text.size() <= 64);
    FUZZ_CHECK(text.find_first_of(" \t\n\"\\/*") == std::string::npos);
  }
  if (is_c_identifier(text)) FUZZ_CHECK(!text.empty() && !(text[0] >= '0' && text[0] <= '9'));
  const std::string prefix = default_prefix(text);
  FUZZ_CHECK(is_c_identifier(prefix));
}

void header_hash(const std::string &text) {
  uint64_t size = 0, hash = 0;
  (void)parse_header_hash(text, size, hash);
  // A header the tool writes states its size and hash, whatever the names.
  HeaderRequest request;
  request.prefix = "P";
  // The pack's file name (no folders: no '/', no '\\'), whatever its bytes.
  request.pack_label = text.substr(0, 40);
  request.pack_label.erase(0, request.pack_label.find_last_of("/\\") + 1);
  request.header_name = "h.h";
  request.pack_size = text.size();
  request.hash = pack_hash(text.data(), text.size());
  for (size_t at = 0; at < text.size() && request.entries.size() < 64; at += 8) {
    HeaderEntry e;
    e.name = text.substr(at, 8);
    e.name = e.name.substr(0, e.name.find('\0'));
    e.type = uint8_t(text[at]);
    e.width = e.height = int(at % 300);
    request.entries.push_back(e);
  }
  const std::string written = c_header_text(request);
  FUZZ_CHECK(parse_header_hash(written, size, hash));
  FUZZ_CHECK(size == request.pack_size && hash == request.hash);
}

void names(const std::string &text) {
  std::vector<HeaderEntry> entries;
  for (size_t at = 0; at < text.size() && entries.size() < 200; at += 8) {
    HeaderEntry e;
    e.name = text.substr(at, 8);
    e.name = e.name.substr(0, e.name.find('\0'));
    entries.push_back(e);
  }
  const std::vector<std::string> constants = entry_constants("P", entries);
  FUZZ_CHECK(constants.size() == entries.size());
  std::set<std::string> seen;
  for (const std::string &c : constants) {
    FUZZ_CHECK(is_c_identifier(c));
    FUZZ_CHECK(seen.insert(c).second);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string &name = entries[i].name;
    const std::string file = picture_file_name(i, entries.size(), name);
    FUZZ_CHECK(!file.empty() &&
               file.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"
                                      "OPQRSTUVWXYZ0123456789-_") == std::string::npos);
    uint8_t stored[8] = {0};
    std::memcpy(stored, name.data(), name.size());
    std::string back, error;
    FUZZ_CHECK(unescape_name(escape_name(stored), back, error) && back == name);
    const std::string literal = c_string_literal(name);
    FUZZ_CHECK(literal.find("*/") == std::string::npos);
    for (char ch : literal) FUZZ_CHECK(ch >= 0x20 && ch < 0x7F);
    const std::string shown = terminal_text(name.data(), name.size());
    for (char ch : shown)
      FUZZ_CHECK((ch >= 0x20 && ch < 0x7F) || ch == '\t' || ch == '\r' || ch == '\n');
  }
  // The bare call's error quotes the text as it is (the manifest loader
  // makes it one line where it names the item).
  std::string bytes, error;
  if (!unescape_name(text, bytes, error))
    FUZZ_CHECK(!error.empty());
  else
    FUZZ_CHECK(bytes.size() <= 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: command_line(text); break;
    case 1: region(text); break;
    case 2: show(text); break;
    case 3: values(text); break;
    case 4: header_hash(text); break;
    default: names(text); break;
  }
  return 0;
}
