// SPDX-License-Identifier: MIT
// pakmora preview PACK -o DIR: one PNG per picture and an index.html that
// shows them in a grid with name, type, size and ratio.
//
// Pictures are decoded through the library's region reads, so raw and
// compressed packs preview alike.  The pack gives pixels no colour meaning:
// --show TYPE=LAYOUT picks the layout per type code; a compressed code also
// takes the rule of the code it came from (14 that of 1), a tiled picture
// that of the type its pixel-format code comes from, else the default for
// its pixel size.
// JPEG blocks are decoded with libjpeg-turbo (jpeg_facts.h) into a PNG like
// the other pictures, labelled with what the marker reader tells of them; one
// that does not decode, empty pictures and entries that cannot be read appear
// as labelled boxes.
//
// Files in DIR: NNN-NAME.png, NNN the entry's place in the table (zero
// padded) and NAME its name with every byte but A-Z, a-z, 0-9, '-' and '_'
// made '_', so that no name reaches outside DIR, names that clean up alike
// or repeat stay apart, and case-blind file systems keep them apart too.
// DIR is created when missing (its parent must exist).  A file of the
// preview that exists already is replaced only with -f; other files in DIR
// are left alone; a link or pipe under a file's name is never written
// through or opened (refused, or with -f replaced).  Each file is written
// beside its target and renamed into place; index.html comes last.  After
// a failure the files this run created are removed again (and DIR, when
// this run created it).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builder.h"
#include "commands.h"
#include "job.h"
#include "jpeg_facts.h"
#include "output_file.h"
#include "pack_facts.h"
#include "pack_palettes.h"
#include "pakmora.h"
#include "terminal.h"

namespace pakmora_cli {

using namespace pakmora_builder;

namespace {

// Pictures above this many pixel bytes are shown as a box: their PNG would
// take minutes and a browser would not show it anyway.
constexpr uint64_t kMaxPreviewBytes = 256u << 20;

// Longest side of a picture in the grid, in CSS pixels.
constexpr uint32_t kThumb = 128;

// The grid's cells are all of one size, so that a page of hundreds of
// pictures reads as rows; names may break anywhere, numbers never.
const char kStyle[] =
    "body{font:14px/1.4 sans-serif;margin:24px;background:#f2f2f2;color:#222}\n"
    "h1{font-size:18px;margin:0 0 4px}\n"
    "h2{font-size:16px;margin:24px 0 8px}\n"
    "nav{margin:8px 0 16px}\n"
    "table{border-collapse:collapse;background:#fff;font-size:12px}\n"
    "th,td{border:1px solid #ccc;padding:2px 6px;text-align:left;white-space:nowrap}\n"
    "td.num,th.num{text-align:right}\n"
    ".grid{display:grid;grid-template-columns:repeat(auto-fill,176px);gap:12px}\n"
    "figure{margin:0;padding:8px;background:#fff;border:1px solid #ccc;border-radius:4px}\n"
    ".pic{height:136px;display:flex;align-items:center;justify-content:center;\n"
    "  background-color:#fff;background-size:16px 16px;background-position:0 0,8px 8px;\n"
    "  background-image:linear-gradient(45deg,#ddd 25%,transparent 25%,transparent 75%,#ddd 75%),\n"
    "  linear-gradient(45deg,#ddd 25%,transparent 25%,transparent 75%,#ddd 75%)}\n"
    ".pic img{image-rendering:pixelated}\n"
    ".box{width:120px;height:120px;display:flex;align-items:center;justify-content:center;\n"
    "  text-align:center;background:#eef;border:2px dashed #99a;font-size:12px}\n"
    "figcaption{font-size:12px;margin-top:6px}\n"
    "figcaption b{font:bold 13px monospace;display:block;overflow-wrap:anywhere}\n"
    "figcaption .no{color:#666;float:right}\n"
    ".nb{white-space:nowrap}\n";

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
          pakmora_builder::append_hex_escape(s, c);
        }
    }
  }
  return s;
}

// "007-logo.png": the file name of entry index (see the top of the file).
std::string picture_file(size_t index, size_t count, const std::string &name) {
  return picture_file_name(index, count, name) + ".png";  // the names unpack gives too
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
  std::string file;                           // the PNG, or empty for a box
  std::string box;                            // the box's label
  std::string shown_as;                       // the layout the PNG used
  std::string jpeg;                           // a JPEG block's facts (jpeg_summary)
  int picture_width = 0, picture_height = 0;  // a decoded JPEG block's own size
  bool grey_indices = false;                  // an i8 picture without a palette, shown grey
  size_t beyond = 0;                          // its pixels beyond its palette's colours
};

// What this run has written, to take back after a failure.
// What this run made, removed again when it fails or a signal ends it, so
// that a second run finds nothing of the first.
struct Written {
  fs::path dir;
  bool made_dir = false;
  bool force = false;           // -f: files of the preview may be replaced
  std::vector<fs::path> files;  // created by this run (not replaced)
  std::mutex lock;              // files, between the workers

  Written() = default;
  Written(const Written &) = delete;
  Written &operator=(const Written &) = delete;
  // Kept (on success) means out of the signal handler's list too.
  void keep() {
    for (const fs::path &p : files) cleanup_unregister(p);
    if (made_dir) cleanup_unregister(dir);
  }
};

void take_back(const Written &w) {
  std::error_code ec;
  for (const fs::path &p : w.files) fs::remove(p, ec), cleanup_unregister(p);
  if (w.made_dir) fs::remove(w.dir, ec), cleanup_unregister(w.dir);  // only when empty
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

// Writes one file of the preview through a temporary file beside it.  write
// gives the reason it failed; the message names the file the user knows.
template <typename WriteFn>
bool write_output(Written &w, const fs::path &target, WriteFn write, std::string &error) {
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(target, ec));
  OutputFile out;
  if (!output_begin_in_folder(out, target, w.force, error)) return false;
  std::string why;
  if (!write(out.temp.string(), why)) {
    output_discard(out);
    error = "cannot write " + target.string() + ": " + why;
    return false;
  }
  // Registered before the temporary name goes, so no moment leaves it out.
  if (!existed) cleanup_register(target);
  if (!output_commit(out, error)) {
    if (!existed) cleanup_unregister(target);
    return false;
  }
  if (!existed) {
    std::lock_guard<std::mutex> hold(w.lock);
    w.files.push_back(target);
  }
  return true;
}

std::string ratio_text(uint64_t stored, uint64_t raw) {
  if (raw == 0) return "";
  return " (" + std::to_string(stored * 100 / raw) + "%)";
}

// "1234 bytes" kept on one line.
std::string bytes_html(uint64_t n) {
  return "<span class=\"nb\">" + std::to_string(n) + " bytes</span>";
}

std::string cell_html(const Cell &c) {
  std::string h = "<figure id=\"e" + std::to_string(c.index) + "\">\n";
  if (!c.file.empty()) {
    // Small pictures scale up by a whole factor, large ones down, to kThumb.
    // A decoded JPEG block has its frame's size, which may not be the entry's.
    const int pw = c.picture_width ? c.picture_width : c.width;
    const int ph = c.picture_height ? c.picture_height : c.height;
    const uint32_t longest = uint32_t(std::max(pw, ph));
    uint32_t w = uint32_t(pw), hh = uint32_t(ph);
    if (longest <= kThumb) {
      w *= kThumb / longest, hh *= kThumb / longest;
    } else {
      w = std::max<uint32_t>(1, uint32_t(uint64_t(w) * kThumb / longest));
      hh = std::max<uint32_t>(1, uint32_t(uint64_t(hh) * kThumb / longest));
    }
    // The thumbnail opens the picture at its own size.
    h += "<a class=\"pic\" href=\"" + html_text(c.file) + "\"><img src=\"" + html_text(c.file) +
         "\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(hh) + "\" alt=\"" +
         html_text(c.name) + "\"></a>";
  } else {
    h += "<div class=\"pic\"><div class=\"box\">" + html_text(c.box) + "</div></div>";
  }
  h += "\n<figcaption><span class=\"no\">#" + std::to_string(c.index) + "</span><b>" +
       html_text(c.name) + "</b>";
  h += "type " + std::to_string(c.type) + ", " + layout_word(c.layout) + ", <span class=\"nb\">" +
       std::to_string(c.width) + "x" + std::to_string(c.height) + "</span><br>";
  if (c.layout == PAKMORA_LAYOUT_JPEG)
    h += bytes_html(c.stored) + " stored<br>" + html_text(c.jpeg);
  else
    h += "<span class=\"nb\">" + std::to_string(c.stored) + " of</span> " + bytes_html(c.raw) +
         "<span class=\"nb\">" + ratio_text(c.stored, c.raw) + "</span>";
  if (!c.shown_as.empty()) h += "<br>shown as " + c.shown_as;
  return h + "</figcaption>\n</figure>\n";
}

// The totals and one row per type code, at the top of the page.
std::string summary_html(const pakmora_pack_header &header, const std::vector<Cell> &cells) {
  struct PerType {
    size_t entries = 0, pictures = 0;
    uint64_t stored = 0, raw = 0;
    unsigned forms = 0;  // bit per layout word
  };
  PerType all;
  size_t jpegs = 0, boxes = 0;
  uint64_t jpeg_bytes = 0;
  std::vector<PerType> types(256);
  for (const Cell &c : cells) {
    PerType &t = types[size_t(c.type) & 0xFF];
    t.entries++, t.stored += c.stored, t.raw += c.raw;
    t.forms |= 1u << (c.layout & 7);
    if (c.layout == PAKMORA_LAYOUT_JPEG) {
      ++jpegs, jpeg_bytes += c.stored;
    } else {
      all.raw += c.raw, all.stored += c.stored, ++all.pictures, ++t.pictures;
    }
    if (c.file.empty() && c.layout != PAKMORA_LAYOUT_JPEG) ++boxes;
  }
  std::string h = "<p>" + std::to_string(cells.size()) +
                  (cells.size() == 1 ? " entry" : " entries") + ": " +
                  std::to_string(all.pictures) + " pictures, raw " + bytes_html(all.raw) +
                  ", stored " + bytes_html(all.stored) + ratio_text(all.stored, all.raw) + "; " +
                  std::to_string(jpegs) + " JPEG blocks, " + bytes_html(jpeg_bytes) + "; " +
                  std::to_string(boxes) + " shown as boxes; tiled " + std::to_string(header.tiled) +
                  ", tile method " + std::to_string(header.tile_method) + "</p>\n";
  h += "<table class=\"types\">\n<tr><th class=\"num\">type</th><th class=\"num\">entries</th>"
       "<th>stored as</th><th class=\"num\">stored bytes</th><th class=\"num\">raw "
       "bytes</th></tr>\n";
  for (size_t type = 0; type < types.size(); ++type) {
    const PerType &t = types[type];
    if (!t.entries) continue;
    std::string forms;
    for (int layout = 1; layout < 8; ++layout)
      if (t.forms & (1u << layout))
        forms += std::string(forms.empty() ? "" : ", ") + layout_word(layout);
    h += "<tr><td class=\"num\">" + std::to_string(type) + "</td><td class=\"num\">" +
         std::to_string(t.entries) + "</td><td>" + forms + "</td><td class=\"num\">" +
         std::to_string(t.stored) + "</td><td class=\"num\">" +
         (t.pictures ? std::to_string(t.raw) : std::string()) + "</td></tr>\n";
  }
  return h + "</table>\n";
}

// Every entry as a row: the view for a pack of hundreds of pictures.
std::string table_html(const std::vector<Cell> &cells) {
  std::string h =
      "<h2 id=\"table\">All entries</h2>\n<table class=\"entries\">\n<tr><th class=\"num\">#</th>"
      "<th>name</th><th class=\"num\">type</th><th>stored as</th><th class=\"num\">width</th>"
      "<th class=\"num\">height</th><th class=\"num\">stored bytes</th>"
      "<th class=\"num\">raw bytes</th><th class=\"num\">ratio</th><th>shown as</th>"
      "<th>picture</th></tr>\n";
  for (const Cell &c : cells) {
    const bool jpeg = c.layout == PAKMORA_LAYOUT_JPEG;
    h += "<tr><td class=\"num\">" + std::to_string(c.index) + "</td><td><a href=\"#e" +
         std::to_string(c.index) + "\">" + html_text(c.name) + "</a></td><td class=\"num\">" +
         std::to_string(c.type) + "</td><td>" + layout_word(c.layout) + "</td><td class=\"num\">" +
         std::to_string(c.width) + "</td><td class=\"num\">" + std::to_string(c.height) +
         "</td><td class=\"num\">" + std::to_string(c.stored) + "</td><td class=\"num\">" +
         (jpeg ? std::string() : std::to_string(c.raw)) + "</td><td class=\"num\">" +
         (jpeg || c.raw == 0 ? std::string() : std::to_string(c.stored * 100 / c.raw) + "%") +
         "</td><td>" + c.shown_as + "</td><td>" +
         (c.file.empty() ? html_text(c.box)
                         : "<a href=\"" + html_text(c.file) + "\">" + html_text(c.file) + "</a>") +
         "</td></tr>\n";
  }
  return h + "</table>\n";
}

std::string page_html(const std::string &title, const pakmora_pack_header &header,
                      const std::vector<Cell> &cells) {
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
      html_text(title) + " - pakmora preview</title>\n<style>\n" + kStyle +
      "</style>\n</head>\n<body>\n<h1>" + html_text(title) + "</h1>\n" +
      summary_html(header, cells) +
      "<nav><a href=\"#grid\">Pictures</a> &middot; <a href=\"#table\">Table</a></nav>\n"
      "<div class=\"grid\" id=\"grid\">\n";
  for (const Cell &c : cells) h += cell_html(c);
  return h + "</div>\n" + table_html(cells) + "</body>\n</html>\n";
}

// A JPEG block's cell: its facts, and its picture when libjpeg decodes it
// (else a box, counted in undecoded).  Returns false only when a read fails
// or a file cannot be written.
bool preview_jpeg(const PackSource &pack, size_t i, const fs::path &dir, Written &w, Cell &c,
                  size_t &undecoded, std::string &error) {
  JpegFacts facts;
  std::vector<uint8_t> payload;
  if (!read_jpeg_facts(pack, int(i), facts, payload, error)) return false;
  c.jpeg = jpeg_summary(facts);
  const pakmora_jpeg_info &info = facts.info;
  DecodedJpeg picture;
  std::string why;
  if (!info.stream) why = "no JPEG stream";
  if (why.empty() &&
      decode_jpeg(payload.data() + info.stream_offset, payload.size() - info.stream_offset,
                  kMaxPreviewBytes, picture, why)) {
    const PixelLayout layout = picture.channels == 1 ? PixelLayout::kGray8 : PixelLayout::kRgb888;
    const std::string name = picture_file(i, pack.entries.size(), c.name);
    auto png = [&](const std::string &path, std::string &fault) {
      return write_png(path, picture.pixels.data(), picture.width, picture.height, layout, &fault);
    };
    if (!write_output(w, dir / name, png, error)) return false;
    c.file = name;
    c.picture_width = int(picture.width);
    c.picture_height = int(picture.height);
    c.shown_as = "JPEG, decoded";
    return true;
  }
  ++undecoded;
  c.box = "JPEG block, " + std::to_string(c.stored) + " bytes: does not decode (" + why + ")";
  return true;
}

// Fills a cell from the library's view of entry i; decodes and writes its
// PNG when it has pixels.  Returns false only when a file cannot be written;
// an entry that cannot be read becomes a box and counts in unreadable.
bool preview_entry(PackSource &pack, size_t i, const ShowMap &map, const std::vector<int> &palettes,
                   const fs::path &dir, Written &w, Cell &c, size_t &unreadable, size_t &undecoded,
                   std::string &error) {
  const pakmora_entry_info &e = pack.entries[i];
  c.index = i;
  c.name = e.name;
  c.type = e.type;
  c.width = e.width;
  c.height = e.height;
  c.stored = e.entry_length >= 4 ? e.entry_length - 4 : 0;
  int rc = pack.status[i];
  if (rc != 0) {
    ++unreadable;
    c.box = std::string("cannot be read: ") + pakmora_status_name(rc);
    return true;
  }
  c.layout = e.layout == PAKMORA_LAYOUT_RAW_TILE_SIZE ? PAKMORA_LAYOUT_RAW : e.layout;
  c.raw = uint64_t(uint32_t(e.width)) * uint32_t(e.height) * uint32_t(e.bytes_per_pixel);
  if (e.layout == PAKMORA_LAYOUT_JPEG) return preview_jpeg(pack, i, dir, w, c, undecoded, error);
  if (c.raw == 0) return c.box = "empty picture", true;
  if (c.raw > kMaxPreviewBytes) return c.box = "too large to preview", true;

  std::vector<uint8_t> pixels(size_t(c.raw));
  const uint32_t bpp = uint32_t(e.bytes_per_pixel);
  rc = pakmora_pack_read(pack.handle, int(i), 0, 0, e.width, e.height, pixels.data(),
                         size_t(e.width) * bpp);
  if (rc < 0) {
    ++unreadable;
    c.box = std::string("cannot be decoded: ") + pakmora_status_name(rc);
    return true;
  }
  // The rule of the code the pixels had before compression applies too.
  const uint8_t origin = origin_type(e, map);
  const PixelLayout layout =
      pack_layout_for(map, noted_layouts(pack.header), uint8_t(e.type), origin, bpp);
  const std::string name = picture_file(i, pack.entries.size(), c.name);
  // An i8 picture in its palette's colours; without one, its indices as grey.
  std::vector<uint8_t> rgba;
  std::string why;
  const int palette = layout == PixelLayout::kI8 ? palettes[i] : -1;
  const bool coloured = palette >= 0 && colour_indices(pack, palette, pixels.data(), size_t(c.raw),
                                                       rgba, c.beyond, why);
  c.grey_indices = layout == PixelLayout::kI8 && !coloured;
  const uint8_t *shown = coloured ? rgba.data() : pixels.data();
  const PixelLayout as = coloured ? PixelLayout::kRgba8888 : layout;
  auto png = [&](const std::string &path, std::string &fault) {
    return write_png(path, shown, uint32_t(e.width), uint32_t(e.height), as, &fault);
  };
  if (!write_output(w, dir / name, png, error)) return false;
  c.file = name;
  c.shown_as = layout_name(layout);
  if (coloured) c.shown_as += " in the colours of entry " + std::to_string(palette);
  return true;
}

// Every entry's cell and PNG, on -j N threads (0: one per core), each with a
// handle of its own and taking the next entry as it finishes one; a bar on
// a terminal.  The files are the same whatever N; the first failure stops
// the others.  Returns false with error set when a file cannot be written.
bool preview_all(PackSource &pack, const Options &o, Written &w, std::vector<Cell> &cells,
                 size_t &unreadable, size_t &undecoded, std::string &error) {
  const std::vector<int> palettes = pack_palettes(pack, o.show);
  const size_t count = cells.size();
  size_t threads = o.jobs > 0 ? size_t(o.jobs) : std::max(1u, std::thread::hardware_concurrency());
  threads = std::max<size_t>(1, std::min(threads, count));
  Monitor m;
  m.progress = !o.verbose && !o.quiet && stderr_is_terminal();
  m.label = "preview";
  m.total = uint32_t(count);
  monitor_begin(m);
  std::mutex lock;  // the counters, the first error and the bar
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  size_t done = 0;
  auto work = [&](PackSource &mine) {
    size_t bad = 0, jpegs = 0;
    std::string why;
    for (size_t i; !failed && (i = next++) < count;) {
      if (!preview_entry(mine, i, o.show, palettes, w.dir, w, cells[i], bad, jpegs, why)) {
        std::lock_guard<std::mutex> hold(lock);
        if (!failed.exchange(true)) error = why;
        break;
      }
      std::lock_guard<std::mutex> hold(lock);
      monitor_step(m, uint32_t(++done));
    }
    std::lock_guard<std::mutex> hold(lock);
    unreadable += bad, undecoded += jpegs;
  };
  std::vector<PackSource> views(threads - 1);
  std::vector<std::thread> pool;
  for (PackSource &view : views) {
    std::string why;
    if (!reopen_pack(pack, o.form, view, why)) break;  // fewer threads, same files
    pool.emplace_back(work, std::ref(view));
  }
  work(pack);
  for (std::thread &t : pool) t.join();
  monitor_end(m);
  return !failed;
}

}  // namespace

int run_preview(const Options &o) {
  const fs::path in = fs::u8path(o.operands[0]);
  if (o.output.empty()) return usage("missing -o DIR");
  if (o.output == "-") return usage("DIR must be a folder, not standard output");
  std::string error;

  Written w;
  w.dir = o.output;
  w.force = o.force;
  std::error_code ec;
  PackSource pack;
  if (!open_pack(pack, in.string(), o.form, error)) return fail(w, error);
  const pakmora_pack_header header = pack.fields;

  const fs::file_status st = fs::status(w.dir, ec);
  if (fs::exists(st) && !fs::is_directory(st))
    return fail(w, w.dir.string() + " exists and is not a folder");
  const size_t count = pack.entries.size();
  std::vector<fs::path> targets;
  for (size_t i = 0; i < count; ++i)
    targets.push_back(w.dir / picture_file(i, count, pack.entries[i].name));
  targets.push_back(w.dir / "index.html");
  if (fs::exists(st)) {
    for (const fs::path &t : targets)
      if (!pakmora_builder::folder_output_allowed(in.string(), t.string(), o.force, "overwrite it",
                                                  error))
        return fail(w, error);
  } else {
    if (!create_folder(w.dir, ec))
      return fail(w, "cannot create the folder " + w.dir.string() + ": " + ec.message());
    w.made_dir = true;
  }

  const Clock::time_point start = Clock::now();
  std::vector<Cell> cells(count);
  size_t unreadable = 0, undecoded = 0, pngs = 0;
  if (!preview_all(pack, o, w, cells, unreadable, undecoded, error)) return fail(w, error);
  std::vector<uint8_t> seen;  // the codes whose rules could apply
  for (size_t i = 0; i < count; ++i) {
    if (!cells[i].file.empty()) ++pngs;
    seen.push_back(uint8_t(pack.entries[i].type));
    seen.push_back(origin_type(pack.entries[i], o.show));
  }
  const std::string page = page_html(in.filename().string(), header, cells);
  auto html = [&](const std::string &path, std::string &why) {
    errno = 0;
    std::FILE *f = pakmora_builder::open_file(path, "wb");
    bool ok = f && std::fwrite(page.data(), 1, page.size(), f) == page.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) why = std::strerror(errno ? errno : EIO);
    return ok;
  };
  if (!write_output(w, w.dir / "index.html", html, error)) return fail(w, error);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  w.keep();

  const std::string jpeg_note = undecoded ? "; " + std::to_string(undecoded) + " JPEG block" +
                                                (undecoded == 1 ? " does" : "s do") +
                                                " not decode (shown as boxes)"
                                          : std::string();
  if (!o.quiet)
    std::fprintf(stderr, "preview: %s, %zu PNG file%s and index.html in %s in %.2f s%s\n",
                 entries_text(uint32_t(count)).c_str(), pngs, pngs == 1 ? "" : "s",
                 w.dir.string().c_str(), seconds, jpeg_note.c_str());
  for (const std::string &u : unused_rules(o.show, seen))
    std::fprintf(stderr, "pakmora: preview: note: the layout rule for %s matched no entry\n",
                 u.c_str());
  std::vector<std::string> grey;
  for (const Cell &c : cells) {
    if (c.grey_indices) grey.push_back(c.name);
    if (c.beyond)
      std::fprintf(stderr,
                   "pakmora: preview: note: \"%s\": %zu pixel%s with an index beyond its palette "
                   "(shown transparent black)\n",
                   c.name.c_str(), c.beyond, c.beyond == 1 ? "" : "s");
  }
  if (!grey.empty())
    std::fprintf(stderr, "pakmora: preview: note: %s\n", grey_indices_note(grey).c_str());
  if (unreadable) {
    std::fprintf(stderr, "pakmora: preview: %zu entr%s could not be read (shown as boxes)\n",
                 unreadable, unreadable == 1 ? "y" : "ies");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace pakmora_cli
