// pakmora preview PACK -o DIR: one PNG per picture and an index.html that
// shows them in a grid with name, type, size and ratio.
//
// Pictures are decoded through the library's region reads, so raw and
// compressed packs preview alike.  The pack gives pixels no colour meaning:
// --show TYPE=LAYOUT picks the layout per type code; a compressed code also
// takes the rule of the code it came from (14 that of 1), a tiled picture
// that of the type its pixel-format code comes from, else the default for
// its pixel size.
// JPEG blocks, empty pictures and entries that cannot be read appear as
// labelled boxes.
//
// Files in DIR: NNN-NAME.png, NNN the entry's place in the table (zero
// padded) and NAME its name with every byte but A-Z, a-z, 0-9, '-' and '_'
// made '_', so that no name reaches outside DIR, names that clean up alike
// or repeat stay apart, and case-blind file systems keep them apart too.
// DIR is created when missing (its parent must exist).  A file of the
// preview that exists already is replaced only with -f; other files in DIR
// are left alone.  Each file is written beside its target and renamed into
// place; index.html comes last.  After a failure the files this run created
// are removed again (and DIR, when this run created it).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "job.h"
#include "output_file.h"
#include "pack_facts.h"
#include "pack_reader.h"
#include "pakmora.h"
#include "pixel_layout.h"
#include "png_writer.h"

namespace pakmora_cli {

namespace {

// Pictures above this many pixel bytes are shown as a box: their PNG would
// take minutes and a browser would not show it anyway.
constexpr uint64_t kMaxPreviewBytes = 256u << 20;

// Longest side of a picture in the grid, in CSS pixels.
constexpr uint32_t kThumb = 128;

const char kStyle[] =
    "body{font:14px/1.4 sans-serif;margin:24px;background:#f2f2f2;color:#222}\n"
    "h1{font-size:18px;margin:0 0 4px}\n"
    ".grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(176px,1fr));gap:12px}\n"
    "figure{margin:0;padding:8px;background:#fff;border:1px solid #ccc;border-radius:4px}\n"
    ".pic{height:136px;display:flex;align-items:center;justify-content:center;\n"
    "  background-color:#fff;background-size:16px 16px;background-position:0 0,8px 8px;\n"
    "  background-image:linear-gradient(45deg,#ddd 25%,transparent 25%,transparent 75%,#ddd 75%),\n"
    "  linear-gradient(45deg,#ddd 25%,transparent 25%,transparent 75%,#ddd 75%)}\n"
    ".pic img{image-rendering:pixelated}\n"
    ".box{width:120px;height:120px;display:flex;align-items:center;justify-content:center;\n"
    "  text-align:center;background:#eef;border:2px dashed #99a;font-size:12px}\n"
    "figcaption{font-size:12px;margin-top:6px;word-break:break-all}\n"
    "figcaption b{font:bold 13px monospace;display:block}\n";

// Text for HTML: printable ASCII as it stands with & < > " ' escaped, every
// other byte as \xNN, so that no byte of a name can open markup.
std::string html_text(const std::string &bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      case '\'': s += "&#39;"; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          s += char(c);
        } else {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          s += hex;
        }
    }
  }
  return s;
}

// "007-logo.png": the file name of entry index (see the top of the file).
std::string picture_file(size_t index, size_t count, const std::string &name) {
  size_t digits = 1;
  for (size_t n = count > 0 ? count - 1 : 0; n >= 10; n /= 10) ++digits;
  const size_t width = std::max<size_t>(digits, 3);
  std::string s = std::to_string(index);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  std::string clean;
  for (unsigned char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    clean += keep ? char(c) : '_';
  }
  return s + (clean.empty() ? "" : "-" + clean) + ".png";
}

const char *layout_word(int layout) {
  switch (layout) {
    case PAKMORA_LAYOUT_RAW: return "raw";
    case PAKMORA_LAYOUT_LZ4: return "LZ4";
    case PAKMORA_LAYOUT_TILED: return "tiled";
    case PAKMORA_LAYOUT_JPEG: return "JPEG block";
  }
  return "?";
}

// One grid cell as it is to be written.
struct Cell {
  size_t index;
  std::string name;
  int type = 0, width = 0, height = 0, layout = 0;
  uint64_t stored = 0, raw = 0;
  std::string file;      // the PNG, or empty for a box
  std::string box;       // the box's label
  std::string shown_as;  // the layout the PNG used
};

// What this run has written, to take back after a failure.
struct Written {
  fs::path dir;
  bool made_dir = false;
  std::vector<fs::path> files;  // created by this run (not replaced)
};

void take_back(const Written &w) {
  std::error_code ec;
  for (const fs::path &p : w.files) fs::remove(p, ec);
  if (w.made_dir) fs::remove(w.dir, ec);  // only when empty
}

int fail(const Written &w, const std::string &message) {
  take_back(w);
  std::fprintf(stderr, "pakmora: preview: %s\n", message.c_str());
  return kExitFailed;
}

int usage(const std::string &message) {
  std::fprintf(stderr, "pakmora: preview: %s (see 'pakmora preview --help')\n", message.c_str());
  return kExitUsage;
}

// Writes one file of the preview through a temporary file beside it.
template <typename WriteFn>
bool write_output(Written &w, const fs::path &target, WriteFn write, std::string &error) {
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(target, ec));
  OutputFile out;
  if (!output_begin(out, target, error)) return false;
  if (!write(out.temp.string(), error)) {
    output_discard(out);
    return false;
  }
  if (!output_commit(out, error)) return false;
  if (!existed) w.files.push_back(target);
  return true;
}

std::string ratio_text(uint64_t stored, uint64_t raw) {
  if (raw == 0) return "";
  return " (" + std::to_string(stored * 100 / raw) + "%)";
}

std::string cell_html(const Cell &c) {
  std::string h = "<figure>\n<div class=\"pic\">";
  if (!c.file.empty()) {
    // Small pictures scale up by a whole factor, large ones down, to kThumb.
    const uint32_t longest = uint32_t(std::max(c.width, c.height));
    uint32_t w = uint32_t(c.width), hh = uint32_t(c.height);
    if (longest <= kThumb) {
      w *= kThumb / longest, hh *= kThumb / longest;
    } else {
      w = std::max<uint32_t>(1, uint32_t(uint64_t(w) * kThumb / longest));
      hh = std::max<uint32_t>(1, uint32_t(uint64_t(hh) * kThumb / longest));
    }
    h += "<img src=\"" + html_text(c.file) + "\" width=\"" + std::to_string(w) + "\" height=\"" +
         std::to_string(hh) + "\" alt=\"" + html_text(c.name) + "\">";
  } else {
    h += "<div class=\"box\">" + html_text(c.box) + "</div>";
  }
  h += "</div>\n<figcaption><b>" + html_text(c.name) + "</b>";
  h += "type " + std::to_string(c.type) + ", " + layout_word(c.layout) + ", " +
       std::to_string(c.width) + "x" + std::to_string(c.height) + "<br>";
  if (c.layout == PAKMORA_LAYOUT_JPEG)
    h += std::to_string(c.stored) + " bytes stored";
  else
    h += std::to_string(c.stored) + " of " + std::to_string(c.raw) + " bytes" +
         ratio_text(c.stored, c.raw);
  if (!c.shown_as.empty()) h += "<br>shown as " + c.shown_as;
  return h + "</figcaption>\n</figure>\n";
}

std::string page_html(const std::string &title, const std::vector<uint8_t> &header,
                      const std::vector<Cell> &cells) {
  std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                  html_text(title) + " - pakmora preview</title>\n<style>\n" + kStyle +
                  "</style>\n</head>\n<body>\n<h1>" + html_text(title) + "</h1>\n<p>" +
                  std::to_string(cells.size()) + (cells.size() == 1 ? " entry" : " entries") +
                  ", tiled " + std::to_string(header[13]) + ", tile method " +
                  std::to_string(header[14]) + "</p>\n<div class=\"grid\">\n";
  for (const Cell &c : cells) h += cell_html(c);
  return h + "</div>\n</body>\n</html>\n";
}

// Fills a cell from the library's view of entry i; decodes and writes its
// PNG when it has pixels.  Returns false only when a file cannot be written;
// an entry that cannot be read becomes a box and counts in unreadable.
bool preview_entry(const std::string &pack, const PackFile &file, const EntryFacts &facts, size_t i,
                   const ShowMap &map, const fs::path &dir, Written &w, Cell &c, size_t &unreadable,
                   std::string &error) {
  c.index = i;
  c.name = file.entries[i].name;
  c.type = file.entries[i].type;
  c.width = file.entries[i].width;
  c.height = file.entries[i].height;
  c.stored = file.entries[i].length >= 4 ? file.entries[i].length - 4 : 0;
  pakmora_entry e{};
  int rc = pakmora_find_entry(pack.c_str(), nullptr, int(i), &e);
  if (rc != 0) {
    ++unreadable;
    c.box = std::string("cannot be read: ") + pakmora_status_name(rc);
    return true;
  }
  c.layout = e.layout;
  c.raw = uint64_t(uint32_t(e.width)) * uint32_t(e.height) * uint32_t(e.bytes_per_pixel);
  if (e.layout == PAKMORA_LAYOUT_JPEG)
    return c.box = "JPEG block, " + std::to_string(c.stored) + " bytes", true;
  if (c.raw == 0) return c.box = "empty picture", true;
  if (c.raw > kMaxPreviewBytes) return c.box = "too large to preview", true;

  std::vector<uint8_t> pixels(size_t(c.raw));
  rc = pakmora_read_region(pack.c_str(), nullptr, int(i), 0, 0, e.width, e.height, pixels.data(),
                           pixels.size());
  if (rc < 0) {
    ++unreadable;
    c.box = std::string("cannot be decoded: ") + pakmora_status_name(rc);
    return true;
  }
  const uint32_t bpp = uint32_t(e.bytes_per_pixel);
  // The rule of the code the pixels had before compression applies too.
  const uint8_t origin = facts.tiled ? type_of_pixel_format(facts.tiled_facts.pixel_format)
                                     : raw_type_of(uint8_t(e.type));
  const PixelLayout layout = layout_for(map, uint8_t(e.type), origin, bpp);
  const std::string name = picture_file(i, file.entries.size(), c.name);
  auto png = [&](const std::string &path, std::string &why) {
    return write_png(path, pixels.data(), uint32_t(e.width), uint32_t(e.height), layout, &why);
  };
  if (!write_output(w, dir / name, png, error)) return false;
  c.file = name;
  c.shown_as = layout_name(layout);
  return true;
}

}  // namespace

int run_preview(const Options &o) {
  const fs::path in = fs::u8path(o.operands[0]);
  if (o.output.empty()) return usage("missing -o DIR");
  if (o.output == "-") return usage("DIR must be a folder, not standard output");
  std::string error;

  Written w;
  w.dir = fs::u8path(o.output);
  std::error_code ec;
  if (fs::is_directory(in, ec)) return fail(w, in.string() + " is a folder");
  PackFile file;
  std::vector<uint8_t> header;
  std::vector<EntryFacts> facts;
  if (!pack_open(file, in.string(), error) || !pack_read(file, PictureSpan{0, 16}, header, error) ||
      !read_entry_facts(file, facts, error))
    return fail(w, error);

  const fs::file_status st = fs::status(w.dir, ec);
  if (fs::exists(st) && !fs::is_directory(st))
    return fail(w, w.dir.string() + " exists and is not a folder");
  const size_t count = file.entries.size();
  std::vector<fs::path> targets;
  for (size_t i = 0; i < count; ++i)
    targets.push_back(w.dir / picture_file(i, count, file.entries[i].name));
  targets.push_back(w.dir / "index.html");
  if (fs::exists(st)) {
    for (const fs::path &t : targets)
      if (!output_allowed(in, t, o.force, error)) return fail(w, error);
  } else {
    if (!fs::create_directory(w.dir, ec))
      return fail(w, "cannot create the folder " + w.dir.string() + ": " + ec.message());
    w.made_dir = true;
  }

  const Clock::time_point start = Clock::now();
  std::vector<Cell> cells(count);
  size_t unreadable = 0, pngs = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!preview_entry(in.string(), file, facts[i], i, o.show, w.dir, w, cells[i], unreadable,
                       error))
      return fail(w, error);
    if (!cells[i].file.empty()) ++pngs;
  }
  const std::string page = page_html(in.filename().string(), header, cells);
  auto html = [&](const std::string &path, std::string &why) {
    std::ofstream f(fs::u8path(path), std::ios::binary | std::ios::trunc);
    f.write(page.data(), std::streamsize(page.size()));
    f.close();
    if (!f) why = "cannot write " + path;
    return bool(f);
  };
  if (!write_output(w, w.dir / "index.html", html, error)) return fail(w, error);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  if (!o.quiet)
    std::fprintf(stderr, "preview: %s, %zu PNG file%s and index.html in %s in %.2f s\n",
                 entries_text(uint32_t(count)).c_str(), pngs, pngs == 1 ? "" : "s",
                 w.dir.string().c_str(), seconds);
  if (unreadable) {
    std::fprintf(stderr, "pakmora: preview: %zu entr%s could not be read (shown as boxes)\n",
                 unreadable, unreadable == 1 ? "y" : "ies");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace pakmora_cli
