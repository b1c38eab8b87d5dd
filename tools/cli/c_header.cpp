// SPDX-License-Identifier: MIT
#include "c_header.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "pakmora.h"
#include "pakmora_layouts.h"

namespace pakmora_cli {

namespace {

// The names each entry defines beside its index constant.
const char *const kEntrySuffixes[] = {"_TYPE", "_WIDTH", "_HEIGHT", "_BPP", "_STORED"};

// The header's own names, after the prefix.
const char *const kHeaderNames[] = {
    "_H",       "_COUNT",     "_PACK_SIZE",       "_PACK_HASH",
    "_ENTRIES", "_PACK_DATA", "_PACK_ATTRIBUTES", "_PACK_IMPLEMENTATION"};

bool is_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Upper case, every byte but letters and digits made '_'.
std::string identifier_part(const std::string &text) {
  std::string s;
  for (unsigned char c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    s += is_alpha(c) || is_digit(c) ? char(c) : '_';
  }
  return s;
}

// Defined only where an entry has a layout, so a header without layouts
// names its entries as it always did.
const char kLayoutSuffix[] = "_LAYOUT";

bool any_layout(const std::vector<HeaderEntry> &entries) {
  for (const HeaderEntry &e : entries)
    if (e.layout > 0) return true;
  return false;
}

bool all_free(const std::set<std::string> &taken, const std::string &constant, bool layouts) {
  if (taken.count(constant)) return false;
  for (const char *suffix : kEntrySuffixes)
    if (taken.count(constant + suffix)) return false;
  return !layouts || !taken.count(constant + kLayoutSuffix);
}

// "PAKMORA_PIXELS_RGB565" of a layout value.
std::string pixels_constant(int layout) {
  return "PAKMORA_PIXELS_" + identifier_part(pakmora_pixels_name(layout));
}

// Appends printf-style text of any length.
void append(std::string &s, const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    const size_t at = s.size();
    s.resize(at + size_t(n) + 1);
    std::vsnprintf(&s[at], size_t(n) + 1, format, again);
    s.resize(at + size_t(n));
  }
  va_end(again);
}

}  // namespace

bool is_c_identifier(const std::string &text) {
  if (text.empty() || !(is_alpha(text[0]) || text[0] == '_')) return false;
  for (unsigned char c : text)
    if (!is_alpha(c) && !is_digit(c) && c != '_') return false;
  return true;
}

std::string default_prefix(const std::string &pack_path) {
  std::string name = pack_path;
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  std::string prefix = identifier_part(name);
  if (prefix.empty()) return "PACK";
  return is_alpha(static_cast<unsigned char>(prefix[0])) ? prefix : "PACK_" + prefix;
}

std::vector<std::string> entry_constants(const std::string &prefix,
                                         const std::vector<HeaderEntry> &entries) {
  std::set<std::string> taken;
  std::map<std::string, unsigned> next_number;  // base -> the first number not yet tried
  for (const char *name : kHeaderNames) taken.insert(prefix + name);
  const bool layouts = any_layout(entries);
  std::vector<std::string> constants;
  for (const HeaderEntry &e : entries) {
    const std::string &name = e.source.empty() ? e.name : e.source;
    const std::string base = prefix + "_" + (name.empty() ? "UNNAMED" : identifier_part(name));
    std::string constant = base;
    // Numbers below the last one a base was given stay taken (taken only
    // grows), so probing resumes there: linear in repeats of a name.
    unsigned &n = next_number.emplace(base, 2).first->second;
    for (; !all_free(taken, constant, layouts); ++n) constant = base + "_" + std::to_string(n);
    taken.insert(constant);
    for (const char *suffix : kEntrySuffixes) taken.insert(constant + suffix);
    if (layouts) taken.insert(constant + kLayoutSuffix);
    constants.push_back(constant);
  }
  return constants;
}

std::string c_string_literal(const std::string &bytes) {
  std::string s = "\"";
  for (unsigned char c : bytes) {
    const bool after_star = !s.empty() && s.back() == '*';
    if (c == '"' || c == '\\' || c == '?') {
      s += '\\';
      s += char(c);
    } else if (c >= 0x20 && c < 0x7f && !(c == '/' && after_star)) {
      s += char(c);
    } else {
      append(s, "\\%03o", unsigned(c));
    }
  }
  return s + "\"";
}

namespace {

// A file name as it stands in the opening comment: control bytes (a line
// break in a name would start a line of its own, which a reader of the
// header takes for one of its defines) as \xNN; every other byte as it is
// ("*/" cannot come from a name without folders).
std::string comment_text(const std::string &name) {
  std::string s;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f)
      append(s, "\\x%02x", unsigned(c));
    else
      s += char(c);
  }
  return s;
}

}  // namespace

std::string c_header_text(const HeaderRequest &r) {
  const std::string &p = r.prefix;
  const std::vector<std::string> constants = entry_constants(p, r.entries);
  size_t width = 0;
  for (const std::string &c : constants) width = c.size() > width ? c.size() : width;

  std::string s;
  append(s, "/* %s: made by `pakmora header` (pakmora %s) from %s.\n",
         comment_text(r.header_name).c_str(), PAKMORA_VERSION, comment_text(r.pack_label).c_str());
  s += " * Do not edit: it is made again from the pack.\n";
  s += " *\n";
  append(s, " * %s_PACK_HASH is the XXH3-64 hash (seed 0) of all %s_PACK_SIZE bytes of the\n",
         p.c_str(), p.c_str());
  s += " * pack file, header included; a device compares it with the pack it finds.\n";
  append(s, " * %s_<NAME> is an entry's index in the pack's table; _TYPE, _WIDTH,\n", p.c_str());
  s += " * _HEIGHT, _BPP (bytes per pixel of the pixels a read gives) and _STORED\n";
  s += " * (payload bytes as stored) follow it.\n";
  const bool layouts = any_layout(r.entries);
  if (layouts) s += " * _LAYOUT is its pixel layout (pakmora_layouts.h) where it is known.\n";
  s += " *\n";
  s += " * Entries: index, constant, stored name.\n";
  for (size_t i = 0; i < constants.size(); ++i)
    append(s, " * %5zu  %-*s  %s\n", i, int(width), constants[i].c_str(),
           c_string_literal(r.entries[i].name).c_str());
  s += " */\n";
  append(s, "#ifndef %s_H\n#define %s_H\n\n#include <stdint.h>\n\n", p.c_str(), p.c_str());
  if (layouts) {
    // The values of pakmora_layouts.h, so that the header stands alone and
    // agrees with it where both are included.
    std::set<int> used;
    for (const HeaderEntry &e : r.entries)
      if (e.layout > 0) used.insert(e.layout);
    for (int layout : used) {
      const std::string c = pixels_constant(layout);
      append(s, "#ifndef %s\n#define %s %d\n#endif\n", c.c_str(), c.c_str(), layout);
    }
    s += "\n";
  }
  if (r.hash_header.empty()) {
    append(s, "#define %s_PACK_SIZE UINT32_C(%" PRIu64 ")\n", p.c_str(), r.pack_size);
    append(s, "#define %s_PACK_HASH UINT64_C(0x%016" PRIx64 ")\n", p.c_str(), r.hash);
  } else {
    // The embedded bytes change with the pack anyway; names alone do not.
    append(s, "/* %s_PACK_SIZE and %s_PACK_HASH: in %s. */\n", p.c_str(), p.c_str(),
           r.hash_header.c_str());
    if (r.embed) append(s, "#include \"%s\"\n", r.hash_header.c_str());
  }
  append(s, "#define %s_COUNT %zu\n", p.c_str(), r.entries.size());
  for (size_t i = 0; i < constants.size(); ++i) {
    const HeaderEntry &e = r.entries[i];
    const char *c = constants[i].c_str();
    if (e.source.empty())
      append(s, "\n#define %s %zu\n", c, i);
    else  // the stored name, which the constant does not show
      append(s, "\n#define %s %zu /* %s */\n", c, i, c_string_literal(e.name).c_str());
    append(s, "#define %s_TYPE %d\n#define %s_WIDTH %d\n#define %s_HEIGHT %d\n", c, e.type, c,
           e.width, c, e.height);
    append(s, "#define %s_BPP %d\n#define %s_STORED %" PRIu32 "\n", c, e.bytes_per_pixel, c,
           e.stored);
    if (e.layout > 0) append(s, "#define %s_LAYOUT %s\n", c, pixels_constant(e.layout).c_str());
    for (const auto &x : i < r.extra.size() ? r.extra[i] : decltype(r.extra)::value_type())
      append(s, "#define %s_%s %s\n", c, x.first.c_str(), x.second.c_str());
  }
  s += "\n/* Every entry in table order:\n";
  append(s, " * X(constant, index, \"name\", type, width, height, bpp, stored). */\n");
  append(s, "#define %s_ENTRIES(X)", p.c_str());
  for (size_t i = 0; i < constants.size(); ++i) {
    const HeaderEntry &e = r.entries[i];
    append(s, " \\\n  X(%s, %zu, %s, %d, %d, %d, %d, %" PRIu32 ")", constants[i].c_str(), i,
           c_string_literal(e.name).c_str(), e.type, e.width, e.height, e.bytes_per_pixel,
           e.stored);
  }
  s += "\n";

  if (r.embed) {
    const char *pc = p.c_str();
    const bool section = !r.section.empty();
    append(s, "\n/* The pack itself, %s_PACK_SIZE bytes, %u-byte aligned", pc, r.align);
    if (section) append(s, ", in section %s", r.section.c_str());
    s += ".\n";
    append(s, " * Define %s_PACK_IMPLEMENTATION in one source file before including this\n", pc);
    append(s, " * header to place the bytes there; define %s_PACK_ATTRIBUTES to place\n", pc);
    s += " * them with another compiler's syntax. */\n";
    s += "#ifdef __cplusplus\nextern \"C\" {\n#endif\n";
    append(s, "extern const uint8_t %s_PACK_DATA[%s_PACK_SIZE];\n", pc, pc);
    s += "#ifdef __cplusplus\n}\n#endif\n";
    append(s, "#ifdef %s_PACK_IMPLEMENTATION\n#ifndef %s_PACK_ATTRIBUTES\n", pc, pc);
    s += "#if defined(__GNUC__) || defined(__clang__)\n";
    append(s, "#define %s_PACK_ATTRIBUTES __attribute__((aligned(%u)", pc, r.align);
    if (section) append(s, ", section(\"%s\")", r.section.c_str());
    s += "))\n";
    if (!section) {
      append(s, "#elif defined(__cplusplus)\n#define %s_PACK_ATTRIBUTES alignas(%u)\n", pc,
             r.align);
      append(s,
             "#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L\n"
             "#define %s_PACK_ATTRIBUTES _Alignas(%u)\n",
             pc, r.align);
      append(s, "#elif defined(_MSC_VER)\n#define %s_PACK_ATTRIBUTES __declspec(align(%u))\n", pc,
             r.align);
    }
    s += "#else\n";
    append(s, "#error \"define %s_PACK_ATTRIBUTES: %u-byte alignment%s%s for this compiler\"\n", pc,
           r.align, section ? ", section " : "", r.section.c_str());
    s += "#endif\n#endif\n";
    s += "#ifdef __cplusplus\nextern \"C\"\n#endif\n";
    append(s, "%s_PACK_ATTRIBUTES const uint8_t %s_PACK_DATA[%s_PACK_SIZE] = {", pc, pc, pc);
    const std::vector<uint8_t> &bytes = *r.embed;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i % 16 == 0) s += "\n   ";
      append(s, " 0x%02x,", unsigned(bytes[i]));
    }
    s += "\n};\n#endif\n";
  }
  append(s, "\n#endif /* %s_H */\n", p.c_str());
  return s;
}

std::string c_hash_header_text(const HeaderRequest &r) {
  const std::string guard = r.prefix + "_PACK_HASH_H";
  std::string s;
  append(s, "/* The size and hash of %s: made by `pakmora header` (pakmora %s).\n",
         r.pack_label.c_str(), PAKMORA_VERSION);
  append(s, " * %s_PACK_HASH is the XXH3-64 hash (seed 0) of all %s_PACK_SIZE bytes of the\n",
         r.prefix.c_str(), r.prefix.c_str());
  s += " * pack file; a device compares it with the pack it finds.  Do not edit. */\n";
  append(s, "#ifndef %s\n#define %s\n\n#include <stdint.h>\n\n", guard.c_str(), guard.c_str());
  append(s, "#define %s_PACK_SIZE UINT32_C(%" PRIu64 ")\n", r.prefix.c_str(), r.pack_size);
  append(s, "#define %s_PACK_HASH UINT64_C(0x%016" PRIx64 ")\n", r.prefix.c_str(), r.hash);
  append(s, "\n#endif /* %s */\n", guard.c_str());
  return s;
}

namespace {

// Where the C identifier that ends at end begins, when "#define " stands
// right before it at the start of a line; npos otherwise.
size_t defined_name_start(const std::string &text, size_t end) {
  size_t start = end;
  while (start > 0) {
    const unsigned char c = static_cast<unsigned char>(text[start - 1]);
    if (!is_alpha(c) && !is_digit(c) && c != '_') break;
    --start;
  }
  static const char kDefine[] = "#define ";
  const size_t n = sizeof kDefine - 1;
  if (start == end || start < n || text.compare(start - n, n, kDefine) != 0)
    return std::string::npos;
  // At the start of a line: a name in the opening comment's text is no define.
  if (start > n && text[start - n - 1] != '\n') return std::string::npos;
  return start;
}

}  // namespace

bool parse_header_hash(const std::string &text, uint64_t &pack_size, uint64_t &hash) {
  // "#define P_PACK_SIZE UINT32_C(n)" and "#define P_PACK_HASH UINT64_C(0x...)",
  // both of one prefix: the first size line whose prefix also has a hash
  // line, with that prefix's first hash line.  One pass for each key, so the
  // cost is linear in the text.
  const std::string size_key = "_PACK_SIZE UINT32_C(", hash_key = "_PACK_HASH UINT64_C(0x";
  std::map<std::string, size_t> hash_at;  // prefix -> its first hash line's digits
  for (size_t h = 0; (h = text.find(hash_key, h)) != std::string::npos; h += hash_key.size()) {
    const size_t start = defined_name_start(text, h);
    if (start == std::string::npos) continue;
    const std::string prefix = text.substr(start, h - start);
    if (is_c_identifier(prefix)) hash_at.emplace(prefix, h + hash_key.size());
  }
  for (size_t end = 0; (end = text.find(size_key, end)) != std::string::npos;
       end += size_key.size()) {
    const size_t start = defined_name_start(text, end);
    if (start == std::string::npos) continue;
    const std::string prefix = text.substr(start, end - start);
    if (!is_c_identifier(prefix)) continue;
    // strtoull reads only the number (sscanf would measure the rest of the text).
    const char *number = text.c_str() + end + size_key.size();
    char *after = nullptr;
    const unsigned long long size = std::strtoull(number, &after, 10);
    if (after == number) continue;
    const auto h = hash_at.find(prefix);
    if (h == hash_at.end()) continue;
    const char *digits = text.c_str() + h->second;
    if (std::strspn(digits, "0123456789abcdefABCDEF") != 16 || digits[16] != ')') continue;
    pack_size = size;
    hash = std::strtoull(std::string(digits, 16).c_str(), nullptr, 16);
    return true;
  }
  return false;
}

}  // namespace pakmora_cli
