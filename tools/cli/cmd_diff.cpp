// SPDX-License-Identifier: MIT
// pakmora diff A B: compares two packs entry by entry.
//
// Entries pair by name: the n-th entry of a name in A with the n-th entry of
// that name in B (shown as "NAME" [n] when a name repeats).  For each pair
// the kinds of picture (a code, its compressed form and 39 are one kind),
// the sizes and the pixels are compared; pixels are decoded through the
// library's region reads, so a raw pack and its compressed form compare
// equal.  An entry left over in A whose place in B's table holds a left-over
// entry with the same picture is reported as renamed.  The header bytes the
// library carries through (6 to 15) are compared too.
//
// Standard output: one line per difference, with -v one per equal entry as
// well, then a final line (left out with -q when the packs are equal).
// Exit status: 0 equal, 1 different, 2 a usage error or a pack (or one of
// its entries) that cannot be read.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "job.h"
#include "pack_compare.h"
#include "pack_source.h"
#include "pakmora.h"

namespace pakmora_cli {

namespace {

// One pack as diff sees it, opened once: its header and every entry as the
// reader finds it.
struct Side {
  const char *label;
  std::string path;
  PackSource pack;
};

std::string name_of(const Side &s, size_t i) { return s.pack.entries[i].name; }

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

PictureRef picture_ref(Side &s, size_t i) {
  PictureRef r;
  r.pack = &s.pack;
  r.index = int(i);
  r.width = uint32_t(s.pack.entries[i].width);
  r.height = uint32_t(s.pack.entries[i].height);
  r.bytes_per_pixel = uint32_t(s.pack.entries[i].bytes_per_pixel);
  return r;
}

// What comparing one pair of entries found.
struct PairReport {
  std::vector<std::string> differences;
  std::string trouble;  // a read failed: the pair could not be compared
};

void compare_jpeg(Side &a, size_t i, Side &b, size_t j, PairReport &r) {
  std::vector<uint8_t> pa, pb;
  std::string error;
  if (!read_stored(a.pack, int(i), 0, a.pack.entries[i].stored, pa, error))
    return void(r.trouble = "unreadable in A: " + error);
  if (!read_stored(b.pack, int(j), 0, b.pack.entries[j].stored, pb, error))
    return void(r.trouble = "unreadable in B: " + error);
  const size_t k = first_difference(pa, pb);
  if (k == SIZE_MAX) return;
  std::string d = "JPEG blocks differ";
  if (pa.size() != pb.size())
    d += ", " + std::to_string(pa.size()) + " -> " + std::to_string(pb.size()) + " bytes";
  r.differences.push_back(d + ", first at byte " + std::to_string(k));
}

void compare_pair(Side &a, size_t i, Side &b, size_t j, PairReport &r) {
  for (const Side *s : {&a, &b}) {
    const int rc = s->pack.status[s == &a ? i : j];
    if (rc != 0)
      return void(r.trouble =
                      std::string("unreadable in ") + s->label + ": " + pakmora_status_name(rc));
  }
  const pakmora_entry_info &ea = a.pack.entries[i], &eb = b.pack.entries[j];
  if (!same_kind(ea.type, eb.type))
    r.differences.push_back("type " + std::to_string(ea.type) + " -> " + std::to_string(eb.type));
  const bool jpeg_a = ea.layout == PAKMORA_LAYOUT_JPEG, jpeg_b = eb.layout == PAKMORA_LAYOUT_JPEG;
  if (ea.width != eb.width || ea.height != eb.height)
    r.differences.push_back("size " + size_text(ea.width, ea.height) + " -> " +
                            size_text(eb.width, eb.height));
  if (jpeg_a != jpeg_b) return;  // the type line says it
  if (jpeg_a) return compare_jpeg(a, i, b, j, r);
  if (ea.width != eb.width || ea.height != eb.height) return;
  if (ea.bytes_per_pixel != eb.bytes_per_pixel)
    return r.differences.push_back(std::to_string(ea.bytes_per_pixel) + "-byte pixels -> " +
                                   std::to_string(eb.bytes_per_pixel) + "-byte pixels");
  PixelMatch m;
  std::string error;
  if (!compare_pixels(picture_ref(a, i), picture_ref(b, j), m, error))
    return void(r.trouble = "unreadable in " + error);
  if (!m.same)
    r.differences.push_back("pixels differ, first at (" + std::to_string(m.x) + ", " +
                            std::to_string(m.y) + ")");
}

// The header bytes a job carries through, field by field.
void compare_headers(const Side &a, const Side &b, std::vector<std::string> &lines) {
  auto hex = [](const pakmora_pack_header &h) {
    std::string s;
    char two[3];
    for (uint8_t byte : h.carried) {
      std::snprintf(two, sizeof two, "%02x", byte);
      s += two;
    }
    return s;
  };
  const pakmora_pack_header &ha = a.pack.fields, &hb = b.pack.fields;
  if (ha.tiled != hb.tiled)
    lines.push_back("header: tiled " + std::to_string(ha.tiled) + " -> " +
                    std::to_string(hb.tiled));
  if (ha.tile_method != hb.tile_method)
    lines.push_back("header: tile method " + std::to_string(ha.tile_method) + " -> " +
                    std::to_string(hb.tile_method));
  if (hex(ha) != hex(hb)) lines.push_back("header: bytes 6-12, 15 " + hex(ha) + " -> " + hex(hb));
}

// "NAME" or "NAME" [n] for the n-th entry of a repeated name.
std::string label(const std::string &name, int nth, int of) {
  std::string s = "\"" + quoted_text(name) + "\"";
  return of > 1 ? s + " [" + std::to_string(nth) + "]" : s;
}

}  // namespace

int run_diff(const Options &o) {
  Side a{"A", o.operands[0], {}}, b{"B", o.operands[1], {}};
  std::string error;
  for (Side *s : {&a, &b})
    if (!open_pack(s->pack, s->path, o.form, error)) {
      std::fprintf(stderr, "pakmora: diff: %s\n", error.c_str());
      return kExitUsage;
    }

  // Pair by name and occurrence.
  std::map<std::string, std::vector<size_t>> names_a, names_b;
  for (size_t i = 0; i < a.pack.entries.size(); ++i) names_a[name_of(a, i)].push_back(i);
  for (size_t j = 0; j < b.pack.entries.size(); ++j) names_b[name_of(b, j)].push_back(j);
  const size_t none = SIZE_MAX;
  std::vector<size_t> partner(a.pack.entries.size(), none);  // B index of each A entry
  std::vector<bool> b_paired(b.pack.entries.size(), false);
  std::vector<int> nth(a.pack.entries.size(), 0);
  for (auto &[name, list] : names_a) {
    const std::vector<size_t> &in_b = names_b[name];
    for (size_t n = 0; n < list.size(); ++n) {
      nth[list[n]] = int(n + 1);
      if (n < in_b.size()) partner[list[n]] = in_b[n], b_paired[in_b[n]] = true;
    }
  }

  std::vector<std::string> lines;
  compare_headers(a, b, lines);
  const bool header_differs = !lines.empty();
  size_t differ = 0, only_a = 0, only_b = 0, renamed = 0, trouble = 0;
  for (size_t i = 0; i < a.pack.entries.size(); ++i) {
    const std::string name = name_of(a, i);
    const std::string who = label(name, nth[i], int(names_a[name].size()));
    PairReport r;
    if (partner[i] == none) {
      // Renamed: the entry at the same place in B is left over too and holds
      // the same picture.
      if (i < b.pack.entries.size() && !b_paired[i]) {
        compare_pair(a, i, b, i, r);
        if (r.trouble.empty() && r.differences.empty()) {
          b_paired[i] = true;
          ++renamed;
          lines.push_back(who + ": renamed \"" + quoted_text(name_of(b, i)) +
                          "\" in B, same picture");
          continue;
        }
      }
      ++only_a;
      lines.push_back(who + ": only in A (entry " + std::to_string(i) + ")");
      continue;
    }
    compare_pair(a, i, b, partner[i], r);
    if (!r.trouble.empty()) {
      ++trouble;
      lines.push_back(who + ": " + r.trouble);
    } else if (!r.differences.empty()) {
      ++differ;
      for (const std::string &d : r.differences) lines.push_back(who + ": " + d);
    } else if (o.verbose) {
      const int ta = a.pack.entries[i].type, tb = b.pack.entries[partner[i]].type;
      lines.push_back(
          who + ": same" +
          (ta == tb ? "" : " (type " + std::to_string(ta) + " -> " + std::to_string(tb) + ")"));
    }
  }
  for (size_t j = 0; j < b.pack.entries.size(); ++j)
    if (!b_paired[j]) {
      ++only_b;
      lines.push_back(label(name_of(b, j), 1, 1) + ": only in B (entry " + std::to_string(j) + ")");
    }

  for (const std::string &l : lines) std::printf("%s\n", l.c_str());
  const bool pictures_same = differ + only_a + only_b + renamed + trouble == 0;
  const bool equal = pictures_same && !header_differs;
  const uint32_t count_a = uint32_t(a.pack.entries.size());
  if (equal) {
    if (!o.quiet)
      std::printf("diff: equal, %s, every picture the same\n", entries_text(count_a).c_str());
  } else if (pictures_same) {
    std::printf("diff: different headers, %s, every picture the same\n",
                entries_text(count_a).c_str());
  } else {
    std::string what = std::to_string(differ) + " differ, " + std::to_string(only_a) +
                       " only in A, " + std::to_string(only_b) + " only in B";
    if (renamed) what += ", " + std::to_string(renamed) + " renamed";
    if (trouble) what += ", " + std::to_string(trouble) + " unreadable";
    if (header_differs) what += "; headers differ";
    std::printf("diff: different, %s in A, %zu in B: %s\n", entries_text(count_a).c_str(),
                b.pack.entries.size(), what.c_str());
  }
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "pakmora: diff: write to standard output failed\n");
    return kExitUsage;
  }
  if (trouble) {
    std::fprintf(stderr, "pakmora: diff: %zu entr%s could not be read\n", trouble,
                 trouble == 1 ? "y" : "ies");
    return kExitUsage;
  }
  return equal ? kExitOk : kExitFailed;
}

}  // namespace pakmora_cli
