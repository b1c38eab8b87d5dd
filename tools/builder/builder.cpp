// SPDX-License-Identifier: MIT
// build_pack: items to files (patterns expanded and sorted), files to
// planned entries (sizes from the headers alone, every limit checked before
// anything is written), then the pictures converted on the workers, each
// block written to its place as soon as that is known.
#include "builder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "image_reader.h"
#include "open_file.h"
#include "pack_layouts.h"
#include "pakmora.h"
#include "short_name.h"
#include "timeline.h"

namespace pakmora_builder {

namespace fs = std::filesystem;

namespace {

// ---- patterns -------------------------------------------------------------

// Matches one path component against a pattern component: '*' any run,
// '?' one byte, [abc], [a-z], [!abc].  Byte-wise, case-sensitive.
bool match(const char *p, const char *s) {
  // Pattern and name advance together. A '*' hands the rest to recursion and decides the result
  // there, so the code after it deals with single bytes. The pattern must have passed
  // valid_component, since a '[' without its end would take p past the terminator.
  for (; *p; ++p, ++s) {
    if (*p == '*') {
      while (p[1] == '*') ++p;
      // Each tail of the name is tried, the empty one included: for "a*c" and "abbc" these are
      // "bbc", "bc" and then "c", which matches.
      for (const char *t = s;; ++t) {
        if (match(p + 1, t)) return true;
        if (!*t) return false;
      }
    }
    // The name ended before the pattern did; a '*', which may match nothing, has been dealt with
    // above.
    if (!*s) return false;
    if (*p == '?') continue;
    if (*p == '[') {
      const char *q = p + 1;
      const bool negate = *q == '!';
      if (negate) ++q;
      bool hit = false;
      const char *first = q;
      // A ']' directly after '[' or "[!" is a member and not the end, so "[]a]" matches ']' or
      // 'a'.
      for (; *q && (*q != ']' || q == first); ++q) {
        // A '-' makes a range only between two members; in "[a-]" it stands for itself. The ends
        // are compared unsigned, so bytes above 127 in UTF-8 names keep their order.
        if (q[1] == '-' && q[2] && q[2] != ']') {
          hit = hit || (uint8_t(*s) >= uint8_t(*q) && uint8_t(*s) <= uint8_t(q[2]));
          q += 2;
        } else {
          hit = hit || *s == *q;
        }
      }
      if (hit == negate) return false;
      // q stands on the closing ']', and the loop's own step moves past it.
      p = q;
      continue;
    }
    if (*p != *s) return false;
  }
  return !*s;
}

// Applies the bracket rules of match, so that match can count on a closing ']'. "[]" is refused,
// because its ']' is a member, while "[]]" passes.
bool valid_component(const std::string &c) {
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i] != '[') continue;
    size_t j = i + 1;
    if (j < c.size() && c[j] == '!') ++j;
    if (j < c.size() && c[j] == ']') ++j;
    while (j < c.size() && c[j] != ']') ++j;
    if (j >= c.size()) return false;
    i = j;
  }
  return true;
}

// The extension is lowered first, so "A.PNG" counts as a picture. Only the name is judged here,
// not the content.
bool is_picture_name(const std::string &name) {
  std::string ext = utf8_path(name).extension().string();
  for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

// Expands parts[at..] below dir (rel: dir relative to the base).
void expand(const fs::path &dir, const std::string &rel, const std::vector<std::string> &parts,
            size_t at, std::vector<std::string> &out) {
  // Errors go into ec and are not thrown: a folder that cannot be listed yields no files, and the
  // search goes on elsewhere.
  std::error_code ec;
  if (at == parts.size()) return;
  const std::string &c = parts[at];
  const bool last = at + 1 == parts.size();
  auto join = [&](const std::string &name) { return rel.empty() ? name : rel + "/" + name; };
  if (c == "**") {
    if (!last) expand(dir, rel, parts, at + 1, out);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Hidden files and folders are never reached through "**".
      if (name[0] == '.') continue;
      std::error_code e2;
      if (it->is_directory(e2))
        expand(it->path(), join(name), parts, at, out);
      else if (last && it->is_regular_file(e2) && is_picture_name(name))
        out.push_back(join(name));
    }
    return;
  }
  // A component without wildcards is looked up directly, with no listing. A hidden name written
  // out in full is therefore found.
  if (c.find_first_of("*?[") == std::string::npos) {
    const fs::path p = dir / utf8_path(c);
    if (last) {
      if (fs::is_regular_file(p, ec) && is_picture_name(c)) out.push_back(join(c));
    } else if (fs::is_directory(p, ec)) {
      expand(p, join(c), parts, at + 1, out);
    }
    return;
  }
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name[0] == '.' && c[0] != '.') continue;  // hidden files only when asked for
    if (!match(c.c_str(), name.c_str())) continue;
    std::error_code e2;
    if (last) {
      if (it->is_regular_file(e2) && is_picture_name(name)) out.push_back(join(name));
    } else if (it->is_directory(e2)) {
      expand(it->path(), join(name), parts, at + 1, out);
    }
  }
}

// The pictures a pattern matches, relative to base, sorted in byte order.
bool glob(const std::string &base, const std::string &pattern, std::vector<std::string> &out,
          std::string &error) {
  std::vector<std::string> parts;
  size_t start = 0;
  const bool absolute = !pattern.empty() && pattern[0] == '/';
  for (size_t i = absolute ? 1 : 0; i <= pattern.size(); ++i) {
    if (i == pattern.size() || pattern[i] == '/') {
      // start is still 0 for the first component of an absolute pattern, so its '/' is left out
      // here: "/a/b" gives "a" and then "b". The loop runs one step past the end to close the last
      // component.
      std::string c = pattern.substr(start + (absolute && start == 0 ? 1 : 0),
                                     i - start - (absolute && start == 0 ? 1 : 0));
      // Empty and "." components are dropped, so "a//./b" reads as "a/b".
      if (!c.empty() && c != ".") parts.push_back(c);
      start = i + 1;
    }
  }
  for (const std::string &c : parts)
    if (!valid_component(c)) return error = "a '[' without its ']'", false;
  if (parts.empty()) return error = "no file name", false;
  expand(absolute ? fs::path("/") : utf8_path(base), absolute ? "/" : "", parts, 0, out);
  // With "/" as the starting rel, join puts a second slash behind it; "//pics/a.png" goes back to
  // "/pics/a.png".
  if (absolute)
    for (std::string &s : out)
      if (s.rfind("//", 0) == 0) s.erase(0, 1);
  // Folders are listed in no fixed order; sorting makes the order of pictures the same on each
  // machine. It also brings together the duplicates that several "**" can produce, as unique
  // removes only neighbours.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}

// ---- plans ----------------------------------------------------------------

std::string printable(const std::string &bytes) {
  // escape_name takes the stored form, so the name is cut or padded with zeros to 8 bytes.
  uint8_t name[8] = {0};
  std::memcpy(name, bytes.data(), std::min<size_t>(8, bytes.size()));
  return escape_name(name);
}

// The first value that is set wins. settle passes the picture's own setting, then the manifest's
// default, then the one from the build settings.
template <typename T>
std::optional<T> first(const std::optional<T> &a, const std::optional<T> &b,
                       const std::optional<T> &c) {
  return a ? a : b ? b : c;
}

// One picture to store, with everything decided but its bytes.
struct Planned {
  std::string rel, path, where;
  std::pair<uint64_t, uint64_t> id;  // the file's device and inode, as planning saw it
  std::string name;                  // stored bytes
  bool explicit_name = false;
  bool raw = false;    // payload = the file's bytes
  bool block = false;  // a JPEG block: "JPEG", w, h, the file
  ImageKind kind = ImageKind::kOther;
  PixelLayout layout = PixelLayout::kGray8;
  ConvertOptions convert;
  BlockPlan plan;
  std::vector<uint8_t> head;  // the file's first kHeadBytes: its kind, a PNG's size
  // A small file whole, as planning read it (so it is read once), or null.
  std::shared_ptr<const std::vector<uint8_t>> file;
  // The layout is chosen when the pixels are known: layout above is then
  // the smallest it may take, for the checks made before any decoding.
  bool chosen = false;
  int depth = 16;
  bool masks = false;
  // An i8 picture's palette: the entry after the picture, made with it
  // from the same file (its width, the colour count, known then); or, when
  // shared, the entry before the first picture that names it, its colours
  // gathered from all of them before any is made.
  bool palette = false;
  bool shared = false;
  std::string shares;      // i8: the shared palette's name ("": its own)
  int palette_entry = -1;  // i8 sharing one: the index of the palette it finds
  int source = -1;         // a copy of a shared palette: the first one's index
};

// The palette entry of an i8 picture: bgra8888, at most 256 x 1.
constexpr uint32_t kMaxColours = 256;

// The palette's name, from its picture's: up to 7 of its bytes and '~'.
std::string palette_name(const std::string &picture) { return own_palette_name(picture); }

constexpr size_t kHeadBytes = 64;
// Planning reads this much of each file: a smaller file is then had whole
// and kept for its picture (within kKeptBytes in all), not read again.
constexpr size_t kLookBytes = 64 * 1024;
constexpr uint64_t kKeptBytes = 16 << 20;

// Folders with their links and dots resolved, each once, shared by the
// threads that look at the files.
struct Folders {
  std::mutex lock;
  std::map<std::string, fs::path> resolved;
};

// What tells two paths of one file apart: the path with its folder's links
// and dots resolved, and the file's own link, when it is one (link: it is
// one, or cannot be told).  Any thread.
std::string file_key(const std::string &path, bool link, Folders &folders) {
  std::error_code ec;
  const fs::path p = utf8_path(path);
  if (link) {
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? path : canonical.string();
  }
  const std::string parent = p.parent_path().string();
  fs::path folder;
  {
    std::lock_guard<std::mutex> lock(folders.lock);
    auto at = folders.resolved.find(parent);
    if (at != folders.resolved.end()) folder = at->second;
  }
  if (folder.empty()) {  // resolved outside the lock; a thread that comes second keeps the first's
    folder = fs::weakly_canonical(parent.empty() ? fs::path(".") : p.parent_path(), ec);
    if (ec) return path;
    std::lock_guard<std::mutex> lock(folders.lock);
    folders.resolved.emplace(parent, folder);
  }
  return (folder / p.filename()).string();
}

// Only the pixel size decides: 1 byte gives type 30, 2 bytes type 1, 3 bytes type 32, and anything
// else type 11.
uint8_t type_for_layout(PixelLayout layout) {
  switch (layout_bytes(layout)) {
    case 1: return 30;
    case 2: return 1;
    case 3: return 32;
  }
  return 11;
}

// The layout and type of a picture whose layout is chosen from its pixels:
// opaque or not, at its depth; a [layouts] rule for that type (of that
// pixel size) gives the layout instead.
std::pair<PixelLayout, uint8_t> choose_layout(const Manifest &m, const Planned &p, bool alpha) {
  const PixelLayout l = p.depth == 32 ? alpha ? PixelLayout::kBgra8888 : PixelLayout::kRgb888
                        : alpha       ? PixelLayout::kRgb565a8
                                      : PixelLayout::kRgb565;
  const uint8_t type = type_for_layout(l);
  for (const ShowRule &r : m.layouts)
    if (r.type == type && layout_bytes(r.layout) == layout_bytes(l)) return {r.layout, type};
  return {l, type};
}

// Sets the text and returns the code, so a caller can fail in one return statement; job_error does
// the same for failures outside the manifest.
int manifest_error(BuildReport &r, const std::string &text) {
  r.error = text;
  return kBuildManifestError;
}

int job_error(BuildReport &r, const std::string &text) {
  r.error = text;
  return kBuildFailed;
}

// Decides type, layout, conversion and tile of p from the merged settings.
int settle(const Manifest &m, const BuildSettings &bs, const PictureSettings &own, Planned &p,
           BuildReport &r) {
  const PictureSettings &d = m.defaults, &c = bs.defaults;
  const auto type = first(own.type, d.type, c.type);
  const auto layout = first(own.layout, d.layout, c.layout);
  const bool recode = first(own.recode, d.recode, c.recode).value_or(false);
  p.convert.alpha = first(own.alpha, d.alpha, c.alpha).value_or(AlphaMode::kKeep);
  p.convert.dither = first(own.dither, d.dither, c.dither).value_or(Dither::kNone);
  const auto bg = first(own.background, d.background, c.background);
  if (bg) std::memcpy(p.convert.background, bg->data(), 3);
  const auto tile =
      first(own.tile, d.tile, c.tile).value_or(std::make_pair(uint16_t(64), uint16_t(64)));
  p.plan.tile_width = tile.first;
  p.plan.tile_height = tile.second;

  if (p.kind == ImageKind::kJpeg && !recode && !p.raw) {
    p.block = true;
    p.plan.type = kTypeJpeg;
    return kBuildOk;
  }
  if (p.raw) {
    p.plan.type = type.value_or(11);
    return kBuildOk;
  }
  if (!type && !layout) {
    p.chosen = true;
    p.depth = first(own.depth, d.depth, c.depth).value_or(16);
    p.masks = first(own.masks, d.masks, c.masks).value_or(false);
    p.layout = p.masks ? PixelLayout::kA8 : choose_layout(m, p, false).first;
    p.plan.type = type_for_layout(p.layout);
    return kBuildOk;
  }
  p.plan.type = type ? *type : layout ? type_for_layout(*layout) : uint8_t(11);
  if (p.plan.type == kTypeJpeg)
    return manifest_error(
        r, p.where + ": " + p.rel + ": type 38 holds JPEG files; this is a PNG picture");
  const uint32_t bpp = type_bytes(p.plan.type);
  if (layout) {
    if (layout_bytes(*layout) != bpp)
      return manifest_error(r, p.where + ": " + p.rel + ": layout " + layout_name(*layout) +
                                   " has " + std::to_string(layout_bytes(*layout)) +
                                   "-byte pixels, type " + std::to_string(p.plan.type) + " has " +
                                   std::to_string(bpp));
    p.layout = *layout;
  } else {
    p.layout = layout_for(m.layouts, p.plan.type, p.plan.type, bpp);
  }
  if (own.palette && p.layout != PixelLayout::kI8)
    return manifest_error(r, p.where + ": " + p.rel + ": 'palette' is for layout i8");
  const auto palette = first(own.palette, d.palette, c.palette);
  if (palette && p.layout == PixelLayout::kI8) p.shares = *palette;
  // A reader takes a palette whose name ends in '~' for a picture's own.
  const std::string shown = p.shares.c_str();
  if (!shown.empty() && shown.back() == '~')
    return manifest_error(r, p.where + ": " + p.rel + ": palette \"" + printable(shown) +
                                 "\": a shared palette's name may not end in '~' (a picture's "
                                 "own palette's does)");
  return kBuildOk;
}

// Sizes p from its file's header and checks the limits of a pack.
int measure(Planned &p, std::vector<uint8_t> &bytes, BuildReport &r) {
  std::string error;
  if (p.palette) {  // sized as its largest until its picture is made
    p.plan.width = kMaxColours, p.plan.height = 1;
    p.plan.payload_size = 4 * kMaxColours;
    return kBuildOk;
  }
  // A PNG's size stands in its first chunk: its pixels are read once, later.
  const bool png = !p.raw && !p.block && p.kind == ImageKind::kPng;
  if (png)
    bytes = p.head;
  else if (!read_file_into(p.path, bytes, error))
    return job_error(r, error);
  if (p.raw) {
    p.plan.payload_size = bytes.size();
    const uint64_t want = uint64_t(p.plan.width) * p.plan.height * type_bytes(p.plan.type);
    if (p.plan.type != kTypeJpeg && bytes.size() != want)
      return job_error(r, p.rel + ": " + std::to_string(bytes.size()) + " bytes; a " +
                              std::to_string(p.plan.width) + "x" + std::to_string(p.plan.height) +
                              " picture of type " + std::to_string(p.plan.type) + " needs " +
                              std::to_string(want));
  } else {
    uint32_t w, h;
    const bool ok = p.block || p.kind == ImageKind::kPng ? image_size(bytes, p.kind, w, h, error)
                                                         : jpeg_size(bytes, w, h, error);
    if (!ok) return job_error(r, p.rel + ": " + error);
    if (w > kMaxSide || h > kMaxSide)
      return job_error(r, p.rel + ": " + std::to_string(w) + "x" + std::to_string(h) +
                              " pixels; a pack's pictures have at most 65535 a side");
    p.plan.width = uint16_t(w);
    p.plan.height = uint16_t(h);
    p.plan.payload_size =
        p.block ? 8 + uint64_t(bytes.size()) : uint64_t(w) * h * layout_bytes(p.layout);
  }
  if (4 + p.plan.payload_size > kMaxEntryLength)
    return job_error(r, p.rel + ": " + std::to_string(p.plan.payload_size) +
                            " bytes of payload; an entry holds at most 16777211 (24-bit length)");
  return kBuildOk;
}

// What one worker decodes with, kept from picture to picture so a folder
// of similar pictures allocates (and faults in) its buffers once.
struct Scratch {
  std::vector<uint8_t> file;             // the picture file, read in one call
  ScratchBytes rgba;                     // decoded pixels
  ScratchBytes treated;                  // i8: the colours after the alpha treatment
  pakmora_entry_coder *coder = nullptr;  // compression's scratch, when compressing
  Scratch() = default;
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  ~Scratch() { release(); }
  void release() {
    std::vector<uint8_t>().swap(file);
    rgba = ScratchBytes(), treated = ScratchBytes();
    pakmora_entry_coder_free(coder);
    coder = nullptr;
  }
};

// A block being made: storage that is reused, and the bytes it holds.
struct Block {
  ScratchBytes bytes;
  size_t size = 0;
  const uint8_t *data() const { return bytes.data.get(); }
};

int out_of_memory(const Planned &p, uint64_t n, std::string &error) {
  error = p.rel + ": out of memory for " + std::to_string(n) + " bytes";
  return kBuildFailed;
}

// What a picture became: its entry as stored, and the layout it took.
struct Outcome {
  BlockPlan plan;
  PixelLayout layout = PixelLayout::kGray8;
  std::optional<std::array<uint8_t, 3>> mask_colour;
};

// Whether any pixel of the picture has alpha below 255; and, for masks,
// whether every pixel that shows (alpha above 0) has one colour, and which
// (black when none shows).
void survey(const uint8_t *rgba, size_t count, bool &alpha, bool &one_colour,
            std::array<uint8_t, 3> &colour) {
  uint32_t all = 255;
  for (size_t i = 0; i < count; ++i) all &= rgba[4 * i + 3];
  alpha = all != 255;
  one_colour = true;
  bool seen = false;
  colour = {0, 0, 0};
  for (size_t i = 0; i < count && one_colour; ++i) {
    const uint8_t *q = rgba + 4 * i;
    if (q[3] == 0) continue;
    if (!seen) colour = {q[0], q[1], q[2]}, seen = true;
    one_colour = q[0] == colour[0] && q[1] == colour[1] && q[2] == colour[2];
  }
}

// Picks the layout of a picture whose layout is chosen, from its pixels, and
// checks the entry still fits.  Returns kBuildOk or kBuildFailed (error set).
int choose(const Manifest &m, const Planned &p, const uint8_t *rgba, Outcome &o,
           std::string &error) {
  const size_t count = size_t(p.plan.width) * p.plan.height;
  bool alpha = false, one_colour = false;
  std::array<uint8_t, 3> colour{};
  survey(rgba, count, alpha, one_colour, colour);
  if (p.convert.alpha == AlphaMode::kFlatten) alpha = false;  // stored opaque
  if (p.masks && one_colour && p.convert.alpha != AlphaMode::kFlatten) {
    o.layout = PixelLayout::kA8;
    o.plan.type = type_for_layout(o.layout);
    o.mask_colour = colour;
  } else {
    const auto chosen = choose_layout(m, p, alpha);
    o.layout = chosen.first;
    o.plan.type = chosen.second;
  }
  o.plan.payload_size = uint64_t(count) * layout_bytes(o.layout);
  if (4 + o.plan.payload_size > kMaxEntryLength)
    return error = p.rel + ": " + std::to_string(o.plan.payload_size) +
                   " bytes of payload; an entry holds at most 16777211 (24-bit length)",
           kBuildFailed;
  return kBuildOk;
}

// Colours (RGBA packed in a u32) to palette places, by open addressing: 1024
// slots for at most 256 colours stay sparse.
struct ColourSlots {
  uint32_t keys[1024];
  int16_t slots[1024];
  ColourSlots() { std::fill(std::begin(slots), std::end(slots), int16_t(-1)); }
  static uint32_t colour(const uint8_t *q) {
    return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  }
  // The slot of c: its own, or the free one where it would go.
  uint32_t find(uint32_t c) const {
    uint32_t h = (c * 2654435761u) >> 22;
    while (slots[h] >= 0 && keys[h] != c) h = (h + 1) & 1023;
    return h;
  }
};

// The colours of count RGBA pixels as palette indices: the palette in the
// order the colours first appear, at most kMaxColours.  Returns the colour
// count; above kMaxColours nothing is indexed and the count is every
// distinct colour of the picture.
uint32_t index_colours(const uint8_t *rgba, size_t count, uint8_t *indices, uint32_t palette[]) {
  ColourSlots t;
  uint32_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t c = ColourSlots::colour(rgba + 4 * i);
    const uint32_t h = t.find(c);
    if (t.slots[h] < 0) {
      if (n == kMaxColours) {  // one too many: count them all
        std::vector<uint32_t> all(count);
        for (size_t k = 0; k < count; ++k) std::memcpy(&all[k], rgba + 4 * k, 4);
        std::sort(all.begin(), all.end());
        return uint32_t(std::unique(all.begin(), all.end()) - all.begin());
      }
      t.keys[h] = c, t.slots[h] = int16_t(n), palette[n++] = c;
    }
    indices[i] = uint8_t(t.slots[h]);
  }
  return n;
}

// The colours of count RGBA pixels as indices into a palette of n colours
// that holds them all.  Returns false when one is missing.
bool index_into(const uint8_t *rgba, size_t count, const std::vector<uint32_t> &palette,
                uint8_t *indices) {
  ColourSlots t;
  for (size_t k = 0; k < palette.size(); ++k) {
    const uint32_t h = t.find(palette[k]);
    if (t.slots[h] < 0) t.keys[h] = palette[k], t.slots[h] = int16_t(k);  // the first place wins
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t h = t.find(ColourSlots::colour(rgba + 4 * i));
    if (t.slots[h] < 0) return false;
    indices[i] = uint8_t(t.slots[h]);
  }
  return true;
}

// The palette entry's block: size record (n x 1), tile fields, n colours
// as bgra8888 (a multiple of 4 bytes: no padding).
void palette_block(const PackHeaderFields &header, const Planned &q, const uint32_t palette[],
                   uint32_t n, Block &out, Outcome &o) {
  o.plan = q.plan;
  o.plan.width = uint16_t(n), o.plan.height = 1, o.plan.payload_size = 4 * uint64_t(n);
  o.layout = PixelLayout::kBgra8888;
  o.mask_colour.reset();
  BlockPlan plan = o.plan;
  plan.payload_size = 0;
  std::vector<uint8_t> head;
  raw_pack_block(header, plan, nullptr, head);
  const size_t total = head.size() + 4 * size_t(n);
  uint8_t *d = out.bytes.get(total);
  std::memcpy(d, head.data(), head.size());
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t *e = d + head.size() + 4 * k;
    e[0] = uint8_t(palette[k] >> 16), e[1] = uint8_t(palette[k] >> 8);
    e[2] = uint8_t(palette[k]), e[3] = uint8_t(palette[k] >> 24);
  }
  out.size = total;
}

// The PngOrder p's pixels decode to straight (a PNG, colours kept, a layout
// of 8-bit RGBA channels in some order), else -1.
int straight_order(const Planned &p) {
  if (p.raw || p.block || p.chosen || p.kind != ImageKind::kPng ||
      p.convert.alpha != AlphaMode::kKeep)
    return -1;
  switch (p.layout) {
    case PixelLayout::kRgba8888: return int(PngOrder::kRgba);
    case PixelLayout::kBgra8888: return int(PngOrder::kBgra);
    case PixelLayout::kArgb8888: return int(PngOrder::kArgb);
    case PixelLayout::kAbgr8888: return int(PngOrder::kAbgr);
    default: return -1;
  }
}

// Makes the whole block of p in out: size record, tile fields, payload,
// zero padding; o what it became.  Returns kBuildOk, or kBuildFailed with
// error the one-line message.
int make_block(const PackHeaderFields &header, const Manifest &m, const Planned &p, Scratch &s,
               Block &out, Outcome &o, std::string &error, const Planned *palette = nullptr,
               Block *palette_out = nullptr, Outcome *palette_o = nullptr,
               const std::vector<uint32_t> *shared = nullptr) {
  if (p.palette) {  // a shared palette, its colours gathered already
    palette_block(header, p, shared->data(), uint32_t(shared->size()), out, o);
    return kBuildOk;
  }
  o.plan = p.plan;
  o.layout = p.layout;
  o.mask_colour.reset();
  BlockPlan plan = p.plan;  // the size record and tile fields alone
  plan.payload_size = 0;
  uint8_t prefix[8];
  {
    std::vector<uint8_t> head;
    raw_pack_block(header, plan, nullptr, head);
    std::memcpy(prefix, head.data(), head.size());
    out.size = head.size();
  }
  const size_t at = out.size;
  size_t payload = size_t(p.plan.payload_size);
  size_t total = at + payload + (4 - (at + payload) % 4) % 4;
  auto changed = [&] { return error = p.rel + ": changed while the pack was built", kBuildFailed; };
  if (!p.file && !read_file_into(p.path, s.file, error)) return kBuildFailed;
  const std::vector<uint8_t> &bytes = p.file ? *p.file : s.file;
  uint8_t *d = nullptr;
  if (p.raw) {
    if (bytes.size() != payload) return changed();
    if (!(d = out.bytes.get(total))) return out_of_memory(p, total, error);
    if (payload) std::memcpy(d + at, bytes.data(), payload);
  } else if (p.block) {
    uint32_t w, h;
    if (!check_jpeg(bytes, w, h, error)) return error = p.rel + ": " + error, kBuildFailed;
    if (8 + bytes.size() != payload || w != p.plan.width || h != p.plan.height) return changed();
    if (!(d = out.bytes.get(total))) return out_of_memory(p, total, error);
    uint8_t *j = d + at;
    std::memcpy(j, "JPEG", 4);
    j[4] = uint8_t(w), j[5] = uint8_t(w >> 8), j[6] = uint8_t(h), j[7] = uint8_t(h >> 8);
    std::memcpy(j + 8, bytes.data(), bytes.size());
  } else if (const int order = straight_order(p); order >= 0) {
    // Decoded straight into the block: the layout is a byte order libpng
    // writes itself.
    if (!(d = out.bytes.get(total))) return out_of_memory(p, total, error);
    if (!decode_png_as(bytes, PngOrder(order), p.plan.width, p.plan.height, d + at, error))
      return error == "its size changed" ? changed() : (error = p.rel + ": " + error, kBuildFailed);
  } else {
    uint32_t w, h;
    if (!decode_image_into(bytes, p.kind, w, h, s.rgba, error))
      return error = p.rel + ": " + error, kBuildFailed;
    if (w != p.plan.width || h != p.plan.height) return changed();
    if (p.chosen) {
      if (int rc = choose(m, p, s.rgba.data.get(), o, error)) return rc;
      payload = size_t(o.plan.payload_size);
      total = at + payload + (4 - (at + payload) % 4) % 4;
    }
    if (!(d = out.bytes.get(total))) return out_of_memory(p, total, error);
    if (o.layout == PixelLayout::kI8) {
      // Colours after the alpha treatment, each an index into the palette.
      const size_t count = size_t(w) * h;
      uint8_t *treated = s.treated.get(4 * count);
      if (!treated) return out_of_memory(p, 4 * count, error);
      rgba_to_pixels(s.rgba.data.get(), w, h, PixelLayout::kRgba8888, p.convert, treated);
      uint32_t colours[kMaxColours];
      if (shared) {
        if (!index_into(treated, count, *shared, d + at)) return changed();
      } else if (const uint32_t n = index_colours(treated, count, d + at, colours);
                 n > kMaxColours) {
        return error = p.rel + ": " + std::to_string(n) +
                       " colours; i8 holds at most 256 (store it in another layout)",
               kBuildFailed;
      } else if (palette && palette_out && palette_o) {
        palette_block(header, *palette, colours, n, *palette_out, *palette_o);
      }
    } else {
      rgba_to_pixels(s.rgba.data.get(), w, h, o.layout, p.convert, d + at);
    }
  }
  std::memcpy(d, prefix, at);
  std::memset(d + at + payload, 0, total - at - payload);
  out.size = total;
  return kBuildOk;
}

// The compressed block of entry `record` from its raw block: the size
// record, the payload compression makes, zero padding; payload_size the
// payload's bytes.  Returns kBuildOk, or kBuildFailed with error set as a
// compression failure reads.
int pack_block(const PackHeaderFields &header, bool tiles_auto, const uint8_t *record,
               const Block &block, Scratch &s, Block &out, uint32_t &payload_size, uint8_t &type,
               std::string &error) {
  if (!s.coder) {
    if (!(s.coder = pakmora_entry_coder_new()))
      return error = "compress failed: out of memory", kBuildFailed;
    pakmora_entry_coder_set_tiles(s.coder, tiles_auto ? PAKMORA_TILES_AUTO : PAKMORA_TILES_HEADER);
  }
  const uint8_t *payload = nullptr;
  uint32_t size = 0;
  int stored = 0;
  if (pakmora_compress_entry(s.coder, header.tiled, header.tile_method, record, block.data(),
                             block.size, &payload, &size, &stored) != PAKMORA_OK)
    return error = std::string("compress failed: ") + pakmora_entry_coder_error(s.coder),
           kBuildFailed;
  const size_t total = 4 + size_t(size) + (4 - size % 4) % 4;
  uint8_t *d = out.bytes.get(total);
  if (!d) return error = "compress failed: out of memory", kBuildFailed;
  std::memcpy(d, block.data(), 4);
  if (size) std::memcpy(d + 4, payload, size);
  std::memset(d + 4 + size, 0, total - 4 - size);
  out.size = total;
  type = uint8_t(stored);
  payload_size = size;
  return kBuildOk;
}

// An output file of the build, its errors in the words of the build.  Its
// bytes go in by offset (write_at), from any worker, each block at its place.
struct Output {
  std::string path;
  std::FILE *file = nullptr;
  bool ok = true;
  int error = 0;  // errno of the first failure
  ~Output() {
    if (file) std::fclose(file);
  }
  bool open() {
    // A new empty file (the tool's temporary) is opened as it stands: no
    // truncation, which some file systems answer by flushing the file
    // when it is closed.
    std::error_code ec;
    const bool empty =
        fs::is_regular_file(utf8_path(path), ec) && fs::file_size(utf8_path(path), ec) == 0 && !ec;
    file = open_file(path, empty ? "r+b" : "wb");
    if (!file) error = errno;
    return file != nullptr;
  }
  // Takes the outcome of a write: 0, or its errno (the first one counts).
  void failed(int why) {
    if (ok && why) ok = false, error = why;
  }
  void write(uint64_t at, const void *bytes, size_t n) {
    if (ok && n) failed(write_at(file, at, bytes, n));
  }
  bool close() {
    errno = 0;
    if (std::fclose(file) != 0 && ok) ok = false, error = errno;
    file = nullptr;
    return ok;
  }
  std::string why() const { return std::strerror(error ? error : EIO); }
};

// The threads of one build: planning's look at the files and the pipeline
// run on the same team, so a build starts its threads once, and early: the
// first thread starts the others while the caller lists the folder.
// It starts `first` of its threads at once and the rest once limit() says
// how many are needed (a build of fewer pictures than -j asks for needs
// fewer).  Jobs run one at a time: start(n, job) has job(t) called once for
// each t below min(n, size()), each on a thread of its own, and finish()
// waits for them.  After a job started as the last one the threads end, so
// the team's end wakes none.  A job must not throw.
class Team {
 public:
  Team(size_t threads, size_t first) {
    if (threads == 0) return;
    spawning_ = true, count_ = 1, want_ = threads, limit_ = std::min(threads, first);
    try {
      first_ = std::thread([this] { spawn(); });
    } catch (const std::system_error &) {  // no thread: every job on the caller alone
      spawning_ = false, count_ = 0;
    }
  }
  Team(const Team &) = delete;
  Team &operator=(const Team &) = delete;
  ~Team() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    grown_.notify_all();
    if (first_.joinable()) first_.join();
    for (std::thread &t : threads_) t.join();  // complete once the first has ended
  }

  // The team needs n threads in all (at most the number it was made for).
  void limit(size_t n) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      limit_ = std::min(want_, n), limited_ = true;
    }
    grown_.notify_all();
  }

  // The threads there are, once all are started (fewer than asked when the
  // system gives no more); none are started after.
  size_t size() {
    std::unique_lock<std::mutex> lock(mutex_);
    limited_ = true;
    grown_.notify_all();
    settled_.wait(lock, [&] { return !spawning_; });
    return count_;
  }

  void start(size_t n, std::function<void(size_t)> job, bool last = false) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
      n_ = n, claimed_ = 0, done_ = 0, last_ = last;
      ++generation_;
    }
    wake_.notify_all();
  }

  // Waits for job(t) of every t that runs: all n of them, or once no more
  // threads come, as many as there are.
  void finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    settled_.wait(lock,
                  [&] { return done_ == n_ || (!spawning_ && done_ == std::min(n_, count_)); });
  }

 private:
  void spawn() {
    timeline_mark("spawn", long(want_));
    for (size_t t = 1;; ++t) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        grown_.wait(lock, [&] { return quit_ || limited_ || t < limit_; });
        if (quit_ || t >= limit_) break;
      }
      try {
        std::thread thread([this] { serve(); });
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.push_back(std::move(thread));
        ++count_;
      } catch (const std::system_error &) {  // no more threads: go on with those there are
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      spawning_ = false;
    }
    settled_.notify_all();
    timeline_mark("spawned", long(count_));
    serve();
  }

  // Each thread takes part in each job once: a thread that comes up late
  // joins the job under way.
  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t seen = 0;
    while (true) {
      wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (generation_ == seen) return;  // quit, no job waiting
      seen = generation_;
      const size_t t = claimed_++;
      if (t < n_) {
        const std::function<void(size_t)> *job = &job_;  // stays until every t is done
        lock.unlock();
        (*job)(t);
        lock.lock();
        if (++done_ == std::min(n_, count_) || done_ == n_) settled_.notify_all();
      }
      if (last_) return;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, settled_, grown_;  // threads; finish() and size(); spawn()
  std::thread first_;                               // the one that starts the others
  std::vector<std::thread> threads_;
  std::function<void(size_t)> job_;
  uint64_t generation_ = 0;
  size_t count_ = 0, n_ = 0, claimed_ = 0, done_ = 0;
  size_t want_ = 0, limit_ = 0;  // threads asked for; to start for now
  bool spawning_ = false, limited_ = false, last_ = false, quit_ = false;
};

// The pictures' blocks, made by `workers` threads, each written to its place
// in the outputs as soon as that place is known, and handed to emit in table
// order.  A block's place in the raw pack stands in the planned table when
// every size is known before decoding (fixed); otherwise, as in the
// compressed pack, it is where the block before it ends, known once every
// block before it is made.  The bytes are the same for any number of workers
// and any timing, and no block waits for a slower picture ahead of it in a
// raw pack of fixed sizes.
// The workers only make blocks; a writer thread writes them in the order
// they are placed, and the thread that runs the pipeline emits.  A file
// system takes the writes to one file one at a time (the inode's lock), and
// a worker waiting there would stop making pictures (and spin for the lock):
// one writer keeps the workers on the pictures and the writes back to back.  With fixed places
// the largest pictures are taken first, so the slowest are not left for the
// end, and the smallest out of turn while the large blocks wait for the
// writer, so the writer is not left waiting at the end.
// Memory stays bounded however many pictures there are: a block's bytes are
// given back for reuse once written; a worker takes the next picture while
// fewer pictures than workers are taken and not yet written, or the blocks
// not yet written stay within the budget (kAheadBytes, or a picture of the
// largest size per worker when that is more, so that small pictures keep
// coming while the large ones are made) and kAheadPictures; and it holds one
// decoded picture.  The first failure in table order is the one reported,
// whatever the timing: blocks after it may be made and written (into the
// temporary file a failed build removes), never emitted.
class BlockPipeline {
 public:
  // A made picture: its raw block, and with compression its compressed
  // block and stored type; where they went.
  struct Made {
    Outcome outcome;
    Block block, packed;
    uint32_t packed_size = 0;  // compressed payload bytes, without padding
    uint8_t packed_type = 0;
    uint8_t tile_method = 0;  // a tiled picture's: 1 run-length, 2 LZ4, 3 raw (else 0)
    std::vector<std::pair<int, std::string>> said;  // what compression says of it
    uint64_t raw_at = 0, packed_at = 0;             // the blocks' offsets
    int raw_error = 0, packed_error = 0;            // errno of their writes
  };
  using Emit = std::function<bool(size_t index, const Made &made)>;

  // Where the blocks go.
  struct Sink {
    Output *raw = nullptr, *packed = nullptr;     // null: not written
    const std::vector<uint8_t> *fixed = nullptr;  // the raw head whose offsets stand, or null
    uint64_t start = 0;                           // the first block's offset: the table's end
  };

  static constexpr uint64_t kAheadBytes = 48 << 20;
  static constexpr size_t kBatch = 256;             // blocks the writer takes at once
  static constexpr uint64_t kBatchBytes = 8 << 20;  // ... and bytes, past the first block
  static constexpr size_t kAheadPictures = 4096;

  // compress: also make the compressed blocks (tiles_auto: tiled pictures
  // by their smallest method).  colours: per entry, a shared palette's
  // colours (empty for the others).  team: the threads it runs on, its
  // last job (workers + 1 of them: the writer too).
  BlockPipeline(const PackHeaderFields &header, const Manifest &m,
                const std::vector<Planned> &pictures,
                const std::vector<std::vector<uint32_t>> &colours, bool compress, bool tiles_auto,
                int workers, Team *team, const Sink &sink)
      : team_(team),
        header_(header),
        manifest_(m),
        pictures_(pictures),
        colours_(colours),
        compress_(compress),
        tiles_auto_(tiles_auto),
        sink_(sink),
        raw_end_(sink.start),
        packed_end_(sink.start) {
    const size_t n = pictures.size();
    end_ = n;
    workers_ = size_t(std::max(1, workers));
    if (workers_ > n) workers_ = std::max<size_t>(1, n);
    if (workers_ > 1) slots_.resize(n);
    uint64_t largest = 0;
    for (const Planned &p : pictures) largest = std::max(largest, p.plan.payload_size);
    // Blocks of fixed places wait only for the writer: kAheadBytes keeps
    // it busy.  Others may wait for a slower picture before them.
    budget_ = sink.fixed ? kAheadBytes : std::max(kAheadBytes, largest * workers_);
    if (workers_ > 1 && sink_.fixed) {  // any order: the largest first
      order_.resize(n);
      for (size_t i = 0; i < n; ++i) order_[i] = i;
      std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
        return pictures[a].plan.payload_size > pictures[b].plan.payload_size;
      });
    }
  }

  // Runs every picture through emit.  Returns kBuildOk, the status of the
  // first picture that failed (error set), or kBuildFailed when emit
  // returned false (the caller knows why).
  int run(const Emit &emit, std::string &error) {
    // The team's threads: one writes what the others place, this one emits
    // the pictures in table order as they are written; with one thread
    // alone, it makes pictures and this one writes too.
    const size_t team = workers_ > 1 && team_ ? team_->size() : 0;
    if (team == 0) {
      Scratch s;
      Made made, palette;
      std::vector<std::pair<size_t, Made *>> one;
      for (size_t i = 0; i < pictures_.size(); ++i) {
        Made &m = follows(i) ? palette : made;  // a palette is made with its picture
        timeline_mark("take", long(i));
        if (&m == &made)
          if (int rc = make(i, s, made, &palette, error)) return rc;
        timeline_mark("made", long(i));
        place(i, m);
        one.assign(1, {i, &m});
        put(one);
        timeline_mark("written", long(i));
        if (!emit(i, m)) return kBuildFailed;
      }
      return kBuildOk;
    }
    const bool writer = team > 1;
    own_writes_ = !writer;
    team_->start(
        std::min(team - writer, workers_) + writer,
        [this, writer](size_t t) {
          if (writer && t == 0)
            write_placed();
          else
            work();
        },
        true);
    int rc = kBuildOk;
    std::vector<std::unique_ptr<Made>> run;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!rc && emitted_ < pictures_.size()) {
      ready_.wait(lock,
                  [&] { return (own_writes_ && !writes_.empty()) || slots_[emitted_].settled; });
      if (!slots_[emitted_].settled) {
        write_placed(lock);
        continue;
      }
      // The run of settled pictures, emitted outside the lock.
      size_t end = emitted_;
      for (; end < pictures_.size() && slots_[end].settled; ++end)
        run.push_back(std::move(slots_[end].made));
      lock.unlock();
      timeline_mark("emit", long(end - emitted_));
      size_t k = emitted_;
      for (; k < end && !rc; ++k) {
        const Slot &slot = slots_[k];  // a settled slot stays as it is
        if (slot.rc) {
          rc = slot.rc;
          error = slot.error;
        } else if (!emit(k, *run[k - emitted_])) {
          rc = kBuildFailed;
        }
      }
      timeline_mark("emitted", long(k));
      lock.lock();
      for (std::unique_ptr<Made> &made : run)
        if (made) spare_.push_back(std::move(made));
      run.clear();
      emitted_ = k;
    }
    stop_ = true;
    room_.notify_all();
    writable_.notify_all();
    lock.unlock();
    timeline_mark("stopping");
    team_->finish();
    timeline_mark("joined");
    return rc;
  }

 private:
  struct Slot {
    std::unique_ptr<Made> made;
    int rc = 0;
    std::string error;
    bool done = false;     // made, or failed
    bool settled = false;  // written, or failed: for emit
    uint64_t charged = 0;  // its part of ahead_
  };

  uint64_t cost(size_t i) const {
    return pictures_[i].plan.payload_size * (compress_ ? 2 : 1) + 16;
  }

  // One picture per worker may always be in flight, whatever its size (so
  // large pictures are made side by side); beyond that, small ones while
  // the blocks not yet written fit the budget.
  bool may_take(size_t i, uint64_t more = 0) const {
    return unwritten_ < workers_ ||
           (unwritten_ < kAheadPictures && ahead_ + cost(i) <= budget_ + more);
  }

  // The entry the next taken picture makes.
  size_t at(size_t next) const { return order_.empty() ? next : order_[next]; }

  // Whether the smallest picture left may be taken out of turn: with fixed
  // places, when the largest left does not fit, within kSmallAhead more
  // than the budget.  Small pictures then keep the workers busy while the
  // writer drains the large blocks, instead of all coming at the end, when
  // the writer would wait for them.
  bool may_take_small() const {
    return !order_.empty() && next_ < end_ && may_take(order_[end_ - 1], kSmallAhead);
  }
  static constexpr uint64_t kSmallAhead = 8 << 20;

  // Whether entry i is an i8 picture's palette, made with the picture.
  bool follows(size_t i) const { return pictures_[i].palette && !pictures_[i].shared; }

  // The colours of the shared palette entry i makes or indexes into.
  const std::vector<uint32_t> *shared(size_t i) const {
    const Planned &p = pictures_[i];
    if (p.shared) return &colours_[i];
    return p.palette_entry >= 0 ? &colours_[size_t(p.palette_entry)] : nullptr;
  }

  // Makes entry i, and into palette the palette entry that follows an i8
  // picture.
  int make(size_t i, Scratch &s, Made &made, Made *palette, std::string &error) {
    const bool with = i + 1 < pictures_.size() && follows(i + 1) && palette;
    if (int rc = make_block(header_, manifest_, pictures_[i], s, made.block, made.outcome, error,
                            with ? &pictures_[i + 1] : nullptr, with ? &palette->block : nullptr,
                            with ? &palette->outcome : nullptr, shared(i)))
      return rc;
    if (!compress_) return kBuildOk;
    if (int rc = compress(s, made, error)) return rc;
    return with ? compress(s, *palette, error) : kBuildOk;
  }

  int compress(Scratch &s, Made &made, std::string &error) {
    // The entry's table record, as the raw pack holds it.
    std::vector<uint8_t> head;
    if (!raw_pack_head(header_, {made.outcome.plan}, head, error)) return kBuildFailed;
    if (int rc = pack_block(header_, tiles_auto_, head.data() + 16, made.block, s, made.packed,
                            made.packed_size, made.packed_type, error))
      return rc;
    made.tile_method = 0;
    if (made.packed_type == PAKMORA_TYPE_TILED && made.packed_size >= 4) {
      const uint32_t magic = pakmora_get_u32(made.packed.data() + 4);
      made.tile_method = magic == PAKMORA_TILED_RLE ? 1 : magic == PAKMORA_TILED_LZ4 ? 2 : 3;
    }
    made.said.clear();
    int channel = 0;
    const char *text = nullptr;
    for (int k = 0; pakmora_entry_coder_message(s.coder, k, &channel, &text); ++k)
      made.said.emplace_back(channel, text);
    return kBuildOk;
  }

  // Gives entry i made its places: in table order unless they are fixed
  // (under the lock, with workers).
  void place(size_t i, Made &made) {
    if (sink_.fixed) {
      const uint8_t *rec =
          sink_.fixed->data() + PAKMORA_PACK_HEADER_SIZE + PAKMORA_ENTRY_RECORD_SIZE * i;
      made.raw_at = uint32_t(rec[0]) | uint32_t(rec[1]) << 8 | uint32_t(rec[2]) << 16 |
                    uint32_t(rec[3]) << 24;
    } else {
      made.raw_at = raw_end_;
    }
    raw_end_ += made.block.size;
    made.packed_at = packed_end_;
    packed_end_ += made.packed.size;
  }

  // Writes the blocks of batch at their places (the writer, no lock): the
  // ones that follow each other in a file in one call, and their pages
  // handed to the disk at once, so replacing the old pack finds them under
  // way.
  void put(std::vector<std::pair<size_t, Made *>> &batch) {
    for (int file = 0; file < 2; ++file) {
      Output *out = file ? sink_.packed : sink_.raw;
      if (!out) continue;
      auto at = [&](const Made *m) { return file ? m->packed_at : m->raw_at; };
      auto block = [&](const Made *m) -> const Block & { return file ? m->packed : m->block; };
      std::sort(batch.begin(), batch.end(),
                [&](const auto &a, const auto &b) { return at(a.second) < at(b.second); });
      for (size_t k = 0; k < batch.size();) {
        const uint64_t start = at(batch[k].second);
        uint64_t end = start;
        parts_.clear();
        size_t j = k;
        for (; j < batch.size() && at(batch[j].second) == end; ++j) {
          const Block &b = block(batch[j].second);
          parts_.push_back({b.data(), b.size});
          end += b.size;
        }
        const int err = write_parts_at(out->file, start, parts_.data(), parts_.size());
        for (size_t i = k; i < j; ++i)
          (file ? batch[i].second->packed_error : batch[i].second->raw_error) = err;
        // The whole pages of the run (its edges are shared with blocks
        // that may come later).
        const uint64_t first = (start + kPage - 1) / kPage * kPage, last = end / kPage * kPage;
        if (!err && last > first) {
          timeline_mark("hand", long(last - first));
          start_writeback(out->file, first, last - first);
          timeline_mark("handed");
        }
        k = j;
      }
    }
  }
  static constexpr uint64_t kPage = 4096;

  // Storage of blocks written (or no longer needed), kept for the next ones
  // (under the lock).
  static void take(ScratchBytes &to, ScratchBytes &from) {
    to.data = std::move(from.data);
    to.capacity = from.capacity;
    from.capacity = 0;
  }
  // With every picture taken, nothing reuses it: an idle worker frees it.
  void give_back(Block &b) {
    if (!b.bytes.data) return;
    std::vector<ScratchBytes> &to = next_ < end_ ? storage_ : garbage_;
    to.emplace_back();
    take(to.back(), b.bytes);
  }
  // Pictures taken largest first: kept storage far larger than need (the
  // next picture's) will not be needed again, and goes to drop.
  void outgrown(uint64_t need, std::vector<ScratchBytes> &drop) {
    const uint64_t most = std::max<uint64_t>(4 * need, kSmallStorage);
    for (size_t k = 0; k < storage_.size();) {
      if (storage_[k].capacity <= most) {
        ++k;
        continue;
      }
      drop.push_back(std::move(storage_[k]));
      storage_[k] = std::move(storage_.back());
      storage_.pop_back();
    }
  }
  static constexpr uint64_t kSmallStorage = 256 << 10;

  // A Made for entry i, with kept storage for its blocks: the smallest that
  // holds the raw block, else the largest (grown once), so a folder of
  // mixed sizes does not reallocate (and fault in) storage picture after
  // picture.  A small picture taken out of turn (small) takes no storage
  // far larger than it needs: that is for the large pictures still to come.
  std::unique_ptr<Made> spare(size_t i, bool small = false) {
    std::unique_ptr<Made> made;
    if (!spare_.empty()) {
      made = std::move(spare_.back());
      spare_.pop_back();
    } else {
      made.reset(new Made);
    }
    const uint64_t need = pictures_[i].plan.payload_size + 16;
    for (Block *b : {&made->block, &made->packed}) {
      if (b->bytes.data || storage_.empty() || (b == &made->packed && !compress_)) continue;
      const uint64_t most = small ? std::max<uint64_t>(4 * need, kSmallStorage) : UINT64_MAX;
      size_t pick = storage_.size();
      for (size_t k = 0; k < storage_.size(); ++k) {
        const uint64_t have = storage_[k].capacity;
        if (have > most) continue;
        const uint64_t best = pick < storage_.size() ? storage_[pick].capacity : 0;
        if (pick == storage_.size() || (best < need ? have > best : have >= need && have < best))
          pick = k;
      }
      if (pick == storage_.size()) continue;
      take(b->bytes, storage_[pick]);
      storage_[pick] = std::move(storage_.back());
      storage_.pop_back();
    }
    return made;
  }

  // The writer: writes what is placed until the pipeline stops.
  void write_placed() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      writable_.wait(lock, [&] { return stop_ || !writes_.empty(); });
      if (stop_) return timeline_mark("quit");
      write_placed(lock);
    }
  }

  // Writes the placed blocks (a few hundred at most, so the emitter is not
  // kept waiting for a long run, and kBatchBytes or one block, so the
  // budget they hold comes back while the workers can use it) and settles
  // them; lock held, dropped meanwhile.
  void write_placed(std::unique_lock<std::mutex> &lock) {
    size_t n = 0;
    for (uint64_t bytes = 0; n < writes_.size() && n < kBatch && (n == 0 || bytes < kBatchBytes);
         ++n) {
      const Made &m = *writes_[n].second;  // what is written of it
      bytes += (sink_.raw ? m.block.size : 0) + (sink_.packed ? m.packed.size : 0);
    }
    batch_.assign(writes_.begin(), writes_.begin() + std::ptrdiff_t(n));
    writes_.erase(writes_.begin(), writes_.begin() + std::ptrdiff_t(n));
    lock.unlock();
    timeline_mark("write", long(n));
    put(batch_);
    timeline_mark("wrote", long(n));
    lock.lock();
    for (const auto &k : batch_) {
      give_back(k.second->block);
      give_back(k.second->packed);
      ahead_ -= slots_[k.first].charged;
      slots_[k.first].settled = true;
      --unwritten_;
    }
    batch_.clear();
    if (waiting_) room_.notify_all();
    if (!own_writes_) ready_.notify_one();  // the emitter waits on ready_ alone
  }

  // Makes pictures while there are any to take; then frees what the writer
  // gives back (the storage of the last blocks: large buffers, which the
  // process would otherwise free one by one on its way out) until the
  // pipeline stops.
  void work() {
    timeline_mark("up");
    Scratch s;
    std::vector<ScratchBytes> drop;
    bool idle = false;     // nothing left to take
    bool sweeper = false;  // the idle worker that frees the rest
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      ++waiting_;
      room_.wait(lock, [&] {
        return stop_ || !garbage_.empty() ||
               (!idle && (next_ >= end_ || may_take(at(next_)) || may_take_small()));
      });
      --waiting_;
      if (!garbage_.empty() || (!idle && next_ >= end_)) {
        if (!idle && next_ >= end_) {
          idle = true;
          timeline_mark("idle");
          for (ScratchBytes &b : storage_) garbage_.push_back(std::move(b));
          storage_.clear();
        }
        drop.swap(garbage_);
        lock.unlock();
        if (idle) s.release();
        drop.clear();
        lock.lock();
        // One idle worker stays to free what the writer still gives back;
        // the others end here, so the pipeline's end wakes two threads, not
        // every worker (each a wake-up of an idle processor).
        if (idle && !sweeper && !sweeping_) sweeper = sweeping_ = true;
        if (idle && !sweeper && garbage_.empty()) return timeline_mark("left");
        continue;
      }
      if (stop_) return timeline_mark("quit");
      // The largest left when it fits; else, while the writer catches up
      // with the large blocks, the smallest left (fixed places only).
      const bool small = !order_.empty() && !may_take(at(next_));
      const size_t i = small ? order_[--end_] : at(next_++);
      // Its palette with it (never with fixed places: their order is the table's).
      const bool with = order_.empty() && next_ < pictures_.size() && follows(next_);
      slots_[i].charged = cost(i);
      if (with) slots_[next_].charged = cost(next_), ahead_ += cost(next_++);
      ahead_ += cost(i);
      unwritten_ += with ? 2 : 1;
      std::unique_ptr<Made> made, palette;
      try {
        made = spare(i, small);
        if (with) palette = spare(i + 1);
      } catch (const std::bad_alloc &) {
      }
      if (!order_.empty() && !small) outgrown(pictures_[i].plan.payload_size + 16, drop);
      lock.unlock();
      drop.clear();  // freed while the others work, not all at the end
      timeline_mark("take", long(i));
      std::string error;
      int rc = kBuildFailed;
      try {  // nothing may leave a worker: the build fails at this picture instead
        if (!made || (with && !palette)) throw std::bad_alloc();
        rc = make(i, s, *made, palette.get(), error);
      } catch (const std::bad_alloc &) {
        error = pictures_[i].rel + ": out of memory";
      }
      timeline_mark("made", long(i));
      lock.lock();
      Slot &slot = slots_[i];
      slot.made = std::move(made);
      slot.rc = rc;
      slot.error = std::move(error);
      slot.done = true;
      if (with) {  // a failed picture stops the build before its palette
        slots_[i + 1].made = std::move(palette);
        slots_[i + 1].done = true;
      }
      // What waits for its place is what will be written: a compressed
      // block alone when no raw pack is written.
      for (size_t k = i; !rc && k < i + (with ? 2 : 1); ++k) {
        Made &m = *slots_[k].made;
        if (compress_ && !sink_.raw) give_back(m.block);
        ahead_ -= slots_[k].charged;
        slots_[k].charged = (sink_.raw ? m.block.size : 0) + m.packed.size + 16;
        ahead_ += slots_[k].charged;
      }
      // The blocks whose places are known now, for the writer.
      const size_t queued = writes_.size();
      if (sink_.fixed) {
        if (!rc) writes_.emplace_back(i, slot.made.get());
      } else {
        for (; placed_ < slots_.size() && slots_[placed_].done && !slots_[placed_].rc; ++placed_)
          writes_.emplace_back(placed_, slots_[placed_].made.get());
      }
      for (size_t k = queued; k < writes_.size(); ++k) place(writes_[k].first, *writes_[k].second);
      if (rc) {
        slot.settled = true;
        unwritten_ -= with ? 2 : 1;
      }
      if (writes_.size() > queued) (own_writes_ ? ready_ : writable_).notify_one();
      if (rc && i == emitted_) ready_.notify_one();
    }
  }

  Team *team_;  // the threads, or null: the calling thread alone
  const PackHeaderFields &header_;
  const Manifest &manifest_;
  const std::vector<Planned> &pictures_;
  const std::vector<std::vector<uint32_t>> &colours_;
  bool compress_, tiles_auto_;
  Sink sink_;
  size_t workers_ = 1;
  std::vector<Slot> slots_;
  std::vector<size_t> order_;                      // fixed places: the order to take them
  std::vector<std::pair<size_t, Made *>> writes_;  // placed, for the writer
  std::vector<std::pair<size_t, Made *>> batch_;   // the writer's: being written
  std::vector<WritePart> parts_;                   // the writer's
  std::vector<std::unique_ptr<Made>> spare_;       // emitted pictures, for reuse
  std::vector<ScratchBytes> storage_;              // written blocks' storage, for reuse
  std::vector<ScratchBytes> garbage_;              // storage no picture reuses, to free
  std::mutex mutex_;
  std::condition_variable ready_, room_, writable_;  // emitter, workers, writer
  size_t next_ = 0, placed_ = 0, emitted_ = 0, waiting_ = 0, unwritten_ = 0;
  size_t end_ = 0;  // with fixed places, the pictures order_[next_, end_) are left
  uint64_t budget_ = kAheadBytes;
  uint64_t ahead_ = 0;                     // cost of the blocks taken and not yet written
  uint64_t raw_end_ = 0, packed_end_ = 0;  // where the next running places are
  bool stop_ = false;
  bool sweeping_ = false;    // an idle worker frees the storage given back
  bool own_writes_ = false;  // no writer thread: the emitter writes
};

// The colours of every shared palette, from all the pictures that name it
// in table order, each colour where it first appears (after the alpha
// treatment), before any picture is made: the pictures' indices depend on
// all of them.  Returns kBuildOk, or kBuildFailed for a picture that cannot
// be read or a palette of more than 256 colours.
int gather_palettes(const std::vector<Planned> &pictures,
                    std::vector<std::vector<uint32_t>> &colours, BuildReport &r) {
  colours.assign(pictures.size(), {});
  Scratch s;
  std::string error;
  auto first_of = [&](int i) {
    return size_t(pictures[size_t(i)].source >= 0 ? pictures[size_t(i)].source : i);
  };
  for (const Planned &p : pictures) {
    if (p.palette_entry < 0) continue;
    std::vector<uint32_t> &palette = colours[first_of(p.palette_entry)];
    uint32_t w, h;
    if (!read_file_into(p.path, s.file, error)) return job_error(r, error);
    if (!decode_image_into(s.file, p.kind, w, h, s.rgba, error))
      return job_error(r, p.rel + ": " + error);
    const size_t count = size_t(w) * h;
    uint8_t *treated = s.treated.get(4 * count);
    if (!treated) return job_error(r, p.rel + ": out of memory for its pixels");
    rgba_to_pixels(s.rgba.data.get(), w, h, PixelLayout::kRgba8888, p.convert, treated);
    // The palette so far, then this picture's new colours in order.
    std::vector<uint32_t> order = palette;
    std::vector<uint32_t> sorted = palette;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < count && order.size() <= kMaxColours; ++i) {
      const uint8_t *q = treated + 4 * i;
      const uint32_t c =
          uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
      auto at = std::lower_bound(sorted.begin(), sorted.end(), c);
      if (at != sorted.end() && *at == c) continue;
      sorted.insert(at, c);
      order.push_back(c);
    }
    if (order.size() > kMaxColours) {  // the count: the palette so far and this picture
      std::vector<uint32_t> all = palette;
      for (size_t i = 0; i < count; ++i) {
        const uint8_t *q = treated + 4 * i;
        all.push_back(uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 |
                      uint32_t(q[3]) << 24);
      }
      std::sort(all.begin(), all.end());
      const size_t n = size_t(std::unique(all.begin(), all.end()) - all.begin());
      return job_error(r, "palette \"" + printable(p.shares) + "\": " + std::to_string(n) +
                              " colours with " + p.rel + "; a palette holds at most 256");
    }
    palette.swap(order);
  }
  for (size_t i = 0; i < pictures.size(); ++i)  // copies: the same colours
    if (pictures[i].source >= 0) colours[i] = colours[size_t(pictures[i].source)];
  return kBuildOk;
}

std::string default_name(const std::string &rel) {
  return short_name(utf8_path(rel).stem().string());
}

// The layout note of the pictures' layouts in the maker bytes, when each
// pixel size has one layout (raw items and JPEG blocks have none).
void add_layout_note(const std::vector<Planned> &pictures, PackHeaderFields &header) {
  std::vector<PixelLayout> used;
  for (const Planned &p : pictures)
    if (!p.raw && !p.block) used.push_back(p.layout);
  uint8_t h[16] = {0};
  if (!write_layout_note(used, h)) return;
  std::memcpy(header.extra, h + 6, 7);
  header.extra[7] = h[15];
}

// Whether a reader may take p, no palette of the builder's, for a palette
// (palettes.h): 4-byte pixels (or perhaps, when chosen at depth 32), 1
// high, at most 256 wide; for a shared one, also a name not ending in '~'.
bool may_read_as_palette(const Planned &p, bool shared) {
  const std::string name = p.name.c_str();
  const bool four = p.raw      ? type_bytes(p.plan.type) == 4
                    : p.chosen ? p.depth == 32
                               : layout_bytes(p.layout) == 4;
  return !p.palette && !p.block && four && p.plan.height == 1 && p.plan.width >= 1 &&
         p.plan.width <= kMaxColours && (!shared || name.empty() || name.back() != '~');
}

// Makes every i8 picture of a shared palette find it as readers do: the
// nearest shared palette before it.  Where another comes between (pictures
// of two shared palettes interleaved, or an entry that reads as one), a copy
// of its palette (same name, same colours) goes right before the picture.
// Fails for an entry right after such a picture that reads as its own
// palette.  Pictures sized (measure) first.
int place_palette_copies(std::vector<Planned> &pictures, BuildReport &r) {
  if (std::none_of(pictures.begin(), pictures.end(), [](const Planned &p) { return p.shared; }))
    return kBuildOk;
  std::vector<Planned> out;
  std::vector<int> moved(pictures.size(), -1);  // old index -> new
  int nearest = -1, nearest_first = -1;         // in out: the nearest shared palette, its first
  for (size_t k = 0; k < pictures.size(); ++k) {
    Planned &p = pictures[k];
    if (p.shared) {
      moved[k] = int(out.size());
      nearest = nearest_first = moved[k];
      out.push_back(std::move(p));
      continue;
    }
    if (p.palette_entry >= 0) {
      const int first = moved[size_t(p.palette_entry)];
      if (nearest_first != first) {
        Planned copy = out[size_t(first)];
        copy.source = first;
        out.push_back(std::move(copy));
        nearest = int(out.size() - 1), nearest_first = first;
      }
      p.palette_entry = nearest;
      if (k + 1 < pictures.size() && may_read_as_palette(pictures[k + 1], false) &&
          pictures[k + 1].name == own_palette_name(p.name))
        return manifest_error(r, pictures[k + 1].rel + ": \"" + printable(pictures[k + 1].name) +
                                     "\" right after the i8 picture " + p.rel +
                                     " reads as its own palette (rename it)");
    } else if (may_read_as_palette(p, true)) {
      nearest = int(out.size()), nearest_first = -1;
    }
    moved[k] = int(out.size());
    out.push_back(std::move(p));
  }
  pictures.swap(out);
  return kBuildOk;
}

// Items to planned pictures: files found, named, settled.

// Opening and closing files, threads of one process take turns at its
// table of open files: past 8 threads, looking at a folder's files takes
// longer, not less (2.3 ms at 8 against 3.9 ms at 15, 1,552 files).
constexpr size_t kLookThreads = 8;

// Runs job(k) for every k below n on up to `workers` threads (and
// kLookThreads), this one among them and the others the team's.  job must
// not throw.
void parallel_for(Team &team, size_t n, int workers, const std::function<void(size_t)> &job) {
  std::atomic<size_t> next{0};
  auto loop = [&] {
    for (size_t k; (k = next++) < n;) job(k);
  };
  const size_t want = std::min<size_t>({size_t(std::max(1, workers)), n / 32 + 1, kLookThreads});
  team.start(want - 1, [&](size_t) { loop(); });
  loop();
  team.finish();
}

// What planning learns of one file before its item is planned: whether it
// is a link, and its first kHeadBytes (its kind, a PNG's size), or the whole
// of a small file.
struct Look {
  std::string path;
  bool head_wanted = false;  // not for raw items
  bool named = false;        // a file the manifest names (not a pattern's match)
  FileFacts facts;           // a link, a regular file, its identity
  std::string key;           // what tells it from another path of the same file
  std::string name;          // the stored name its file name gives
  bool read = false;
  bool whole = false;  // head is the whole file, kept for its picture
  bool short_of_memory = false;
  std::vector<uint8_t> head;
  std::string error;
};

std::string item_path(const Manifest &m, const std::string &f) {
  return utf8_path(f).is_absolute() ? f : (utf8_path(m.base_dir) / utf8_path(f)).string();
}

int plan_pictures(const Manifest &m, const BuildSettings &bs, Team &team, std::vector<Planned> &out,
                  BuildReport &r) {
  std::set<std::string> taken;
  Folders folders;
  std::map<std::string, int> palettes;  // shared palette name -> its entry
  // Every pattern expanded first, and each file looked at on the workers,
  // side by side; then the items in order, so the first error in item order
  // is the one reported, as when each file is looked at in turn.
  struct Listed {
    std::vector<std::string> files;
    bool ok = true;
    std::string why;
  };
  std::vector<Listed> listed(m.pictures.size());
  std::vector<Look> looks;
  for (size_t k = 0; k < m.pictures.size(); ++k) {
    const PictureItem &item = m.pictures[k];
    if (item.pattern)
      listed[k].ok = glob(m.base_dir, item.file, listed[k].files, listed[k].why);
    else
      listed[k].files.push_back(item.file);
    for (const std::string &f : listed[k].files) {
      looks.emplace_back();
      looks.back().path = item_path(m, f);
      looks.back().head_wanted = !item.raw;
      looks.back().named = !item.pattern;
    }
  }
  std::atomic<uint64_t> kept{0};  // bytes of the files kept whole
  timeline_mark("listed", long(looks.size()));
  parallel_for(team, looks.size(), bs.workers, [&](size_t k) {
    Look &l = looks[k];
    try {  // nothing may leave a thread: the file fails when its item is planned
      l.facts = file_facts(l.path);
      l.key = file_key(l.path, l.facts.link, folders);
      l.name = default_name(l.path);            // the file name's: the same as its relative path's
      thread_local std::vector<uint8_t> bytes;  // this thread's reading buffer
      // A named file that is no regular file is not opened: it fails at its item.
      if ((l.facts.regular || !l.named) && l.head_wanted &&
          (l.read = read_file_into(l.path, bytes, l.error, kLookBytes))) {
        const size_t n = bytes.size();
        l.whole = n < kLookBytes && kept.fetch_add(n) + n <= kKeptBytes;
        l.head.assign(bytes.begin(), bytes.begin() + (l.whole ? n : std::min(n, kHeadBytes)));
      }
    } catch (const std::bad_alloc &) {
      l.read = false, l.short_of_memory = true;
    }
  });
  timeline_mark("looked");
  out.reserve(looks.size());
  size_t look = 0;
  for (size_t k = 0; k < m.pictures.size(); ++k) {
    const PictureItem &item = m.pictures[k];
    std::vector<std::string> &files = listed[k].files;
    const size_t first_look = look;
    look += files.size();
    if (item.pattern) {
      const std::string &why = listed[k].why;
      if (!listed[k].ok)
        return manifest_error(r, item.where + ": bad pattern '" + item.file + "': " + why);
      if (files.empty())
        return manifest_error(r, item.where + ": '" + item.file +
                                     "' matches no .png, .jpg or .jpeg file in " + m.base_dir);
      for (const auto &n : item.names) {
        bool used = false;
        for (const std::string &f : files)
          used = used || utf8_path(f).filename().string() == n.first;
        if (!used)
          return manifest_error(r, item.where + ": names: '" + n.first + "' is no file that '" +
                                       item.file + "' matches");
      }
    } else if (!looks[first_look].facts.regular) {
      const fs::path p = utf8_path(item.file).is_absolute()
                             ? utf8_path(item.file)
                             : utf8_path(m.base_dir) / utf8_path(item.file);
      return manifest_error(r, item.where + ": no file " + p.string());
    }
    for (size_t j = 0; j < files.size(); ++j) {
      const std::string &f = files[j];
      Look &l = looks[first_look + j];
      Planned p;
      p.rel = f;
      p.path = l.path;
      if (!taken.insert(l.key).second) continue;  // an earlier item has it
      p.where = item.where;
      p.id = {l.facts.device, l.facts.inode};
      p.raw = item.raw;
      p.plan.width = item.width;
      p.plan.height = item.height;
      if (item.name) {
        p.name = *item.name, p.explicit_name = true;
      } else {
        p.name = std::move(l.name);
        for (const auto &n : item.names)
          if (utf8_path(f).filename().string() == n.first)
            p.name = n.second, p.explicit_name = true;
      }
      if (!p.raw) {
        if (!l.read)
          return job_error(
              r, l.short_of_memory ? "cannot read " + p.path + ": out of memory" : l.error);
        if (l.whole) {
          p.head.assign(l.head.begin(), l.head.begin() + std::min(l.head.size(), kHeadBytes));
          p.file = std::make_shared<const std::vector<uint8_t>>(std::move(l.head));
        } else {
          p.head.swap(l.head);
        }
        p.kind = image_kind(p.head);
        if (p.kind == ImageKind::kOther)
          return job_error(r, p.rel + ": neither a PNG nor a JPEG file");
      }
      if (int rc = settle(m, bs, item.settings, p, r)) return rc;
      std::memset(p.plan.name, 0, 8);
      std::memcpy(p.plan.name, p.name.data(), p.name.size());
      const bool indexed = !p.raw && !p.block && p.layout == PixelLayout::kI8;
      if (indexed && !p.shares.empty()) {
        auto at = palettes.find(p.shares);
        if (at == palettes.end()) {
          Planned q = p;
          q.palette = q.shared = true;
          q.name = p.shares;
          q.explicit_name = true;
          q.layout = PixelLayout::kBgra8888;
          q.plan.type = 11;
          std::memset(q.plan.name, 0, 8);
          std::memcpy(q.plan.name, q.name.data(), q.name.size());
          out.push_back(std::move(q));
          at = palettes.emplace(p.shares, int(out.size() - 1)).first;
        }
        p.palette_entry = at->second;
        out.push_back(std::move(p));
        continue;
      }
      out.push_back(std::move(p));
      if (indexed) {
        Planned q = out.back();
        q.palette = true;
        q.name = palette_name(q.name);
        q.explicit_name = false;
        q.layout = PixelLayout::kBgra8888;
        q.plan.type = 11;
        std::memset(q.plan.name, 0, 8);
        std::memcpy(q.plan.name, q.name.data(), q.name.size());
        out.push_back(std::move(q));
      }
    }
  }
  // Names made from file names must not meet: a pack finds pictures by name.
  std::map<std::string, std::vector<const Planned *>> by_name;
  for (const Planned &p : out)
    by_name[std::string(reinterpret_cast<const char *>(p.plan.name), 8)].push_back(&p);
  std::string clashes;
  for (const auto &kv : by_name) {
    bool made = false;
    for (const Planned *p : kv.second) made = made || !p->explicit_name;
    if (kv.second.size() < 2 || !made) continue;
    std::string files;
    for (const Planned *p : kv.second) files += (files.empty() ? "" : ", ") + p->rel;
    clashes += (clashes.empty() ? "" : "; ") + std::string("\"") + printable(kv.second[0]->name) +
               "\" from " + files;
  }
  if (!clashes.empty())
    return manifest_error(r, "names collide: " + clashes + " (rename them with 'name' or 'names')");
  return kBuildOk;
}

}  // namespace

int build_pack(const Manifest &m, const BuildSettings &bs, const std::string &raw_path,
               BuildReport &r) {
  r = BuildReport();
  // The old pack's cache dropped beside the work (joined on every return).
  struct Dropper {
    std::thread thread;
    ~Dropper() {
      if (thread.joinable()) thread.join();
    }
  } dropper;
  std::error_code ec;
  if (!m.source.empty()) {
    const FileFacts source = file_facts(m.source);
    if (source.regular) {
      r.inputs.push_back(m.source);
      r.input_ids.emplace_back(source.device, source.inode);
    }
  }
  // The workers and the writer, started while the folder is listed: enough
  // for planning's look at the files and, when the items are files, for as
  // many pictures (patterns: as many as asked for).
  const bool patterns = std::any_of(m.pictures.begin(), m.pictures.end(),
                                    [](const PictureItem &item) { return item.pattern; });
  const size_t want = bs.workers > 1 ? size_t(bs.workers) + 1 : 0;
  Team team(want, patterns ? want : std::max(kLookThreads, m.pictures.size() + 1));
  std::vector<Planned> pictures;
  timeline_mark("build");
  if (int rc = plan_pictures(m, bs, team, pictures, r)) return rc;
  team.limit(std::min(size_t(std::max(1, bs.workers)), pictures.size()) + 1);  // and the writer
  timeline_mark("planned");
  PackHeaderFields header = m.header;
  if (!m.tiled_given && bs.tile_method) header.tiled = 1, header.tile_method = *bs.tile_method;
  if (!m.extra_given) add_layout_note(pictures, header);

  std::vector<BlockPlan> plans;
  std::vector<uint8_t> file;
  for (Planned &p : pictures)
    if (int rc = measure(p, file, r)) return rc;
  if (int rc = place_palette_copies(pictures, r)) return rc;
  for (Planned &p : pictures) {
    plans.push_back(p.plan);
    if (!p.palette) r.inputs.push_back(p.path), r.input_ids.push_back(p.id);
  }
  std::vector<uint8_t> bytes;
  std::string error;
  timeline_mark("measured");
  if (!raw_pack_head(header, plans, bytes, error)) return job_error(r, error);

  // The compressed pack: the raw header, the table with each record
  // rewritten once its picture is compressed (written last, over the
  // first), and per entry its size record and the compressed payload.
  const bool compress = !bs.compressed_path.empty();
  const bool chosen = std::any_of(pictures.begin(), pictures.end(),
                                  [](const Planned &p) { return p.chosen || p.palette; });
  std::vector<uint8_t> table;
  if (compress) {
    table = bytes;
    uint64_t raw_size = bytes.size();
    for (const BlockPlan &b : plans) {
      const uint64_t body = (header.tiled && b.type != kTypeJpeg ? 4 : 0) + b.payload_size;
      raw_size += 4 + body + (4 - body % 4) % 4;
    }
    if (raw_size > 0x7FFFFFFF)
      return job_error(r,
                       "compress failed: the raw pack would be 2 GiB or more (sizes and "
                       "offsets are 32-bit signed)");
  }
  Output raw, packed;
  raw.path = raw_path, packed.path = bs.compressed_path;
  if (!raw_path.empty() && !raw.open())
    return job_error(r, "cannot create " + raw_path + ": " + raw.why());
  if (compress && !packed.open())
    return job_error(r, "cannot create " + packed.path + ": " + packed.why());
  if (raw.file) raw.write(0, bytes.data(), bytes.size());
  if (compress) packed.write(0, table.data(), table.size());
  uint64_t total = bytes.size(), stored_total = table.size();
  std::vector<std::vector<uint32_t>> colours;
  if (int rc = gather_palettes(pictures, colours, r)) return rc;
  BlockPipeline::Sink sink;
  sink.raw = raw.file ? &raw : nullptr;
  sink.packed = compress ? &packed : nullptr;
  // Every size known up front: the planned places stand (compressed blocks
  // are placed one after another).
  sink.fixed = chosen || compress ? nullptr : &bytes;
  sink.start = bytes.size();
  timeline_mark("opened");
  r.pictures.reserve(pictures.size());
  if (!bs.replaces.empty()) {
    try {
      dropper.thread = std::thread([path = bs.replaces] {
        drop_cached_pages(path);
        timeline_mark("dropped");
      });
    } catch (const std::system_error &) {  // no thread: the replace frees them instead
    }
  }
  BlockPipeline pipeline(header, m, pictures, colours, compress, bs.tiles_auto, bs.workers, &team,
                         sink);
  uint32_t took[4] = {0, 0, 0, 0};  // tiles_auto: pictures per tile method 1..3
  const int rc = pipeline.run(
      [&](size_t i, const BlockPipeline::Made &made) {
        const Planned &p = pictures[i];
        if (raw.file) raw.failed(made.raw_error);
        total += made.block.size;
        const Outcome &o = made.outcome;
        plans[i] = o.plan;
        BuiltPicture b;
        b.name = printable(p.name);
        b.file = p.rel;
        b.named = p.explicit_name;
        b.type = o.plan.type;
        b.layout = p.raw ? "raw" : p.block ? "jpeg" : layout_name(o.layout);
        b.width = o.plan.width;
        b.height = o.plan.height;
        b.bytes = o.plan.payload_size;
        b.mask_colour = o.mask_colour;
        if (header.tiled && !p.block)
          b.tile_width = o.plan.tile_width, b.tile_height = o.plan.tile_height;
        if (p.layout == PixelLayout::kI8 && !p.palette)
          b.palette = p.palette_entry >= 0 ? p.palette_entry : int(i + 1);
        b.copy_of = p.source;
        if (compress) {
          // The stored length counts the payload, not its padding.
          const uint32_t length = made.packed_size + 4;
          if (stored_total + made.packed.size > 0x7FFFFFFF) {
            packed.ok = false;
            return false;
          }
          uint8_t *rec = table.data() + PAKMORA_PACK_HEADER_SIZE + PAKMORA_ENTRY_RECORD_SIZE * i;
          if (!pakmora_set_entry(rec, uint32_t(stored_total), length, made.packed_type)) {
            packed.ok = false;  // the library's compressor refuses such an entry first
            return false;
          }
          packed.failed(made.packed_error);
          stored_total += made.packed.size;
          ++took[made.tile_method];
          b.stored_bytes = made.packed_size;
          r.compress_messages.insert(r.compress_messages.end(), made.said.begin(), made.said.end());
        }
        r.pictures.push_back(b);
        if (bs.progress) bs.progress(i + 1, pictures.size());
        return raw.ok && packed.ok;
      },
      error);
  timeline_mark("pipelined");
  if (rc && raw.ok && packed.ok) return rc == kBuildFailed ? job_error(r, error) : rc;
  // Pictures whose layout was chosen as they were made: the table again,
  // with their sizes and types as stored.
  if (raw.file && raw.ok && chosen) {
    std::vector<uint8_t> head;
    if (!raw_pack_head(header, plans, head, error)) return job_error(r, error);
    raw.write(0, head.data(), head.size());
  }
  if (compress && bs.tiles_auto && header.tiled) {
    // Header byte 14: the method most pictures took (ties: raw, run-length,
    // LZ4), as compression with automatic tiles sets it.
    uint8_t most = 0;
    for (uint8_t k : {3, 1, 2})
      if (took[k] > 0 && (most == 0 || took[k] > took[most])) most = k;
    if (most) table[14] = most;
  }
  if (compress && packed.ok) packed.write(0, table.data(), table.size());
  if (raw.file && !raw.close()) return job_error(r, "cannot write " + raw_path + ": " + raw.why());
  if (compress && stored_total > 0x7FFFFFFF)
    return job_error(r, "compress failed: output " + packed.path +
                            " would reach 2 GiB: offsets and sizes in a pack are 32-bit");
  if (compress && !packed.close())
    return job_error(r, "cannot write " + packed.path + ": " + packed.why());
  timeline_mark("closed");
  r.pack_bytes = total;
  r.stored_bytes = stored_total;
  if (compress) {  // the job's last words, as the library's compression says them
    const uint64_t in = total, out = stored_total;
    const int pct = in ? int(out * 100 / in) : 0;
    char text[96];
    std::snprintf(text, sizeof text, "compress: %d -> %d (%d%%)\r\n\n", int(in), int(out), pct);
    r.compress_messages.emplace_back(PAKMORA_CHANNEL_DEBUG, text);
    std::snprintf(text, sizeof text, "file size: %d -> %d\n\n", int(in), int(out));
    r.compress_messages.emplace_back(PAKMORA_CHANNEL_DEBUG, text);
  }
  return kBuildOk;
}

bool write_depfile(const std::string &path, const std::string &target, const BuildReport &report,
                   std::string &error) {
  // Make's quoting: spaces and '#' escaped with '\', '$' doubled.  A '\'
  // is escaped too but on Windows, where it separates the folders of a path
  // and make and ninja read it as it stands.
#ifdef _WIN32
  constexpr bool kEscapeBackslash = false;
#else
  constexpr bool kEscapeBackslash = true;
#endif
  auto quote = [](const std::string &s) {
    std::string q;
    for (char c : s) {
      if (c == ' ' || c == '#' || (kEscapeBackslash && c == '\\')) q += '\\';
      if (c == '$') q += '$';
      q += c;
    }
    return q;
  };
  std::string text = quote(target) + ":";
  // One input to a line, each line before it continued with a backslash.
  for (const std::string &in : report.inputs) text += " \\\n  " + quote(in);
  text += "\n";
  std::FILE *f = open_file(path, "wb");
  if (!f) return error = "cannot create " + path + ": " + std::strerror(errno), false;
  // Cleared so that an old error is not reported for this write; if nothing sets it, EIO stands
  // in.
  errno = 0;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the condition, so the file is closed even after a short write.
  if (std::fclose(f) != 0 || !ok)
    return error = "cannot write " + path + ": " + std::strerror(errno ? errno : EIO), false;
  return true;
}

}  // namespace pakmora_builder
