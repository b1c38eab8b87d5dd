// SPDX-License-Identifier: MIT
// Manifests: TOML (toml++) or JSON (nlohmann) text into one tree of values,
// and the one schema walker over that tree (schema in README.md).
#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "builder.h"
#include "image_reader.h"
#include "open_file.h"
#include "text_escape.h"

namespace pakmora_builder {

namespace fs = std::filesystem;

// Overloads of of() are picked by the argument's exact type. A string literal would choose this
// one, since pointer to bool beats a conversion to std::string, and a plain int is ambiguous
// between bool and int64_t. Callers therefore pass a std::string or cast first, as from_toml and
// from_json do.
ManifestValue ManifestValue::of(bool b) {
  ManifestValue v;
  v.kind = Kind::kBool, v.boolean = b;
  return v;
}
ManifestValue ManifestValue::of(int64_t i) {
  ManifestValue v;
  v.kind = Kind::kInt, v.integer = i;
  return v;
}
ManifestValue ManifestValue::of(const std::string &s) {
  ManifestValue v;
  v.kind = Kind::kString, v.string = s;
  return v;
}
// Relies on a default-constructed value being an empty table; parse_manifest_text starts root the
// same way. A change of kind's default would have to set kTable here.
ManifestValue ManifestValue::table() { return ManifestValue(); }
ManifestValue ManifestValue::array() {
  ManifestValue v;
  v.kind = Kind::kArray;
  return v;
}
// Appends without looking for the key, so setting a key twice leaves two fields. The walker takes
// fields in order, so for a plain setting the later one wins. Returns the value itself so that
// calls can be chained.
ManifestValue &ManifestValue::set(const std::string &key, ManifestValue value) {
  fields.emplace_back(key, std::move(value));
  return *this;
}

namespace {

// ---- text to tree ---------------------------------------------------------

bool from_toml(const toml::node &n, ManifestValue &v, std::string &error) {
  // Recurses once per level of nesting. The line is taken before the kind is known, so tables,
  // arrays and plain values alike can be named in the walker's messages.
  v.line = int(n.source().begin.line);
  if (const toml::table *t = n.as_table()) {
    v.kind = ManifestValue::Kind::kTable;
    // toml++ keeps a table sorted by key, so fields come out in key order, not in the order of the
    // file. When several keys are wrong, the one reported first follows that order too.
    for (const auto &kv : *t) {
      ManifestValue child;
      if (!from_toml(kv.second, child, error)) return false;
      v.fields.emplace_back(std::string(kv.first.str()), std::move(child));
    }
    return true;
  }
  if (const toml::array *a = n.as_array()) {
    v.kind = ManifestValue::Kind::kArray;
    for (const toml::node &item : *a) {
      ManifestValue child;
      if (!from_toml(item, child, error)) return false;
      v.items.push_back(std::move(child));
    }
    return true;
  }
  // of() returns a fresh value that replaces v whole, line included, so the line is saved here and
  // put back below.
  const int line = v.line;
  if (n.is_string())
    v = ManifestValue::of(std::string(*n.value<std::string>()));
  else if (n.is_integer())
    v = ManifestValue::of(int64_t(*n.value<int64_t>()));
  else if (n.is_boolean())
    v = ManifestValue::of(bool(*n.value<bool>()));
  v.line = line;
  if (n.is_string() || n.is_integer() || n.is_boolean()) return true;
  // Reached for floats as well as dates and times, even a float with a whole value such as 1.0.
  // The line is part of the text here, as this error does not pass through Walker::fail.
  return error = "line " + std::to_string(v.line) +
                 ": floats, dates and times have no meaning in a manifest",
         false;
}

// Does the work of from_toml for JSON, but records no line: the parsed JSON keeps none. Messages
// about a JSON manifest therefore name the source and the key alone.
bool from_json(const nlohmann::json &j, ManifestValue &v, std::string &error) {
  switch (j.type()) {
    case nlohmann::json::value_t::object:
      v.kind = ManifestValue::Kind::kTable;
      for (auto it = j.begin(); it != j.end(); ++it) {
        ManifestValue child;
        if (!from_json(it.value(), child, error)) return false;
        v.fields.emplace_back(it.key(), std::move(child));
      }
      return true;
    case nlohmann::json::value_t::array:
      v.kind = ManifestValue::Kind::kArray;
      for (const auto &item : j) {
        ManifestValue child;
        if (!from_json(item, child, error)) return false;
        v.items.push_back(std::move(child));
      }
      return true;
    case nlohmann::json::value_t::string: v = ManifestValue::of(j.get<std::string>()); return true;
    case nlohmann::json::value_t::boolean: v = ManifestValue::of(j.get<bool>()); return true;
    // The parser gives negative numbers this type and non-negative ones the unsigned type below,
    // so both cases are needed to read ordinary integers.
    case nlohmann::json::value_t::number_integer:
      v = ManifestValue::of(int64_t(j.get<int64_t>()));
      return true;
    case nlohmann::json::value_t::number_unsigned:
      // 9223372036854775807 still fits int64_t; 9223372036854775808 leaves the switch for the
      // error below, where a cast would have turned it negative. Integers too large even for
      // uint64_t arrive as floats and end in the default case.
      if (j.get<uint64_t>() > uint64_t(INT64_MAX)) break;
      v = ManifestValue::of(int64_t(j.get<uint64_t>()));
      return true;
    default: break;
  }
  return error = "null, fractions and numbers out of range have no meaning in a manifest", false;
}

// ---- the schema -------------------------------------------------------------

using Kind = ManifestValue::Kind;

// The article is part of the word because want() puts it straight into a sentence: "'tile' must be
// a string, not an integer".
const char *kind_word(Kind k) {
  switch (k) {
    case Kind::kBool: return "a boolean";
    case Kind::kInt: return "an integer";
    case Kind::kString: return "a string";
    case Kind::kArray: return "an array";
    case Kind::kTable: return "a table";
  }
  return "?";
}

// Walks one table: every key must be one of the known ones.
struct Walker {
  std::string source;  // "pakmora.toml"
  // The message of the last failed check, written by fail(). Callers read it after a method has
  // returned false. Walker is built as {source, ""}, so the order of these two fields matters.
  std::string error;

  bool fail(const std::string &where, const ManifestValue &v, const std::string &what) {
    std::string at = source.empty() ? "manifest" : source;
    if (v.line > 0) at += ":" + std::to_string(v.line);
    // One line whatever the manifest holds: a key or value with a control
    // byte in it (a newline) is shown escaped.
    error.clear();
    for (unsigned char c : at + ": " + where + what) {
      if (c < 0x20 || c == 0x7f)
        append_hex_escape(error, c);
      else
        error += char(c);
    }
    return false;
  }

  // Fails on the first field whose key is not in keys and lists the accepted ones. defaults() and
  // picture() also call it to word the error for a key they have already found to be unknown.
  bool known_keys(const std::string &where, const ManifestValue &table,
                  std::initializer_list<const char *> keys) {
    for (const auto &f : table.fields) {
      bool ok = false;
      for (const char *k : keys) ok = ok || f.first == k;
      if (!ok) {
        std::string list;
        for (const char *k : keys) list += (list.empty() ? "" : ", ") + std::string(k);
        return fail(where, f.second, "unknown key '" + f.first + "' (keys: " + list + ")");
      }
    }
    return true;
  }

  bool want(const std::string &where, const std::string &key, const ManifestValue &v, Kind k) {
    if (v.kind == k) return true;
    return fail(where, v, "'" + key + "' must be " + kind_word(k) + ", not " + kind_word(v.kind));
  }

  // Both bounds are allowed values. out is written only on success, and callers choose lo and hi
  // so that their later narrowing cast loses nothing: 0 to 255 for a uint8_t, 0 to 65535 for a
  // uint16_t.
  bool integer(const std::string &where, const std::string &key, const ManifestValue &v, int64_t lo,
               int64_t hi, int64_t &out) {
    if (!want(where, key, v, Kind::kInt)) return false;
    if (v.integer < lo || v.integer > hi)
      return fail(where, v,
                  "'" + key + "' must be " + std::to_string(lo) + " to " + std::to_string(hi) +
                      ", not " + std::to_string(v.integer));
    out = v.integer;
    return true;
  }

  bool size(const std::string &where, const std::string &key, const ManifestValue &v,
            std::pair<uint16_t, uint16_t> &out) {
    if (!want(where, key, v, Kind::kString)) return false;
    const std::string &s = v.string;
    // The first 'x' splits the text: "64x32" gives 64 and 32. In "64x32x2" the second part is
    // "32x2", which number() refuses at its 'x'.
    const size_t x = s.find('x');
    auto number = [](const std::string &t, uint32_t &n) {
      // Five digits at most keep n at 99999 or less, so the sum below cannot overflow; 65536 to
      // 99999 are then refused by the last test. An empty side, as in "x32", fails here.
      if (t.empty() || t.size() > 5) return false;
      n = 0;
      for (char c : t) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + uint32_t(c - '0');
      }
      return n <= 65535;
    };
    uint32_t w, h;
    // The npos test must come first. npos + 1 wraps to 0, so without it "64" would be read whole
    // for both sides and pass as 64x64.
    if (x == std::string::npos || !number(s.substr(0, x), w) || !number(s.substr(x + 1), h))
      return fail(where, v, "'" + key + "' must be WxH with sides 0 to 65535, not '" + s + "'");
    out = {uint16_t(w), uint16_t(h)};
    return true;
  }

  // The settings keys shared by [defaults] and [[picture]]; returns false on
  // an error, sets taken when key is one of them.
  bool setting(const std::string &where, const std::string &key, const ManifestValue &v,
               PictureSettings &s, bool &taken) {
    // Assumed true and cleared by the last branch alone. It tells "not a settings key" apart from
    // "a bad value", which is the false return, so callers test the return value before taken.
    taken = true;
    int64_t n;
    if (key == "type") {
      if (!integer(where, key, v, 0, 255, n)) return false;
      s.type = uint8_t(n);
    } else if (key == "layout") {
      PixelLayout layout;
      if (!want(where, key, v, Kind::kString)) return false;
      if (!build_layout_from_name(v.string, layout))
        return fail(where, v,
                    "unknown layout '" + v.string + "' (layouts: " + layout_names() + ", i8)");
      s.layout = layout;
    } else if (key == "alpha") {
      AlphaMode mode;
      if (!want(where, key, v, Kind::kString)) return false;
      if (!alpha_from_name(v.string, mode))
        return fail(where, v,
                    "'alpha' must be keep, flatten or premultiply, not '" + v.string + "'");
      s.alpha = mode;
    } else if (key == "background") {
      if (!want(where, key, v, Kind::kString)) return false;
      const std::string &t = v.string;
      // The length is tested before any digit is looked at, and the loop below runs only while ok
      // holds, so a short string is not indexed past its end.
      bool ok = t.size() == 7 && t[0] == '#';
      std::array<uint8_t, 3> rgb{};
      for (size_t i = 1; ok && i < 7; ++i) ok = std::isxdigit(static_cast<unsigned char>(t[i]));
      if (!ok) return fail(where, v, "'background' must be #RRGGBB, not '" + t + "'");
      // Pairs start at offsets 1, 3 and 5: "#FF8000" gives 255, 128 and 0. std::stoul throws on
      // text that is no number, which the digit check above has ruled out.
      for (int k = 0; k < 3; ++k)
        rgb[size_t(k)] = uint8_t(std::stoul(t.substr(1 + 2 * size_t(k), 2), nullptr, 16));
      s.background = rgb;
    } else if (key == "dither") {
      Dither d;
      if (!want(where, key, v, Kind::kString)) return false;
      if (!dither_from_name(v.string, d))
        return fail(where, v,
                    "'dither' must be none, bayer4, bayer8 or diffusion, not '" + v.string + "'");
      s.dither = d;
    } else if (key == "tile") {
      std::pair<uint16_t, uint16_t> t;
      if (!size(where, key, v, t)) return false;
      s.tile = t;
    } else if (key == "recode") {
      if (!want(where, key, v, Kind::kBool)) return false;
      s.recode = v.boolean;
    } else if (key == "depth") {
      // integer() may already have written a message about a range of 16 to 32, which would
      // suggest that 20 is fine. fail() clears the error first, so a wrong kind, 8 and 20 all end
      // with the same words.
      if (!integer(where, key, v, 16, 32, n) || (n != 16 && n != 32))
        return fail(where, v, "'depth' must be 16 or 32");
      s.depth = int(n);
    } else if (key == "palette") {
      std::string bytes, why;
      if (!want(where, key, v, Kind::kString)) return false;
      // The palette is named as a picture is, with the same escapes and the same limit of 8 bytes.
      // Unlike 'name', it may not be empty.
      if (!unescape_name(v.string, bytes, why)) return fail(where, v, "'palette': " + why);
      if (bytes.empty()) return fail(where, v, "'palette' needs a name");
      s.palette = bytes;
    } else if (key == "masks") {
      if (!want(where, key, v, Kind::kString)) return false;
      if (v.string != "a8" && v.string != "none")
        return fail(where, v, "'masks' must be a8 or none, not '" + v.string + "'");
      s.masks = v.string == "a8";
    } else {
      taken = false;
    }
    return true;
  }

  // Reads the fields in two passes: first 'tiled', which sets both header bytes, then the keys
  // that give bytes directly.
  bool pack(const ManifestValue &t, Manifest &m) {
    const std::string where = "[pack]: ";
    if (!want("", "pack", t, Kind::kTable)) return false;
    if (!known_keys(where, t, {"tiled", "tiled_flag", "tile_method", "header_extra"})) return false;
    for (const auto &f : t.fields) {
      const ManifestValue &v = f.second;
      if (f.first != "tiled") continue;
      if (!want(where, f.first, v, Kind::kString)) return false;
      const char *const methods[] = {"rle", "lz4", "raw"};
      bool found = false;
      // The position in methods, plus 1, is the stored byte: rle 1, lz4 2, raw 3. Reordering the
      // array would change what packs hold.
      for (int i = 0; i < 3; ++i)
        if (v.string == methods[i]) m.header.tiled = 1, m.header.tile_method = uint8_t(i + 1);
      for (const char *s : methods) found = found || v.string == s;
      if (!found) return fail(where, v, "'tiled' must be rle, lz4 or raw, not '" + v.string + "'");
    }
    // The raw bytes win over what 'tiled' implies, whatever the key order.
    for (const auto &f : t.fields) {
      const ManifestValue &v = f.second;
      int64_t n;
      if (f.first == "tiled_flag") {
        if (!integer(where, f.first, v, 0, 255, n)) return false;
        m.header.tiled = uint8_t(n);
      } else if (f.first == "tile_method") {
        if (!integer(where, f.first, v, 0, 255, n)) return false;
        m.header.tile_method = uint8_t(n);
      } else if (f.first == "header_extra") {
        if (!want(where, f.first, v, Kind::kString)) return false;
        // 16 digits make 8 bytes: header bytes 6 to 12 are seven, byte 15 is the eighth. Checking
        // the digits here also keeps std::stoul below from throwing.
        bool ok = v.string.size() == 16;
        for (char c : v.string) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
        if (!ok)
          return fail(where, v,
                      "'header_extra' must be 16 hex digits (header bytes 6 to 12 and 15)");
        for (size_t i = 0; i < 8; ++i)
          m.header.extra[i] = uint8_t(std::stoul(v.string.substr(2 * i, 2), nullptr, 16));
        m.extra_given = true;
      }
    }
    m.tiled_given = true;
    return true;
  }

  // Fills m.defaults and nothing else. Pictures keep their own settings apart and nothing is
  // merged here, so it does not matter whether [defaults] is read before or after the pictures.
  bool defaults(const ManifestValue &t, Manifest &m) {
    const std::string where = "[defaults]: ";
    if (!want("", "defaults", t, Kind::kTable)) return false;
    for (const auto &f : t.fields) {
      bool taken;
      if (!setting(where, f.first, f.second, m.defaults, taken)) return false;
      // known_keys() is called to word the error and returns false because this key is missing
      // from the list. Keep the list equal to the keys setting() takes: a name listed here but not
      // handled there would return true and skip the remaining fields.
      if (!taken)
        return known_keys(where, t,
                          {"type", "layout", "alpha", "background", "dither", "tile", "recode",
                           "depth", "masks", "palette"});
    }
    return true;
  }

  // Shared by root() and load_layouts_file(). Rules go into map one by one, so after a failure map
  // still holds those added before it.
  bool layouts(const ManifestValue &t, ShowMap &map) {
    if (!want("", "layouts", t, Kind::kTable)) return false;
    for (const auto &f : t.fields) {
      if (!want("[layouts]: ", f.first, f.second, Kind::kString)) return false;
      std::string why;
      if (!add_show_rule(f.first, f.second.string, "", map, why))
        return fail("[layouts]: ", f.second, why);
    }
    return true;
  }

  bool picture(const ManifestValue &t, size_t index, Manifest &m) {
    PictureItem p;
    // Items are counted from 1 in messages: index 0 is "[[picture]] 1". The copy in where is taken
    // before the line is appended to p.where, since fail() already prints the line after the
    // source.
    p.where = "[[picture]] " + std::to_string(index + 1);
    const std::string where = p.where + ": ";
    if (t.kind != Kind::kTable) return fail(where, t, "must be a table");
    // Needed because 0 is an accepted width or height, so the stored numbers cannot tell a given 0
    // from a missing key.
    bool has_file = false, has_width = false, has_height = false;
    for (const auto &f : t.fields) {
      const ManifestValue &v = f.second;
      bool taken;
      // The shared settings get the first look at each key; what they do not take is matched
      // against the picture's own keys below.
      if (!setting(where, f.first, v, p.settings, taken)) return false;
      if (taken) continue;
      int64_t n;
      if (f.first == "file") {
        if (!want(where, f.first, v, Kind::kString)) return false;
        if (v.string.empty()) return fail(where, v, "'file' is empty");
        p.file = v.string;
        has_file = true;
      } else if (f.first == "name") {
        if (!want(where, f.first, v, Kind::kString)) return false;
        std::string bytes, why;
        if (!unescape_name(v.string, bytes, why)) return fail(where, v, "'name': " + why);
        p.name = bytes;
      } else if (f.first == "names") {
        if (!want(where, f.first, v, Kind::kTable)) return false;
        // The keys of 'names' are kept as written, while the values go through unescape_name and
        // so obey the 8-byte limit.
        for (const auto &nf : v.fields) {
          std::string bytes, why;
          if (!want(where + "names: ", nf.first, nf.second, Kind::kString)) return false;
          if (!unescape_name(nf.second.string, bytes, why))
            return fail(where, nf.second, "'names." + nf.first + "': " + why);
          p.names.emplace_back(nf.first, bytes);
        }
      } else if (f.first == "kind") {
        if (!want(where, f.first, v, Kind::kString)) return false;
        if (v.string != "picture" && v.string != "raw")
          return fail(where, v, "'kind' must be picture or raw, not '" + v.string + "'");
        p.raw = v.string == "raw";
      } else if (f.first == "width" || f.first == "height") {
        if (!integer(where, f.first, v, 0, 65535, n)) return false;
        (f.first == "width" ? p.width : p.height) = uint16_t(n);
        (f.first == "width" ? has_width : has_height) = true;
      } else {
        // As in defaults(), the call is there to report the key. This list needs both the
        // picture's own keys and those of setting(); a listed key that nothing handles would
        // return true here and leave the item out of the manifest.
        return known_keys(
            where, t,
            {"file", "name", "names", "kind", "width", "height", "type", "layout", "alpha",
             "background", "dither", "tile", "recode", "depth", "masks", "palette"});
      }
    }
    // The checks from here on compare keys with each other, so they wait until the loop has seen
    // the whole table, whatever order the keys came in.
    if (!has_file) return fail(where, t, "no 'file'");
    p.pattern = p.file.find_first_of("*?[") != std::string::npos;
    if (p.pattern && p.name) return fail(where, t, "'name' needs one file, not a pattern");
    if (!p.pattern && !p.names.empty())
      return fail(where, t, "'names' is for patterns; give one file a 'name'");
    if (p.raw && p.pattern) return fail(where, t, "a raw item takes one file, not a pattern");
    if (p.raw && (!has_width || !has_height))
      return fail(where, t, "a raw item needs 'width' and 'height'");
    if (!p.raw && (has_width || has_height))
      return fail(where, t, "'width' and 'height' are for raw items; pictures have their own");
    // Added for messages made later from the item, when the manifest value and its line are no
    // longer at hand.
    if (t.line > 0) p.where += " (line " + std::to_string(t.line) + ")";
    m.pictures.push_back(std::move(p));
    return true;
  }

  bool root(const ManifestValue &r, Manifest &m) {
    if (r.kind != Kind::kTable) return fail("", r, "a manifest must be a table");
    // Section names are checked before any section is read, so a misspelt one is reported ahead of
    // errors inside the others. After a later failure m stays partly filled.
    if (!known_keys("", r, {"pack", "defaults", "layouts", "picture"})) return false;
    for (const auto &f : r.fields) {
      if (f.first == "pack" && !pack(f.second, m)) return false;
      if (f.first == "defaults" && !defaults(f.second, m)) return false;
      if (f.first == "layouts" && !layouts(f.second, m.layouts)) return false;
      if (f.first == "picture") {
        // A single [picture] table in TOML is refused here as "a table"; the double brackets make
        // it an array. Items are read in array order, which becomes the order of m.pictures.
        if (!want("", "picture", f.second, Kind::kArray)) return false;
        for (size_t i = 0; i < f.second.items.size(); ++i)
          if (!picture(f.second.items[i], i, m)) return false;
      }
    }
    return true;
  }
};

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for a negative char other than EOF, which bytes
  // from 0x80 up are where char is signed.
  for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

namespace {

// Whether no object or array in JSON text nests deeper than
// kMaxManifestDepth; error names the line where it first does.  Brackets
// inside strings do not count; anything else malformed is left to the reader.
bool json_depth_ok(const std::string &text, const std::string &at, std::string &error) {
  int depth = 0;
  size_t line = 1;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') ++line;
    if (in_string) {
      // Skips the escaped character, so the quote in \" does not end the string and a bracket
      // after it is still not counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Counted before the comparison, so exactly kMaxManifestDepth levels pass and the next
      // opening bracket fails.
      if (++depth > kMaxManifestDepth)
        return error = at + ":" + std::to_string(line) + ": tables and arrays nested deeper than " +
                       std::to_string(kMaxManifestDepth) + " levels",
               false;
    } else if (c == ']' || c == '}') {
      // Surplus closing brackets can take depth below zero. That hides no deep nesting, as the
      // parser gives up at the first of them and never reaches what follows.
      --depth;
    }
  }
  return true;
}

}  // namespace

bool parse_manifest_text(const std::string &text, const std::string &format,
                         const std::string &source, ManifestValue &root, std::string &error) {
  // Clears what root held. On failure it may hold part of a tree, so callers use it only after
  // true. Any format other than "json" is read as TOML.
  root = ManifestValue();
  const std::string at = source.empty() ? "manifest" : source;
  if (format == "json") {
    // The nesting is measured first: the JSON reader and the tree below
    // recurse once per level.
    if (!json_depth_ok(text, at, error)) return false;
    // The false argument turns exceptions off: malformed text gives a discarded value, tested
    // next, instead of a throw.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return error = at + ": not valid JSON", false;
    std::string why;
    if (!from_json(j, root, why)) return error = at + ": " + why, false;
    return true;
  }
  // The TOML reader (toml++ 3.3) reaches a path its authors marked
  // unreachable, undefined behaviour, on some non-ASCII characters where it
  // looks for whitespace; it is given ASCII alone.  TOML's "\uXXXX" escapes
  // (or a JSON manifest) carry any character.
  for (size_t i = 0, line = 1; i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
    if (static_cast<unsigned char>(text[i]) >= 0x80)
      return error = at + ":" + std::to_string(line) +
                     ": a non-ASCII byte; write such characters as \\uXXXX escapes in a TOML "
                     "manifest, or use JSON",
             false;
  }
  try {
    toml::table t = toml::parse(text, source);
    std::string why;
    if (!from_toml(t, root, why)) return error = at + ": " + why, false;
    // The root table stands for the whole text, so it gets no line; fail() prints a line only when
    // it is above 0.
    root.line = 0;
    return true;
  } catch (const toml::parse_error &e) {
    std::string what(e.description());  // may run over several lines
    for (char &c : what)
      if (c == '\n' || c == '\r') c = ' ';
    while (!what.empty() && what.back() == ' ') what.pop_back();
    return error = at + ":" + std::to_string(e.source().begin.line) + ": " + what, false;
  }
}

bool load_manifest_value(const ManifestValue &root, const std::string &base_dir,
                         const std::string &source, Manifest &manifest, std::string &error) {
  // Starts from an empty manifest, so nothing of an earlier load survives. base_dir is stored but
  // not used here, and the picture paths stay as written.
  manifest = Manifest();
  manifest.source = source;
  manifest.base_dir = base_dir;
  Walker w{source, ""};
  if (!w.root(root, manifest)) return error = w.error, false;
  return true;
}

namespace {

// A manifest file's tree: JSON by a .json name, TOML otherwise.
bool read_manifest_tree(const std::string &path, ManifestValue &root, std::string &error) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes, error)) return false;
  // The extension is compared in lower case, so "SET.JSON" is JSON too; a name with no extension
  // is read as TOML.
  const std::string format =
      lower(utf8_path(path).extension().string()) == ".json" ? "json" : "toml";
  return parse_manifest_text(std::string(bytes.begin(), bytes.end()), format, path, root, error);
}

}  // namespace

bool load_manifest_file(const std::string &path, Manifest &manifest, std::string &error) {
  ManifestValue root;
  if (!read_manifest_tree(path, root, error)) return false;
  // A bare "pakmora.toml" has an empty parent path, which becomes "."; "sets/pakmora.toml" gives
  // "sets".
  std::string base = utf8_path(path).parent_path().string();
  if (!load_manifest_value(root, base.empty() ? "." : base, path, manifest, error)) return false;
  return true;
}

// Looks for TOML first, so it wins when a folder holds both. Returns an empty string when neither
// is a regular file; the error_code overload makes a failed lookup count as absent instead of
// throwing.
std::string folder_manifest(const std::string &dir) {
  std::error_code ec;
  for (const char *name : {"pakmora.toml", "pakmora.json"}) {
    const fs::path p = utf8_path(dir) / utf8_path(name);
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return "";
}

bool folder_as_manifest(const std::string &dir, Manifest &manifest, std::string &error) {
  manifest = Manifest();
  manifest.base_dir = dir;
  manifest.source = dir;
  std::vector<std::string> files;
  std::error_code ec;
  // Lists the folder itself, not its subfolders. An error ends the loop and is told from a normal
  // end by the test of ec after it, so a half-read listing is not taken for a whole one.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string ext = lower(it->path().extension().string());
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") continue;
    // Hidden files (".x.png", and the "._x.png" of archives made on macOS)
    // are no pictures of the folder, as patterns skip them too.
    if (it->path().filename().string()[0] == '.') continue;
    // Kept apart from ec: a file whose status cannot be read is passed over, while a failed
    // listing fails the call.
    std::error_code ec2;
    if (!it->is_regular_file(ec2)) continue;
    files.push_back(it->path().filename().string());
  }
  if (ec) return error = "cannot list " + dir + ": " + ec.message(), false;
  if (files.empty()) return error = dir + " holds no .png, .jpg or .jpeg file", false;
  // Directory order is unspecified; sorting makes the picture order depend on the names alone.
  // Capitals come first: "B.png" before "a.png".
  std::sort(files.begin(), files.end());  // bytes, not the locale
  for (const std::string &f : files) {
    PictureItem p;
    p.file = f;
    p.where = dir;  // messages add the file's name
    manifest.pictures.push_back(std::move(p));
  }
  return true;
}

// Takes the [layouts] table and ignores other keys, so a full manifest can serve as a layouts
// file. Rules are added to what layouts already holds. A JSON root that is not a table has no
// fields and ends in the last error.
bool load_layouts_file(const std::string &path, ShowMap &layouts, std::string &error) {
  ManifestValue root;
  if (!read_manifest_tree(path, root, error)) return false;
  Walker w{path, ""};
  for (const auto &f : root.fields)
    if (f.first == "layouts") {
      if (!w.layouts(f.second, layouts)) return error = w.error, false;
      return true;
    }
  return error = path + ": no [layouts] table", false;
}

std::string escape_name(const uint8_t name[8]) {
  // Names are 8 bytes padded with zeros, so trailing zeros are dropped. A zero between other bytes
  // is part of the name and is shown escaped.
  size_t n = 8;
  while (n > 0 && name[n - 1] == 0) --n;
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = name[i];
    // Doubled so that unescape_name reads it back as one backslash and not as the start of an
    // escape.
    if (c == '\\') {
      s += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      s += char(c);
    } else {
      pakmora_builder::append_hex_escape(s, c);
    }
  }
  return s;
}

// Turns text from a manifest into the raw bytes of a name, without padding. On failure bytes may
// hold a partial or too long result, so callers use it only after true.
bool unescape_name(const std::string &text, std::string &bytes, std::string &error) {
  bytes.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\', ++i;
      continue;
    }
    // Needs both digits inside the text: "\x41" gives the byte 65, while "\x4" at the end falls
    // through to the error. The digit tests also keep std::stoul from throwing.
    if (i + 3 < text.size() && text[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      bytes += char(std::stoul(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
      continue;
    }
    return error = "'" + text + "' has an escape other than \\xNN or \\\\", false;
  }
  // The limit counts bytes after escapes are resolved: "\x41bc" is 3, and a two-byte UTF-8 letter
  // counts as 2.
  if (bytes.size() > 8)
    return error =
               "'" + text + "' is " + std::to_string(bytes.size()) + " bytes; names have at most 8",
           false;
  return true;
}

}  // namespace pakmora_builder
