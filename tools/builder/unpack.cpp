// SPDX-License-Identifier: MIT
// unpack_pack: every entry to a picture file, and the manifest that builds
// the same raw pack again.  Pixels are read through the library's region
// reads, so raw and compressed packs unpack alike; the header, the names and
// the JPEG blocks come from the file's own bytes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "builder.h"
#include "image_reader.h"
#include "open_file.h"
#include "pack_layouts.h"
#include "pakmora.h"
#include "pakmora_reader.h"
#include "palettes.h"
#include "png_writer.h"

namespace pakmora_builder {

namespace fs = std::filesystem;

namespace {

// A TOML basic string.
std::string toml_string(const std::string &s) {
  std::string q = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      // Both characters would end or alter the string, so a backslash goes in front: a"b becomes
      // "a\"b". Bytes of 0x80 and up fall through to the last branch and are copied unchanged.
      q += '\\', q += char(c);
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      q += hex;
    } else {
      q += char(c);
    }
  }
  return q + "\"";
}

// A type code whose pixels have bpp bytes: 30, 1, 32, 11.
uint8_t type_of_size(uint32_t bpp) {
  switch (bpp) {
    case 1: return 30;
    case 3: return 32;
    case 4: return 11;
  }
  // Reached for 2 bytes per pixel, and for any size without a case of its own.
  return 1;
}

// Writes size bytes to path; messages name shown, the file the user knows.
bool write_bytes(const std::string &path, const std::string &shown, const uint8_t *data,
                 size_t size, std::string &error) {
  std::FILE *f = open_file(path, "wb");
  if (!f) return error = "cannot create " + shown + ": " + std::strerror(errno), false;
  errno = 0;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !ok)
    return error = "cannot write " + shown + ": " + std::strerror(errno ? errno : EIO), false;
  return true;
}

// What compression keeps of a type code, told back: the raw codes (not JPEG,
// not tiled, not the compressed form of another code) that compress alike.
struct TypeFacts {
  bool raw[256] = {};  // codes that may hold raw pixels: no compressed form, JPEG or tiled
  TypeFacts() {
    const int not_raw =
        PAKMORA_TYPE_COMPRESSED_FORM | PAKMORA_TYPE_JPEG_BLOCK | PAKMORA_TYPE_TILED_PICTURE;
    for (int t = 0; t < 256; ++t) raw[t] = (pakmora_type_flags(t) & not_raw) == 0;
  }
  // Raw codes an LZ4 entry of compressed code c can have come from.
  std::vector<int> from_code(int c) const {
    std::vector<int> v;
    for (int t = 0; t < 256; ++t)
      if (raw[t] && pakmora_type_compressed(t) == c) v.push_back(t);
    return v;
  }
  // Raw codes a tiled picture of this pixel format and size can have come from.
  std::vector<int> from_format(int format, int bpp) const {
    std::vector<int> v;
    for (int t = 0; t < 256; ++t)
      if (raw[t] && pakmora_type_pixel_format(t) == format &&
          pakmora_type_bytes_per_pixel(t) == bpp)
        v.push_back(t);
    return v;
  }
};

// "a", "b" and 3 more: the entries a note is about.
std::string entry_list(const std::vector<std::string> &names) {
  std::string s;
  for (size_t i = 0; i < names.size() && i < 3; ++i) s += (i ? ", \"" : "\"") + names[i] + "\"";
  if (names.size() > 3) s += " and " + std::to_string(names.size() - 3) + " more";
  return s;
}

// "6, 36", or "238 codes" when there are many.
std::string code_list(const std::vector<int> &codes) {
  if (codes.size() > 4) return std::to_string(codes.size()) + " codes";
  std::string s;
  for (size_t i = 0; i < codes.size(); ++i) s += (i ? ", " : "") + std::to_string(codes[i]);
  return s;
}

// Why a picture of bytes pixel bytes cannot be read, or "" when it can: a
// read gives less than 2 GiB, raw pixels are stored as they are, and
// neither codec makes more than 255 bytes of one.  Checked before the
// picture is allocated.
std::string implausible(const pakmora_entry_info &e, uint64_t bytes) {
  const bool packed = e.layout == PAKMORA_LAYOUT_LZ4 ||
                      (e.layout == PAKMORA_LAYOUT_TILED && e.magic != PAKMORA_TILED_RAW);
  if (bytes > uint64_t(e.stored) * (packed ? 255 : 1))
    return "more than its " + std::to_string(e.stored) + " stored bytes can hold";
  if (bytes >= (uint64_t(1) << 31)) return "2 GiB or more, more than one read gives";
  return "";
}

}  // namespace

// The index is padded to the width of the last index, with at least 3 digits, so names sort in
// table order and stay distinct even when two entries share a name. Entry 7 of 20 named "a b"
// gives "007-a_b"; an empty name gives just "007".
std::string picture_file_name(size_t index, size_t count, const std::string &name) {
  size_t digits = 1;
  // Counts the digits of count - 1, the highest index: 1000 entries end at 999 and need 3 digits,
  // 1001 end at 1000 and need 4. A count of 0 is kept from wrapping around.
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
  return s + (clean.empty() ? "" : "-" + clean);
}

bool FolderFiles::make_folder(const std::string &dir, std::string &error) {
  std::error_code ec;
  if (fs::create_directory(utf8_path(dir), ec)) return true;
  if (!ec) ec = std::make_error_code(std::errc::file_exists);
  return error = "cannot create the folder " + dir + ": " + ec.message(), false;
}

std::string FolderFiles::begin(const std::string &target, std::string &error) {
  const fs::path t = utf8_path(target);
  for (unsigned n = 0; n < 1000; ++n) {
    const fs::path p = t.parent_path() / ("." + t.filename().string().substr(0, 200) + ".pakmora-" +
                                          std::to_string(n));
    // "x": a new file only, never one there already or what a link names.
    std::FILE *f = open_file(p.string(), "wbx");
    if (f) return std::fclose(f), p.string();
    if (errno != EEXIST)
      return error = "cannot create a file beside " + target + ": " + std::strerror(errno), "";
  }
  return error = "cannot find a free temporary name beside " + target, "";
}

bool FolderFiles::commit(const std::string &temp, const std::string &target, bool existed,
                         bool replace, std::string &error) {
  std::error_code ec;
  if (!replace && (existed || fs::exists(fs::symlink_status(utf8_path(target), ec))))
    return error = target + " appeared while the job ran; it was kept", false;
  fs::rename(utf8_path(temp), utf8_path(target), ec);  // replaces a name, never follows it
  if (ec) return error = "cannot rename " + temp + " to " + target + ": " + ec.message(), false;
  return true;
}

void FolderFiles::remove(const std::string &path) {
  std::error_code ec;
  fs::remove(utf8_path(path), ec);
}

bool folder_output_allowed(const std::string &input, const std::string &target, bool force,
                           const char *again, std::string &error) {
  std::error_code ec;
  const fs::path t = utf8_path(target);
  const fs::file_status st = fs::symlink_status(t, ec);
  if (!fs::exists(st)) return true;
  if (fs::is_directory(st)) return error = target + " is a folder", false;
  if (fs::is_symlink(st)) {
    if (force) return true;  // the link itself is replaced
    return error = target + " is a symbolic link; it is not written through (use -f to replace " +
                   "the link)",
           false;
  }
  if (fs::is_regular_file(st) && !input.empty() && fs::equivalent(utf8_path(input), t, ec))
    return error = target + " is the input; refusing to overwrite it", false;
  if (force) return true;
  if (!fs::is_regular_file(st))
    return error = target + " exists and is no regular file; it is not opened (use -f to " + again +
                   ")",
           false;
  return error = target + " already exists (use -f to " + again + ")", false;
}

namespace {

// Moves what an unpack wrote into place, or takes it all back.
struct Staged {
  Staged(FolderFiles &f, const std::string &d) : files(f), dir(d) {}
  FolderFiles &files;
  std::string dir;
  bool made_dir = false;
  std::vector<std::pair<std::string, std::string>> temps;  // temporary, target
  size_t placed = 0;                                       // temps[0, placed) are in place
  std::vector<std::string> made;                           // new names in place

  // Takes back everything: temporaries, new files, the folder it made.
  void drop() {
    for (size_t i = placed; i < temps.size(); ++i) files.remove(temps[i].first);
    for (const std::string &m : made) files.remove(m);
    if (made_dir) files.remove(dir);
    temps.clear(), made.clear(), made_dir = false, placed = 0;
  }
};

}  // namespace

int unpack_pack(const std::string &pack_path, const std::string &dir, const UnpackOptions &o,
                UnpackReport &r) {
  r = UnpackReport();
  StoredPack pack;
  std::string error;
  std::error_code ec;
  if (fs::is_directory(utf8_path(pack_path), ec))
    return r.error = pack_path + " is a folder", kBuildFailed;
  if (!read_stored_pack(pack_path, pack, error)) return r.error = error, kBuildFailed;
  const size_t count = pack.entries.size();
  const PackHeaderFields &h = pack.fields;
  const NotedLayouts noted = noted_layouts(pack.header);
  int rc = 0;
  pakmora_pack *handle = pakmora_pack_open(pack_path.c_str(), 0, &rc);
  if (!handle)
    return r.error = pack_path + ": cannot be read (" + pakmora_status_name(rc) + ")", kBuildFailed;
  struct Closer {
    pakmora_pack *p;
    ~Closer() { pakmora_pack_close(p); }
  } closer{handle};
  const pakmora_reader *reader = pakmora_pack_reader(handle);

  // What each entry becomes, decided before anything is read or written.
  struct Out {
    std::string file, name;
    uint8_t type = 0;
    bool raw = false;   // payload bytes in a .bin
    bool jpeg = false;  // bytes of the pack's own: jpeg_at, jpeg_size
    bool tile = false;
    uint16_t tw = 0, th = 0, width = 0, height = 0;
    std::string layout;
    size_t jpeg_at = 0, jpeg_size = 0;
    uint32_t bpp = 0;
    PixelLayout pixel_layout = PixelLayout::kGray8;
  };
  std::vector<Out> outs(count);
  std::vector<uint8_t> seen;
  size_t lost = 0;
  const TypeFacts facts;
  // What a compressed pack no longer holds, entry by entry, for the notes.
  std::vector<std::string> fitted, whole, shared;
  std::vector<std::pair<std::string, std::string>> guessed;  // name, "type 1 of 1, 34, ..."
  for (size_t i = 0; i < count; ++i) {
    const StoredEntry &s = pack.entries[i];
    Out &out = outs[i];
    out.name = escape_name(s.name);
    out.width = s.width, out.height = s.height;
    const std::string base =
        fs::path(picture_file_name(i, count,
                                   std::string(reinterpret_cast<const char *>(s.name),
                                               strnlen(reinterpret_cast<const char *>(s.name), 8))))
            .string();
    pakmora_entry_info e{};
    rc = pakmora_reader_entry(reader, int(i), &e);
    if (rc != 0)
      return r.error = pack_path + ": entry " + std::to_string(i) + " \"" + out.name +
                       "\" cannot be read (" + pakmora_status_name(rc) + ")",
             kBuildFailed;
    if (e.layout == PAKMORA_LAYOUT_JPEG) {
      out.type = kTypeJpeg;
      const uint8_t *p = pack.bytes.data() + s.offset + 4;
      const size_t n = e.stored;
      std::vector<uint8_t> inner;
      uint32_t w = 0, jh = 0;
      std::string why;
      pakmora_size_record tag{};
      const bool tagged = n >= PAKMORA_JPEG_TAG_SIZE && pakmora_read_jpeg_tag(p, &tag) &&
                          tag.width == s.width && tag.height == s.height;
      if (tagged) inner.assign(p + PAKMORA_JPEG_TAG_SIZE, p + n);
      out.jpeg = true;
      if (tagged && check_jpeg(inner, w, jh, why) && w == s.width && jh == s.height) {
        out.file = base + ".jpg";
        out.jpeg_at = s.offset + 4 + 8, out.jpeg_size = n - 8;
      } else {
        // Not a block the builder makes from a JPEG file (no JPEG file, one
        // a device cannot decode, sizes that differ): kept byte for byte.
        out.file = base + ".bin";
        out.raw = true;
        out.jpeg_at = s.offset + 4, out.jpeg_size = n;
      }
      continue;
    }
    const uint32_t bpp = uint32_t(e.bytes_per_pixel);
    out.bpp = bpp;
    const uint8_t *block = pack.bytes.data() + s.offset + 4;
    if (e.layout == PAKMORA_LAYOUT_TILED) {
      // The stored tile is the requested one fitted to the picture; where
      // fitting changed it (a side of the picture's own), any request that
      // fits to it compresses alike: the stored one does.
      pakmora_tiled_header th;
      pakmora_read_tiled_header(block, &th);
      out.tile = true, out.tw = th.tile_width, out.th = th.tile_height;
      if (out.tw == s.width && out.th == s.height && s.width && s.height)
        whole.push_back(out.name);
      else if (out.tw == s.width || out.th == s.height)
        fitted.push_back(out.name);
      // The type: one of the raw codes of the stored pixel format and size,
      // the usual one of the format where it is among them.
      const std::vector<int> from = facts.from_format(th.pixel_format, int(bpp));
      const uint8_t usual = uint8_t(pakmora_pixel_format_type(th.pixel_format));
      out.type = from.empty() || std::find(from.begin(), from.end(), usual) != from.end()
                     ? usual
                     : uint8_t(from.front());
      if (from.size() > 1) shared.push_back(out.name);
      if (from.size() > 1)
        guessed.emplace_back(out.name, std::to_string(out.type) + ", one of " + code_list(from));
    } else if (e.layout == PAKMORA_LAYOUT_LZ4) {
      // The raw code compression renamed: 35 comes only from 34, 14 from 1.
      const std::vector<int> from = facts.from_code(s.type);
      out.type =
          from.size() == 1 ? uint8_t(from.front()) : uint8_t(pakmora_type_decompressed(s.type));
    } else if (h.tiled != 0 && s.type == kTypeTiled) {
      ++lost;  // a decompressed tiled picture: no tile size, no type of its own
      out.type = type_of_size(bpp);
      out.tile = true, out.tw = 64, out.th = 64;
    } else {
      out.type = s.type;
      if (h.tiled != 0) {  // the tile-size fields have the size record's layout
        pakmora_size_record tile;
        pakmora_read_size(block, &tile);
        out.tile = true, out.tw = tile.width, out.th = tile.height;
      }
    }
    seen.push_back(s.type);
    seen.push_back(out.type);
    const uint64_t size = uint64_t(s.width) * s.height * bpp;
    const std::string why = implausible(e, size);
    if (!why.empty())
      return r.error = pack_path + ": entry " + std::to_string(i) + " \"" + out.name +
                       "\" declares " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                       " pixels of " + std::to_string(bpp) + " bytes, " + why,
             kBuildFailed;
    if (size == 0 || bpp != type_bytes(out.type)) {
      out.raw = true;
      out.file = base + ".bin";
      if (bpp != type_bytes(out.type)) ++lost;
      continue;
    }
    out.pixel_layout = pack_layout_for(o.layouts, noted, s.type, out.type, bpp);
    // An i8 picture's indices as grey, its palette a picture of its own:
    // the manifest builds both back byte for byte.
    if (out.pixel_layout == PixelLayout::kI8) out.pixel_layout = PixelLayout::kGray8;
    out.layout = layout_name(out.pixel_layout);
    out.file = base + ".png";
  }

  // The folder, and no file of an earlier unpack replaced without force,
  // nothing written through a link or into a pipe.
  FolderFiles plain;
  Staged staged(o.files ? *o.files : plain, dir);
  const fs::file_status st = fs::status(utf8_path(dir), ec);
  if (fs::exists(st) && !fs::is_directory(st)) return r.error = dir + " is no folder", kBuildFailed;
  const std::string manifest = (utf8_path(dir) / "pakmora.toml").string();
  if (fs::exists(st)) {
    for (const Out &out : outs)
      if (!folder_output_allowed(pack_path, (utf8_path(dir) / utf8_path(out.file)).string(),
                                 o.force, "replace it", error))
        return r.error = error, kBuildFailed;
    if (!folder_output_allowed(pack_path, manifest, o.force, "replace it", error))
      return r.error = error, kBuildFailed;
  } else {
    if (!staged.files.make_folder(dir, error)) return r.error = error, kBuildFailed;
    staged.made_dir = true;
  }
  auto fail = [&](const std::string &text) {
    staged.drop();
    r.files.clear();
    r.error = text;
    return kBuildFailed;
  };

  // Manifests are ASCII (manifest.cpp): the pack's file name only as a hint.
  std::string from = utf8_path(pack_path).filename().string();
  for (char &c : from)
    if (static_cast<unsigned char>(c) >= 0x80 || c < 0x20) c = '?';
  std::string toml = "# Made by pakmora unpack from " + from +
                     ": pakmora build on this folder makes the raw pack again.\n";
  if (lost)
    r.notes.push_back(std::to_string(lost) + " entr" + (lost == 1 ? "y" : "ies") +
                      " of a decompressed tiled pack cannot be restored as they were: their type "
                      "codes and requested tile sizes are gone (types chosen by pixel size, "
                      "30 1 32 11, tile 64x64)");
  if (!whole.empty())
    r.notes.push_back(std::to_string(whole.size()) + " tiled picture" +
                      (whole.size() == 1 ? " " : "s ") + entry_list(whole) +
                      (whole.size() == 1 ? " is" : " are") +
                      " stored in one tile, so the tile size asked for is gone: the picture's own "
                      "size is used (a larger request compresses the same; tiles that did not pay "
                      "are tried again)");
  if (!fitted.empty())
    r.notes.push_back(
        std::to_string(fitted.size()) + " tiled picture" + (fitted.size() == 1 ? " " : "s ") +
        entry_list(fitted) + (fitted.size() == 1 ? " keeps" : " keep") +
        " the tile fitted to a side of the picture, not the one asked for: the fitted "
        "size is used, which compresses to the same tiles");
  if (!shared.empty()) {
    std::string which;
    for (size_t i = 0; i < guessed.size() && i < 3; ++i)
      which += (i ? "; \"" : "\"") + guessed[i].first + "\": " + guessed[i].second;
    if (guessed.size() > 3) which += "; ...";
    r.notes.push_back(std::to_string(shared.size()) + " tiled picture" +
                      (shared.size() == 1 ? "" : "s") +
                      " of a pixel format several type codes share: compression keeps the format, "
                      "not the code, so one that compresses the same is used (" +
                      which + ")");
  }
  for (const std::string &n : r.notes) toml += "# Note: " + n + "\n";
  toml += "\n[pack]\n";
  if (h.tiled == 1 && h.tile_method >= 1 && h.tile_method <= 3) {
    const char *const methods[] = {"rle", "lz4", "raw"};
    toml += std::string("tiled = \"") + methods[h.tile_method - 1] + "\"\n";
  } else if (h.tiled != 0 || h.tile_method != 0) {
    toml += "tiled_flag = " + std::to_string(h.tiled) +
            "\ntile_method = " + std::to_string(h.tile_method) + "\n";
  }
  char extra[17];
  for (int k = 0; k < 8; ++k) std::snprintf(extra + 2 * k, 3, "%02x", h.extra[k]);
  toml += "header_extra = \"" + std::string(extra) + "\"\n";
  if (!o.layouts.empty()) {
    toml += "\n[layouts]\n";
    for (const ShowRule &rule : o.layouts)
      toml += toml_string(std::to_string(rule.type)) + " = " +
              toml_string(layout_name(rule.layout)) + "\n";
  }
  // One picture at a time: read, written to its temporary, freed.  Shared
  // palettes are kept to tell their copies (palettes.h) in the manifest.
  std::vector<uint8_t> pixels;
  std::map<std::vector<uint8_t>, size_t> palettes;  // name and colours -> the first's index
  for (size_t i = 0; i < count; ++i) {
    const Out &out = outs[i];
    const std::string path = (utf8_path(dir) / utf8_path(out.file)).string();
    const std::string temp = staged.files.begin(path, error);
    if (temp.empty()) return fail(error);
    staged.temps.emplace_back(temp, path);
    bool ok;
    if (out.jpeg) {
      ok = write_bytes(temp, path, pack.bytes.data() + out.jpeg_at, out.jpeg_size, error);
    } else {
      const size_t size = size_t(out.width) * out.height * out.bpp;
      pixels.resize(size);  // the largest picture so far, no more
      if (size) {
        rc = pakmora_pack_read(handle, int(i), 0, 0, out.width, out.height, pixels.data(),
                               size_t(out.width) * out.bpp);
        if (rc < 0)
          return fail(pack_path + ": entry " + std::to_string(i) + " \"" + out.name +
                      "\" does not decode (" + pakmora_status_name(rc) + ")");
      }
      if (out.raw)
        ok = write_bytes(temp, path, pixels.data(), size, error);
      else
        ok = write_png(temp, pixels.data(), out.width, out.height, out.pixel_layout, &error) ||
             (error = "cannot write " + path + ": " + error, false);
    }
    if (!ok) return fail(error);
    std::string copy;
    PaletteProbe probe;
    probe.name = std::string(reinterpret_cast<const char *>(pack.entries[i].name),
                             strnlen(reinterpret_cast<const char *>(pack.entries[i].name), 8));
    probe.layout = out.pixel_layout, probe.bytes_per_pixel = out.raw || out.jpeg ? 0 : out.bpp;
    probe.width = out.width, probe.height = out.height;
    if (is_palette(probe) && probe.name.back() != '~') {
      std::vector<uint8_t> key(pack.entries[i].name, pack.entries[i].name + 8);
      key.insert(key.end(), pixels.begin(), pixels.begin() + std::ptrdiff_t(4 * out.width));
      const auto first = palettes.emplace(std::move(key), i).first;
      if (first->second != i)
        copy = "# A copy of entry " + std::to_string(first->second) +
               ", the palette of the i8 pictures after it\n";
    }
    toml += "\n[[picture]]\n" + copy + "file = " + toml_string(out.file) +
            "\nname = " + toml_string(out.name) + "\ntype = " + std::to_string(out.type) + "\n";
    if (out.raw)
      toml += "kind = \"raw\"\nwidth = " + std::to_string(out.width) +
              "\nheight = " + std::to_string(out.height) + "\n";
    else if (!out.layout.empty())
      toml += "layout = " + toml_string(out.layout) + "\n";
    if (out.tile)
      toml += "tile = \"" + std::to_string(out.tw) + "x" + std::to_string(out.th) + "\"\n";
  }
  pixels = std::vector<uint8_t>();
  for (const std::string &u : unused_rules(o.layouts, seen))
    r.notes.push_back("the layout rule for " + u + " matched no entry");
  {
    const std::string temp = staged.files.begin(manifest, error);
    if (temp.empty()) return fail(error);
    staged.temps.emplace_back(temp, manifest);
    if (!write_bytes(temp, manifest, reinterpret_cast<const uint8_t *>(toml.data()), toml.size(),
                     error))
      return fail(error);
  }

  // Everything in place, the manifest last.
  for (; staged.placed < staged.temps.size(); ++staged.placed) {
    const std::string &temp = staged.temps[staged.placed].first;
    const std::string &target = staged.temps[staged.placed].second;
    const bool existed = fs::exists(fs::symlink_status(utf8_path(target), ec));
    if (!staged.files.commit(temp, target, existed, o.force, error)) return fail(error);
    if (!existed) staged.made.push_back(target);
    r.files.push_back(target);
  }
  for (const std::string &m : staged.made) staged.files.keep(m);
  if (staged.made_dir) staged.files.keep(dir);
  r.entries = count;
  return kBuildOk;
}

}  // namespace pakmora_builder
